// platform/tui/buffer.hpp — the screen as a grid of cells. A cell holds one
// grapheme cluster and its style; a wide cluster (two columns) is followed by
// a continuation cell with an empty symbol. Widgets draw into a buffer; the
// terminal compares two buffers and writes only the cells that changed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/spans.hpp"
#include "platform/tui/style.hpp"

namespace vesk::platform::tui {

struct Rect {
    uint16_t x = 0, y = 0, width = 0, height = 0;

    uint32_t area() const { return static_cast<uint32_t>(width) * height; }
    bool empty() const { return width == 0 || height == 0; }
    uint16_t left() const { return x; }
    uint16_t right() const { return static_cast<uint16_t>(x + width); }  // one past the last column
    uint16_t top() const { return y; }
    uint16_t bottom() const { return static_cast<uint16_t>(y + height); }
    // The part of this rectangle that lies inside `other`.
    Rect intersection(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};

// A tab takes no cell: text that holds tabs is expanded first
// (text::expand_tabs), to stops this many columns apart, wherever the view
// shows what the user typed or the model answered.
inline constexpr size_t TAB_STOP = 8;

struct Cell {
    std::string symbol = " ";  // empty: the second column of a wide cluster
    Style style;

    bool is_continuation() const { return symbol.empty(); }
    bool operator==(const Cell&) const = default;
};

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);

    const Rect& area() const { return area_; }
    // Blank cells everywhere, keeping the area.
    void reset();
    void resize(Rect area);

    bool contains(uint16_t x, uint16_t y) const;
    // The cell at screen position (x, y); must lie inside the area.
    const Cell& at(uint16_t x, uint16_t y) const { return cells_[index(x, y)]; }
    // For custom widgets that set a cell's style or symbol directly (a
    // symbol set this way must be one narrow cluster; use `put` otherwise).
    Cell& cell(uint16_t x, uint16_t y) { return cells_[index(x, y)]; }
    // Blank cells in `area` (clipped to the buffer).
    void clear(Rect area);

    // Writes one grapheme cluster at (x, y) and returns its width (0 when
    // nothing was written: outside the area, a control character, or a wide
    // cluster that does not fit before `limit`). Cells of a wide cluster it
    // overwrites are blanked, so no half glyph is left.
    int put(uint16_t x, uint16_t y, std::string_view grapheme, const Style& style, uint16_t limit);

    // Writes `text` from (x, y) on one row, at most `max_width` columns, and
    // returns the column after the last cluster written. The text is cleaned
    // as all outside text is (text::strip_controls); line breaks are skipped.
    uint16_t set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style,
                        uint16_t max_width = UINT16_MAX);
    // The same for a line of spans, each span's style laid over `base`.
    uint16_t set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width, const Style& base = {});
    // Lays `style` over every cell of `area` (clipped to the buffer).
    void set_style(Rect area, const Style& style);

    // The rows as text, one string per row (continuation cells add nothing),
    // for tests and debugging.
    std::vector<std::string> rows() const;
    // The rows joined by "\n".
    std::string text() const;

private:
    size_t index(uint16_t x, uint16_t y) const {
        return static_cast<size_t>(y - area_.y) * area_.width + (x - area_.x);
    }
    void blank_around(uint16_t x, uint16_t y);

    Rect area_;
    std::vector<Cell> cells_;
};

}  // namespace vesk::platform::tui
