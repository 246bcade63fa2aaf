// platform/tui/widgets.hpp — what draws into a buffer: a block (borders and
// titles around an area), a paragraph of styled lines (optionally word
// wrapped and scrolled), a clear that blanks an area before a pop-up, and
// any custom widget that writes cells itself.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/tui/buffer.hpp"
#include "platform/tui/spans.hpp"

namespace vesk::platform::tui {

class Widget {
public:
    virtual ~Widget() = default;
    virtual void render(Rect area, Buffer& buf) const = 0;
};

namespace borders {
inline constexpr uint8_t NONE = 0;
inline constexpr uint8_t TOP = 1;
inline constexpr uint8_t RIGHT = 2;
inline constexpr uint8_t BOTTOM = 4;
inline constexpr uint8_t LEFT = 8;
inline constexpr uint8_t ALL = TOP | RIGHT | BOTTOM | LEFT;
}  // namespace borders

// Borders in the plain line set ("┌─┐│└┘"), a title on the top border and
// one on the bottom border, both left-aligned after the corner.
class Block : public Widget {
public:
    Block& with_borders(uint8_t b) { borders_ = b; return *this; }
    Block& border_style(Style s) { border_style_ = s; return *this; }
    Block& style(Style s) { style_ = s; return *this; }
    Block& title(Line l) { title_ = std::move(l); return *this; }
    Block& title_bottom(Line l) { title_bottom_ = std::move(l); return *this; }

    // The area inside the borders.
    Rect inner(Rect area) const;
    void render(Rect area, Buffer& buf) const override;

private:
    uint8_t borders_ = borders::NONE;
    Style border_style_;
    Style style_;
    std::optional<Line> title_;
    std::optional<Line> title_bottom_;
};

// A line broken into rows of at most `width` columns at word boundaries. The
// leading white space of the line is kept and the rows after the first start
// with its `hang` in blanks (less where the width leaves too little room);
// white space where a row breaks is dropped; a word longer than the room is
// cut between clusters. An empty line stays one empty row.
std::vector<Line> wrap_line(const Line& line, uint16_t width);

class Paragraph : public Widget {
public:
    explicit Paragraph(Text text) : text_(std::move(text)) {}

    Paragraph& block(Block b) { block_ = std::move(b); return *this; }
    Paragraph& style(Style s) { style_ = s; return *this; }
    Paragraph& wrap(bool on = true) { wrap_ = on; return *this; }
    // Rows skipped at the top; may run past the end (nothing is shown then).
    Paragraph& scroll(uint16_t rows) { scroll_ = rows; return *this; }

    // Rows the text takes at `width` (after wrapping, when on).
    size_t row_count(uint16_t width) const;
    void render(Rect area, Buffer& buf) const override;

private:
    Text text_;
    std::optional<Block> block_;
    Style style_;
    bool wrap_ = false;
    uint16_t scroll_ = 0;
};

// Blanks every cell of the area (symbols and styles), so that what lay
// beneath does not show through a pop-up.
class Clear : public Widget {
public:
    void render(Rect area, Buffer& buf) const override;
};

}  // namespace vesk::platform::tui
