/*
 * Draws bordered blocks and styled text into a cell buffer. Rendering first clips the given area
 * to the buffer; a paragraph then lets its block paint itself and asks it for the inner area, so
 * frame and text agree on which cells belong to whom. Wrapping is a separate step: a line is cut
 * into grapheme clusters, these are gathered into rows, and each row is turned back into a styled
 * line. Counting rows and drawing them share that step, so both see the same breaks at the same
 * width.
 */
#include "platform/tui/widgets.hpp"

#include <algorithm>

#include "text.hpp"

namespace vesk::platform::tui {

// ---------------------------------------------------------------------------
// Block

Rect Block::inner(Rect area) const {
    // Worked out in int because the subtractions can go below zero: a width of 1 with both side
    // borders gives -1, which the clamp turns into an empty area. A title takes its row even
    // without a border there.
    int x = area.x, y = area.y, w = area.width, h = area.height;
    if (borders_ & borders::LEFT) ++x, --w;
    if (borders_ & borders::RIGHT) --w;
    if ((borders_ & borders::TOP) || title_) ++y, --h;
    if ((borders_ & borders::BOTTOM) || title_bottom_) --h;
    return {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(std::max(w, 0)),
            static_cast<uint16_t>(std::max(h, 0))};
}

void Block::render(Rect area, Buffer& buf) const {
    // After this clip the borders follow the visible part of the area, so a block reaching past
    // the buffer still gets a closed frame.
    area = area.intersection(buf.area());
    if (area.empty()) return;
    if (!style_.is_plain()) buf.set_style(area, style_);
    const uint16_t last_x = static_cast<uint16_t>(area.right() - 1), last_y = static_cast<uint16_t>(area.bottom() - 1);
    const Style bs = style_.patch(border_style_);
    auto put = [&](uint16_t x, uint16_t y, std::string_view g) { buf.put(x, y, g, bs, area.right()); };

    if (borders_ & borders::LEFT)
        for (uint16_t y = area.y; y < area.bottom(); ++y) put(area.x, y, "│");
    if (borders_ & borders::RIGHT)
        for (uint16_t y = area.y; y < area.bottom(); ++y) put(last_x, y, "│");
    if (borders_ & borders::TOP)
        for (uint16_t x = area.x; x < area.right(); ++x) put(x, area.y, "─");
    if (borders_ & borders::BOTTOM)
        for (uint16_t x = area.x; x < area.right(); ++x) put(x, last_y, "─");
    // Corners come after the sides, since the horizontal runs have just overwritten the ends of
    // the vertical ones.
    if ((borders_ & borders::TOP) && (borders_ & borders::LEFT)) put(area.x, area.y, "┌");
    if ((borders_ & borders::TOP) && (borders_ & borders::RIGHT)) put(last_x, area.y, "┐");
    if ((borders_ & borders::BOTTOM) && (borders_ & borders::LEFT)) put(area.x, last_y, "└");
    if ((borders_ & borders::BOTTOM) && (borders_ & borders::RIGHT)) put(last_x, last_y, "┘");

    // Titles stay between the side borders: at width 10 with both sides, they start one column in
    // and have 8 columns of room.
    const int left = (borders_ & borders::LEFT) ? 1 : 0;
    const int room = area.width - left - ((borders_ & borders::RIGHT) ? 1 : 0);
    if (room <= 0) return;
    const auto tx = static_cast<uint16_t>(area.x + left);
    if (title_) buf.set_line(tx, area.y, *title_, static_cast<uint16_t>(room), style_);
    // In a block one row high both titles would land on the same row, so the bottom one is left
    // out.
    if (title_bottom_ && area.height > 1) buf.set_line(tx, last_y, *title_bottom_, static_cast<uint16_t>(room), style_);
}

// ---------------------------------------------------------------------------
// Wrapping

namespace {

// `g` is a view into a span's text, so the wrapped line must outlive its clusters. line_of also
// relies on these addresses to see which clusters are neighbours.
struct Cluster {
    std::string_view g;
    Style style;
    int width;
    bool space;
};

// Only these two count as places to break; a tab or a no-break space is treated as part of a word.
bool is_blank(std::string_view g) { return g == " " || g == "\u3000"; }

std::vector<Cluster> clusters_of(const Line& line) {
    std::vector<Cluster> out;
    for (const auto& span : line.spans) {
        const std::string_view t = span.content;
        out.reserve(out.size() + t.size());
        for (size_t i = 0; i < t.size();) {
            const auto b = static_cast<unsigned char>(t[i]);
            // The next byte is checked because a combining mark may follow: "e" before U+0301 must
            // stay one cluster. "\r" takes the slow path since it forms one cluster with "\n".
            // Control characters count as zero columns.
            if (b < 0x80 && (i + 1 == t.size() || static_cast<unsigned char>(t[i + 1]) < 0x80) && b != '\r') {
                // Plain ASCII that nothing joins: most of every answer.
                out.push_back({t.substr(i, 1), span.style, b >= 0x20 && b != 0x7f ? 1 : 0, b == ' '});
                ++i;
                continue;
            }
            size_t end = text::next_grapheme(t, i);
            auto g = t.substr(i, end - i);
            out.push_back({g, span.style, text::grapheme_width(g), is_blank(g)});
            i = end;
        }
    }
    return out;
}

// The row's clusters as spans; clusters that stand side by side in one
// span's text are copied as one piece.
Line line_of(const std::vector<Cluster>& row) {
    Line l;
    auto add = [&](std::string_view piece, const Style& style) {
        if (piece.empty()) return;
        // Pieces from different spans are never adjacent in memory, so equal styles are joined
        // here instead.
        if (!l.spans.empty() && l.spans.back().style == style)
            l.spans.back().content += piece;
        else
            l.spans.emplace_back(std::string(piece), style);
    };
    const char* run = nullptr;
    size_t len = 0;
    const Style* style = nullptr;
    for (const auto& c : row) {
        // Extends the run while the next cluster begins exactly where the run ends; dropped blanks
        // or a change of span break it.
        if (run && c.g.data() == run + len && c.style == *style) {
            len += c.g.size();
            continue;
        }
        if (run) add({run, len}, *style);
        run = c.g.data();
        len = c.g.size();
        style = &c.style;
    }
    if (run) add({run, len}, *style);
    return l;
}

}  // namespace

// Fills rows greedily, word by word. With width 8 and hang 2, "hello world foo" gives "hello ", "
// world " and "  foo": later rows have 6 columns for text, and a blank that still fits stays at
// the end of its row.
std::vector<Line> wrap_line(const Line& line, uint16_t width) {
    int w = std::max<int>(width, 1);
    if (line.width() <= static_cast<size_t>(w)) return {line};  // fits: one row as it is
    // Rows after the first keep at least half the width for text.
    const int hang = std::min<int>(line.hang, w / 2);
    const auto cl = clusters_of(line);
    std::vector<Line> rows;
    std::vector<Cluster> cur;
    int cur_w = 0;
    auto push = [&] {
        rows.push_back(line_of(cur));
        // The row is already in the list, so a size above 1 means it isn't the first and needs the
        // indent.
        if (rows.size() > 1 && hang > 0) rows.back().spans.insert(rows.back().spans.begin(), Span(std::string(hang, ' ')));
        cur.clear();
        cur_w = 0;
        w = std::max<int>(width, 1) - hang;  // the room of every row after the first
    };
    for (size_t i = 0; i < cl.size();) {
        size_t j = i;
        if (cl[i].space) {
            while (j < cl.size() && cl[j].space) ++j;
            // With no rows yet, these blanks are the line's own indentation and are kept.
            if (cur.empty() && !rows.empty()) {  // white space where a row broke
                i = j;
                continue;
            }
            for (size_t k = i; k < j; ++k) {
                if (cur_w + cl[k].width > w) {
                    push();
                    break;  // the rest of the run falls at the break
                }
                cur.push_back(cl[k]);
                cur_w += cl[k].width;
            }
            i = j;
            continue;
        }
        int word_w = 0;
        while (j < cl.size() && !cl[j].space) word_w += cl[j++].width;
        // Moves a word down only if it fits the current row's full room. A longer one starts right
        // here: at width 5 without hang, "ab cdefghij" becomes "ab cd", "efghi", "j".
        if (cur_w + word_w > w && word_w <= w && !cur.empty()) push();
        for (size_t k = i; k < j; ++k) {
            // The check for an empty row lets a double-width cluster stand alone in a one-column
            // row instead of putting an empty row before it.
            if (cur_w + cl[k].width > w && !cur.empty()) push();
            cur.push_back(cl[k]);
            cur_w += cl[k].width;
        }
        i = j;
    }
    // After blanks dropped at a final break there is nothing left to push, so no empty row is
    // added.
    if (!cur.empty() || rows.empty()) push();
    return rows;
}

// ---------------------------------------------------------------------------
// Paragraph

size_t Paragraph::row_count(uint16_t width) const {
    // `width` is the room for the text itself: a block's borders are not subtracted, so callers
    // with a block should pass its inner width. Without wrapping the width plays no part.
    if (!wrap_) return text_.lines.size();
    size_t n = 0;
    for (const auto& l : text_.lines) n += wrap_line(l, width).size();
    return n;
}

void Paragraph::render(Rect area, Buffer& buf) const {
    area = area.intersection(buf.area());
    if (block_) {
        block_->render(area, buf);
        area = block_->inner(area);
    }
    if (area.empty()) return;
    if (!style_.is_plain()) buf.set_style(area, style_);

    // Scrolling counts rows after wrapping, not source lines. With scroll 3 and height 2, rows 0
    // to 2 are skipped, 3 and 4 drawn, and the next makes `draw` return false, which ends the
    // whole render before further lines are wrapped.
    size_t skip = scroll_;
    uint16_t y = area.y;
    auto draw = [&](const Line& row) {
        if (skip > 0) {
            --skip;
            return true;
        }
        if (y >= area.bottom()) return false;
        buf.set_line(area.x, y++, row, area.width, style_);
        return true;
    };
    for (const auto& l : text_.lines) {
        if (!wrap_) {
            if (!draw(l)) return;
            continue;
        }
        for (const auto& row : wrap_line(l, area.width))
            if (!draw(row)) return;
    }
}

// ---------------------------------------------------------------------------
// Clear

void Clear::render(Rect area, Buffer& buf) const { buf.clear(area); }

}  // namespace vesk::platform::tui
