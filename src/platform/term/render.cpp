#include "platform/term/render.hpp"

#include <algorithm>
#include <climits>

#include "platform/term/terminal.hpp"
#include "text.hpp"

namespace vesk::platform::term {

namespace {

// Length of the escape sequence at s[i] (which is ESC); 0 when incomplete.
size_t escape_length(std::string_view s, size_t i) {
    if (i + 1 >= s.size()) return 1;
    char k = s[i + 1];
    if (k == '[') {
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
        return j < s.size() ? j + 1 - i : s.size() - i;
    }
    if (k == ']') {
        size_t j = i + 2;
        while (j < s.size()) {
            if (s[j] == '\a') return j + 1 - i;
            if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
            ++j;
        }
        return s.size() - i;
    }
    return 2;
}

bool is_sgr(std::string_view seq) { return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm'; }
bool is_sgr_reset(std::string_view seq) { return seq == "\x1b[m" || seq == "\x1b[0m"; }

int row_width(const std::vector<BlockRenderer::Cell>& row) {
    int w = 0;
    for (auto& c : row) w += c.width;
    return w;
}

}  // namespace

BlockRenderer::Layout BlockRenderer::layout(std::string_view s, size_t cursor, int width) {
    if (width <= 0) width = INT_MAX / 4;
    Layout l;
    l.rows.emplace_back();
    l.starts.push_back(0);
    size_t at = 0;  // where the character being placed starts
    int col = 0;
    std::string style;         // SGR state in effect now
    std::string pending;       // escapes waiting for the next character
    std::string pending_style; // SGR state before `pending`
    bool cursor_waiting = false;

    auto place_cursor = [&](int r, int c) {
        if (c >= width) {
            ++r;
            c = 0;
        }
        l.cursor_row = r;
        l.cursor_col = c;
        cursor_waiting = false;
    };
    // `unsure`: a cluster terminals may draw at another width than counted.
    // The columns counted for it are blanked first and the cursor is put
    // after them, so the cells around it stay where they are counted.
    auto add_cell = [&](std::string_view bytes, int w, bool unsure = false) {
        if (col + w > width) {
            l.rows.emplace_back();
            l.starts.push_back(at);
            col = 0;
        }
        if (cursor_waiting) place_cursor(static_cast<int>(l.rows.size()) - 1, col);
        unsure = unsure && w > 0;
        std::string out = pending;
        if (unsure) {
            out.append(static_cast<size_t>(w), ' ');
            out += ansi::cursor_to_column(col);  // absolute: a relative move is off out of a pending wrap
        }
        out += text::grapheme_to_draw(bytes);
        if (unsure && col + w < width) out += ansi::cursor_to_column(col + w);
        l.rows.back().push_back(Cell{pending.empty() ? style : pending_style, std::move(out), w});
        pending.clear();
        col += w;
    };
    auto flush_pending = [&] {
        if (pending.empty()) return;
        l.rows.back().push_back(Cell{pending_style, pending, 0});
        pending.clear();
    };

    size_t i = 0;
    bool cursor_seen = false;  // a cursor inside a cluster stands after it
    auto at_cursor = [&] {
        if (cursor_seen || i < cursor) return;
        cursor_seen = cursor_waiting = true;
    };
    while (i < s.size()) {
        at_cursor();
        at = i;
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b == 0x1b) {
            size_t n = escape_length(s, i);
            auto seq = s.substr(i, n);
            if (pending.empty()) pending_style = style;
            pending += seq;
            if (is_sgr(seq)) {
                if (is_sgr_reset(seq)) style.clear();
                else style += seq;
            }
            i += n;
            continue;
        }
        if (b == '\n') {
            flush_pending();
            if (cursor_waiting) place_cursor(static_cast<int>(l.rows.size()) - 1, col);
            l.rows.emplace_back();
            l.starts.push_back(i + 1);
            col = 0;
            ++i;
            continue;
        }
        if (b == '\t') {
            ++i;
            do add_cell(" ", 1);
            while (col % 8 != 0 && col < width);
            continue;
        }
        if (b < 0x20 || b == 0x7f) {  // other controls shown as ^X
            add_cell(std::string{'^', static_cast<char>(b == 0x7f ? '?' : b + 64)}, 2);
            ++i;
            continue;
        }
        // One grapheme cluster, measured by the one width rule of both views.
        const size_t start = i;
        i = text::next_grapheme(s, start);
        const auto cluster = s.substr(start, i - start);
        const int w = text::grapheme_width(cluster);
        if (w == 0 && pending.empty() && !l.rows.back().empty() && !cursor_waiting) {
            l.rows.back().back().bytes += text::grapheme_to_draw(cluster);  // a mark without a base of its own
            continue;
        }
        add_cell(cluster, w, text::grapheme_width_uncertain(cluster));
    }
    at_cursor();
    flush_pending();
    if (cursor_waiting) place_cursor(static_cast<int>(l.rows.size()) - 1, col);
    while (static_cast<int>(l.rows.size()) <= l.cursor_row) {
        l.rows.emplace_back();
        l.starts.push_back(s.size());
    }
    return l;
}

std::string BlockRenderer::move_to(int row, int col) {
    std::string out;
    if (row == at_row_ && col == at_col_ && at_col_ < width_) return out;
    // From column 0 every move is exact, also out of a pending wrap.
    out += '\r';
    if (row < at_row_) out += ansi::cursor_up(at_row_ - row);
    if (row > at_row_) out += ansi::cursor_down(row - at_row_);
    out += ansi::cursor_forward(col);
    at_row_ = row;
    at_col_ = col;
    return out;
}

std::string BlockRenderer::update(std::string_view text, size_t cursor, int width) {
    if (width <= 0) width = 80;
    Layout now = layout(text, cursor, width);
    std::string out;
    if (drawn_ && width != width_) {
        // The old rows no longer match the window. A narrower terminal has
        // wrapped each of them anew (as most do), moving the cursor down
        // with the rows above it; from there the block is erased.
        int up = at_col_ / width;
        for (int r = 0; r < at_row_; ++r) up += std::max(1, (row_width(old_.rows[r]) + width - 1) / width);
        at_row_ = up;
        out += erase();
    }
    int r0 = 0;
    size_t c0 = 0;
    bool changed = true;
    if (drawn_) {
        size_t rows = std::max(old_.rows.size(), now.rows.size());
        changed = false;
        for (size_t r = 0; r < rows; ++r) {
            if (r >= old_.rows.size() || r >= now.rows.size() || old_.rows[r] != now.rows[r]) {
                r0 = static_cast<int>(r);
                c0 = 0;
                if (r < old_.rows.size() && r < now.rows.size()) {
                    auto& a = old_.rows[r];
                    auto& b = now.rows[r];
                    while (c0 < a.size() && c0 < b.size() && a[c0] == b[c0]) ++c0;
                }
                changed = true;
                break;
            }
        }
    }
    width_ = width;
    bool styled = false;
    if (changed) {
        int last = static_cast<int>(now.rows.size()) - 1;
        if (r0 > last) {  // only rows at the bottom went away
            r0 = last;
            c0 = now.rows[r0].size();
        }
        int x0 = 0;
        for (size_t c = 0; c < c0; ++c) x0 += now.rows[r0][c].width;
        if (drawn_) out += move_to(r0, x0);
        else at_row_ = at_col_ = 0;
        for (int r = r0; r <= last; ++r) {
            auto& row = now.rows[r];
            size_t from = r == r0 ? c0 : 0;
            if (r > r0) {
                out += "\r\n";
                at_row_ = r;
                at_col_ = 0;
            }
            if (from < row.size() && !row[from].style.empty()) {
                out += ansi::reset;
                out += row[from].style;
                styled = true;
            }
            for (size_t c = from; c < row.size(); ++c) {
                out += row[c].bytes;
                if (row[c].bytes.find('\x1b') != std::string::npos) styled = true;
                at_col_ += row[c].width;
            }
            bool had_more = drawn_ && r < static_cast<int>(old_.rows.size()) && row_width(old_.rows[r]) > row_width(row);
            if (had_more && at_col_ < width) out += ansi::clear_to_line_end;
        }
        if (styled) out += ansi::reset;
        if (drawn_ && old_.rows.size() > now.rows.size()) {
            // Rows below ours are left over from the longer old block.
            out += "\r\n";
            out += ansi::clear_below;
            at_row_ = last + 1;
            at_col_ = 0;
        }
    }
    drawn_ = true;
    out += move_to(now.cursor_row, now.cursor_col);
    old_ = std::move(now);
    return out;
}

std::string BlockRenderer::step_below() {
    if (!drawn_) return {};
    int last = static_cast<int>(old_.rows.size()) - 1;
    std::string out = move_to(last, row_width(old_.rows[last]));
    out += "\r\n";
    at_row_ = last + 1;
    at_col_ = 0;
    return out;
}

std::string BlockRenderer::finish() {
    std::string out = step_below();
    reset();
    return out;
}

void BlockRenderer::reset() {
    drawn_ = false;
    old_ = {};
    at_row_ = at_col_ = 0;
}

std::string BlockRenderer::erase() {
    if (!drawn_) return {};
    std::string out = "\r";
    out += ansi::cursor_up(at_row_);
    out += ansi::clear_below;
    drawn_ = false;
    old_ = {};
    at_row_ = at_col_ = 0;
    return out;
}

namespace {

size_t line_start(std::string_view s, size_t at) {
    if (at == 0) return 0;
    const size_t nl = s.rfind('\n', at - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
}

size_t line_end(std::string_view s, size_t at) { return std::min(s.find('\n', at), s.size()); }

}  // namespace

EntryWindow entry_window(std::string_view prompt, std::string_view entry, size_t cursor, int width, int rows) {
    cursor = std::min(cursor, entry.size());
    const int prompt_rows = static_cast<int>(BlockRenderer::layout(prompt, prompt.size(), width).rows.size());
    // The entry's rows that fit: from its start they share the prompt's last
    // row; after a cut that row holds the count above them. A row is kept
    // for the count below.
    const int whole = std::max(1, rows - prompt_rows);
    const int cut = std::max(1, rows - prompt_rows - 1);

    // Every line takes a row at least: only lines this near the cursor's can show.
    size_t from_line = line_start(entry, cursor);
    for (int n = 0; n < whole && from_line > 0; ++n) from_line = line_start(entry, from_line - 1);
    size_t to_line = line_end(entry, cursor);
    for (int n = 0; n < whole && to_line < entry.size(); ++n) to_line = line_end(entry, to_line + 1);

    const bool at_start = from_line == 0;
    std::string laid = at_start ? std::string(prompt) : std::string();
    const size_t base = laid.size();
    laid.append(entry.substr(from_line, to_line - from_line));
    const auto l = BlockRenderer::layout(laid, base + cursor - from_line, width);
    // Where each of the entry's rows begins in it.
    const size_t first = at_start ? static_cast<size_t>(prompt_rows - 1) : 0;
    std::vector<size_t> starts;
    for (size_t r = first; r < l.starts.size(); ++r) starts.push_back(r == first ? from_line : l.starts[r] - base + from_line);
    const int cursor_row = l.cursor_row - static_cast<int>(first);
    const int count = static_cast<int>(starts.size());

    // The view's rule: from the start while the cursor is near it, else the
    // cursor on the last row shown.
    int top = 0, height = whole;
    if (!at_start || cursor_row >= whole) {
        height = cut;
        top = std::max(0, cursor_row - height + 1);
    }
    EntryWindow w;
    w.from = starts[static_cast<size_t>(top)];
    const bool more = top + height < count;
    w.to = more ? starts[static_cast<size_t>(top + height)] : to_line;
    if (more && w.to > w.from && entry[w.to - 1] == '\n') --w.to;  // no empty row after a line's end
    const auto lines_in = [&](size_t a, size_t b) {
        return static_cast<size_t>(std::count(entry.begin() + static_cast<std::ptrdiff_t>(a),
                                              entry.begin() + static_cast<std::ptrdiff_t>(b), '\n'));
    };
    if (w.from > 0) w.above = lines_in(0, w.from) + (entry[w.from - 1] != '\n' ? 1 : 0);
    if (w.to < entry.size()) w.below = lines_in(w.to, entry.size()) + (entry[w.to] != '\n' ? 1 : 0);
    return w;
}

std::string truncate_to_width(std::string_view s, int width) {
    std::string out;
    int used = 0;
    size_t i = 0;
    bool cut = false, styled = false;
    while (i < s.size()) {
        if (s[i] == '\x1b') {
            size_t n = escape_length(s, i);
            out += s.substr(i, n);
            styled = true;
            i += n;
            continue;
        }
        size_t start = i;
        char32_t cp = text::next_code_point(s, i);
        int w = text::char_width(cp);
        if (used + w > width) {
            cut = true;
            break;
        }
        used += w;
        out += s.substr(start, i - start);
    }
    if (cut && styled) out += ansi::reset;
    return out;
}

std::string strip_escapes(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\x1b') {
            i += escape_length(s, i);
            continue;
        }
        out += s[i++];
    }
    return out;
}

}  // namespace vesk::platform::term
