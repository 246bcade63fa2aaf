/*
 * Draws styled text into a row-major grid of cells. Text flows from set_line through set_string,
 * which cleans it and cuts it into clusters, to put, which writes the cells. The rule kept
 * throughout is that a continuation cell has its lead directly to the left, so put and clear call
 * blank_around before they overwrite a cell. Coordinates are screen positions, made relative to
 * the area only when a cell is looked up.
 */
#include "platform/tui/buffer.hpp"

#include <algorithm>

#include "text.hpp"

namespace vesk::platform::tui {

// {0,0,10,5} with {8,3,6,6} gives {8,3,2,2}. Rectangles that don't meet are caught before the
// subtraction, which would otherwise wrap to a huge unsigned size.
Rect Rect::intersection(const Rect& other) const {
    uint16_t x1 = std::max(x, other.x), y1 = std::max(y, other.y);
    uint16_t x2 = std::min(right(), other.right()), y2 = std::min(bottom(), other.bottom());
    if (x2 <= x1 || y2 <= y1) return {x1, y1, 0, 0};
    return {x1, y1, static_cast<uint16_t>(x2 - x1), static_cast<uint16_t>(y2 - y1)};
}

// Clusters are cut within each span, just as set_line draws them, so a mark that opens a span
// isn't joined to the letter ending the one before.
size_t Line::width() const {
    size_t w = 0;
    for (const auto& s : spans) {
        const std::string_view t = s.content;
        for (size_t i = 0; i < t.size();) {
            size_t end = text::next_grapheme(t, i);
            w += static_cast<size_t>(text::grapheme_width(t.substr(i, end - i)));
            i = end;
        }
    }
    return w;
}

Text Text::raw(std::string_view raw, Style style) {
    Text t;
    for (auto l : text::lines_of(raw)) t.lines.emplace_back(std::string(l), style);
    return t;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

// Old contents are dropped, not moved to their new positions.
void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), Cell{});
}

bool Buffer::contains(uint16_t x, uint16_t y) const {
    return x >= area_.x && x < area_.right() && y >= area_.y && y < area_.bottom();
}

// Frees the cell at (x, y) from any wide cluster it is part of by turning the cluster's other
// cells into blanks; their styles stay. The cell itself is left as it is, so the caller must
// overwrite it. With a cluster on columns 4 and 5, a call for 5 blanks 4, and a call for 4 blanks
// 5.
void Buffer::blank_around(uint16_t x, uint16_t y) {
    auto& cell = cells_[index(x, y)];
    if (cell.is_continuation()) {
        // The lead of the wide cluster lies to the left.
        for (uint16_t lx = x; lx > area_.x;) {
            --lx;
            auto& lead = cells_[index(lx, y)];
            // Read before the symbol is set, since a blank no longer counts as a continuation and
            // the walk would stop too early.
            bool was_lead = !lead.is_continuation();
            lead.symbol = " ";
            if (was_lead) break;
        }
    }
    // Continuation cells to the right belong to what stood here.
    for (uint16_t rx = static_cast<uint16_t>(x + 1); rx < area_.right(); ++rx) {
        auto& next = cells_[index(rx, y)];
        if (!next.is_continuation()) break;
        next.symbol = " ";
    }
}

int Buffer::put(uint16_t x, uint16_t y, std::string_view grapheme, const Style& style, uint16_t limit) {
    if (!contains(x, y) || grapheme.empty()) return 0;
    int w = text::grapheme_width(grapheme);
    if (w <= 0) return 0;
    // Checked before any cell is touched, so a refused cluster leaves the row unchanged.
    if (static_cast<int>(x) + w > std::min<int>(limit, area_.right())) return 0;
    // Every column needs this, not just the first: a wide cluster put at 3 over one at 4 and 5
    // would otherwise leave 5 as a continuation without its lead.
    for (int i = 0; i < w; ++i) blank_around(static_cast<uint16_t>(x + i), y);
    auto& lead = cells_[index(x, y)];
    lead.symbol.assign(grapheme);
    lead.style = style;
    for (int i = 1; i < w; ++i) {
        auto& c = cells_[index(static_cast<uint16_t>(x + i), y)];
        c.symbol.clear();
        c.style = style;
    }
    return w;
}

uint16_t Buffer::set_string(uint16_t x, uint16_t y, std::string_view raw, const Style& style, uint16_t max_width) {
    // Every text reaches the cells through the one cleaning of outside text
    // (controls, bidirectional overrides, bytes that are not UTF-8); line
    // breaks and tabs it keeps take no cell below. Printable ASCII, most of
    // what a frame writes, has nothing to clean and is not copied.
    const bool printable = std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    const auto clean = printable ? std::string() : text::strip_controls(raw);
    const std::string_view s = printable ? raw : std::string_view(clean);
    // Added as int so that the default max_width can't wrap: x = 10 gives 65545, which the right
    // edge then cuts to, say, 80.
    const uint16_t limit = static_cast<uint16_t>(std::min<int>(area_.right(), static_cast<int>(x) + max_width));
    for (size_t i = 0; i < s.size() && x < limit;) {
        size_t end = text::next_grapheme(s, i);
        auto g = s.substr(i, end - i);
        i = end;
        int w = text::grapheme_width(g);
        if (w <= 0) continue;  // controls, lone combining marks
        // A wide cluster that doesn't fit ends the text, so that no later narrow one slips into
        // its place. A start outside the area ends here as well and returns x unchanged.
        if (put(x, y, g, style, limit) == 0) break;
        x = static_cast<uint16_t>(x + w);
    }
    return x;
}

uint16_t Buffer::set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width, const Style& base) {
    // Kept as int for the same reason; the check in the loop keeps end - x positive for the cast.
    const int end = std::min<int>(area_.right(), static_cast<int>(x) + max_width);
    for (const auto& span : line.spans) {
        if (x >= end) break;
        x = set_string(x, y, span.content, base.patch(span.style), static_cast<uint16_t>(end - x));
    }
    return x;
}

// blank_around has to run before the cell is reset, while it still shows whether it was a
// continuation. It may blank a cell just outside the area when the edge cuts a wide cluster.
void Buffer::clear(Rect area) {
    auto r = area.intersection(area_);
    for (uint16_t y = r.y; y < r.bottom(); ++y)
        for (uint16_t x = r.x; x < r.right(); ++x) blank_around(x, y), cells_[index(x, y)] = Cell{};
}

// Symbols stay, default colours in the style change nothing, and modifiers can be added but not
// removed this way.
void Buffer::set_style(Rect area, const Style& style) {
    auto r = area.intersection(area_);
    for (uint16_t y = r.y; y < r.bottom(); ++y)
        for (uint16_t x = r.x; x < r.right(); ++x) {
            auto& c = cells_[index(x, y)];
            c.style = c.style.patch(style);
        }
}

std::vector<std::string> Buffer::rows() const {
    std::vector<std::string> out;
    for (uint16_t y = area_.y; y < area_.bottom(); ++y) {
        std::string row;
        for (uint16_t x = area_.x; x < area_.right(); ++x) row += at(x, y).symbol;
        out.push_back(std::move(row));
    }
    return out;
}

std::string Buffer::text() const {
    std::string out;
    for (const auto& r : rows()) {
        out += r;
        out += '\n';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace vesk::platform::tui
