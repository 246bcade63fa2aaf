/*
 * Turns a stream of terminal output into a grid of cells with a cursor. feed() cuts the bytes into
 * control characters, escape sequences and UTF-8 characters and passes them on to line_feed(),
 * csi(), put() or join_before(), which change the grid and cursor they share. What is unfinished
 * at the end of a call is put before the next call's bytes. grid_ and wrapped_ hold one entry for
 * each row and must be shifted together, since resize() reads the flags to join rows into lines.
 */
#include "support/screen.hpp"

#include <algorithm>
#include <charconv>

#include "text.hpp"

namespace vesk::test {

namespace {

// The length is given because a plain "\0" literal would make an empty string, which is how a
// blank cell looks.
const std::string WIDE_TAIL("\0", 1);

// A field without digits gives 0, as from_chars then leaves v alone: ";5" gives 0 and 5, and an
// empty text gives a single 0.
std::vector<int> parse_params(std::string_view p) {
    std::vector<int> out;
    if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '<' || p[0] == '=')) p.remove_prefix(1);
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find(';', i);
        if (j == std::string_view::npos) j = p.size();
        int v = 0;
        std::from_chars(p.data() + i, p.data() + j, v);
        out.push_back(v);
        i = j + 1;
    }
    return out;
}

}  // namespace

Screen::Screen(int cols, int rows) : cols_(cols), rows_(rows) {
    grid_.assign(static_cast<size_t>(rows), std::vector<std::string>(static_cast<size_t>(cols)));
    wrapped_.assign(static_cast<size_t>(rows), false);
}

void Screen::resize(int cols, int rows) {
    // The rows an automatic wrap joined are one line; each line is wrapped
    // anew at the new width and the cursor stays on its character.
    std::vector<std::vector<std::string>> lines;
    size_t cursor_line = 0, cursor_at = 0;
    for (int r = 0; r < rows_; ++r) {
        if (r == 0 || !wrapped_[r - 1]) lines.emplace_back();
        auto& line = lines.back();
        if (r == row_) {
            cursor_line = lines.size() - 1;
            // May lie past the cells kept for the line, as trailing blanks are cut: with "ab" in a
            // one-row line and col_ 10 it is 10 while the line has 2 cells, and the placing below
            // adds the missing 8.
            cursor_at = line.size() + static_cast<size_t>(col_);
        }
        auto cells = grid_[r];
        // Blanks at the end of a wrapped row stay, because they lie between its text and the text
        // of the next row.
        if (!wrapped_[r])
            while (!cells.empty() && cells.back().empty()) cells.pop_back();
        line.insert(line.end(), cells.begin(), cells.end());
    }
    std::vector<std::vector<std::string>> grid;
    std::vector<bool> wrapped;
    int new_row = 0, new_col = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
        const auto& line = lines[l];
        grid.emplace_back(static_cast<size_t>(cols));
        wrapped.push_back(false);
        int c = 0;
        // Goes one step past the last cell, so that a cursor behind the text, or on an empty line,
        // is placed too.
        for (size_t i = 0; i <= line.size(); ++i) {
            const bool here = l == cursor_line && i == cursor_at;
            if (i == line.size()) {
                if (l == cursor_line && cursor_at >= line.size()) {
                    new_row = static_cast<int>(grid.size()) - 1;
                    new_col = std::min(c + static_cast<int>(cursor_at - line.size()), cols - 1);
                }
                break;
            }
            if (line[i] == WIDE_TAIL) continue;  // placed with its lead
            const bool wide = i + 1 < line.size() && line[i + 1] == WIDE_TAIL;
            const int w = wide ? 2 : 1;
            if (c + w > cols) {
                wrapped.back() = true;
                grid.emplace_back(static_cast<size_t>(cols));
                wrapped.push_back(false);
                c = 0;
            }
            if (here) {
                new_row = static_cast<int>(grid.size()) - 1;
                new_col = c;
            }
            grid.back()[static_cast<size_t>(c)] = line[i];
            if (wide && c + 1 < cols) grid.back()[static_cast<size_t>(c + 1)] = WIDE_TAIL;
            c += w;
        }
    }
    auto blank = [](const std::vector<std::string>& r) {
        return std::all_of(r.begin(), r.end(), [](const std::string& c) { return c.empty(); });
    };
    // Blank rows below the cursor go first, then the top rows to the scrollback.
    while (static_cast<int>(grid.size()) > rows && static_cast<int>(grid.size()) - 1 > new_row && blank(grid.back())) {
        grid.pop_back();
        wrapped.pop_back();
    }
    grid_ = std::move(grid);
    wrapped_ = std::move(wrapped);
    cols_ = cols;
    while (static_cast<int>(grid_.size()) > rows) {
        scrollback_.push_back(row(0));
        grid_.erase(grid_.begin());
        wrapped_.erase(wrapped_.begin());
        // Keeps the cursor on its text as the rows move up: with 26 rows for 24, new_row 25
        // becomes 23.
        --new_row;
    }
    rows_ = rows;
    grid_.resize(static_cast<size_t>(rows), std::vector<std::string>(static_cast<size_t>(cols)));
    wrapped_.resize(static_cast<size_t>(rows), false);
    row_ = std::clamp(new_row, 0, rows - 1);
    col_ = std::clamp(new_col, 0, cols - 1);
    wrap_pending_ = false;
}

// Leaves the column and wrap_pending_ to the caller. On the last row the cursor stays and the
// content moves up, the top row being copied to the scrollback before it is erased.
void Screen::line_feed() {
    if (row_ + 1 < rows_) {
        ++row_;
        return;
    }
    scrollback_.push_back(row(0));
    grid_.erase(grid_.begin());
    grid_.emplace_back(static_cast<size_t>(cols_));
    wrapped_.erase(wrapped_.begin());
    wrapped_.push_back(false);
}

void Screen::join_before(std::string_view glyph) {
    int c = col_ > 0 ? col_ - 1 : 0;
    // With a wrap pending the cursor rests on the last column, whose cell is already written, so
    // the mark belongs there and not one to the left.
    if (wrap_pending_) c = cols_ - 1;
    if (c > 0 && grid_[row_][c] == WIDE_TAIL) --c;  // the lead of a wide character
    grid_[row_][c] += glyph;
}

void Screen::put(std::string_view glyph, int width) {
    if (width == 0) {  // a combining mark joins the cell before
        join_before(glyph);
        return;
    }
    // The wrap waits for the next glyph: in 80 columns the 80th narrow one leaves col_ at 79 with
    // the wrap pending, and the 81st goes to the next row. A wide one at column 79 wraps at once,
    // as 79 + 2 > 80.
    if (wrap_pending_ || col_ + width > cols_) {
        // Set before line_feed(), which moves row_ or shifts the flags, so that the mark stays
        // with the row that was left.
        wrapped_[static_cast<size_t>(row_)] = true;
        col_ = 0;
        line_feed();
        wrap_pending_ = false;
    }
    grid_[row_][col_] = std::string(glyph);
    if (width == 2 && col_ + 1 < cols_) grid_[row_][col_ + 1] = WIDE_TAIL;
    col_ += width;
    if (col_ >= cols_) {
        col_ = cols_ - 1;
        wrap_pending_ = true;
    }
}

void Screen::csi(std::string_view params, char final) {
    auto ps = parse_params(params);
    int n = ps.empty() || ps[0] == 0 ? 1 : ps[0];
    if (!params.empty() && params[0] == '?') return;  // private modes: nothing to draw
    auto erase = [&](int r, int from, int to) {
        for (int c = from; c < to; ++c) grid_[r][c].clear();
        // Once a row's end is erased, its text no longer runs on into the next row, so resize()
        // must not join the two.
        if (to >= cols_) wrapped_[static_cast<size_t>(r)] = false;
    };
    switch (final) {
        case 'A': row_ = std::max(0, row_ - n); break;
        case 'B': row_ = std::min(rows_ - 1, row_ + n); break;
        case 'C': col_ = std::min(cols_ - 1, col_ + n); break;
        case 'D': col_ = std::max(0, col_ - n); break;
        case 'E': row_ = std::min(rows_ - 1, row_ + n); col_ = 0; break;
        case 'F': row_ = std::max(0, row_ - n); col_ = 0; break;
        case 'G': col_ = std::clamp(n - 1, 0, cols_ - 1); break;
        case 'd': row_ = std::clamp(n - 1, 0, rows_ - 1); break;
        case 'H':
        case 'f':
            // Positions count from 1 in the sequence and from 0 here: "5;10" goes to row 4, column
            // 9.
            row_ = std::clamp((ps.size() > 0 && ps[0] ? ps[0] : 1) - 1, 0, rows_ - 1);
            col_ = std::clamp((ps.size() > 1 && ps[1] ? ps[1] : 1) - 1, 0, cols_ - 1);
            break;
        case 'K': {
            // Reads ps[0] and not n, which would turn mode 0 into 1.
            int mode = ps.empty() ? 0 : ps[0];
            if (mode == 0) erase(row_, col_, cols_);
            else if (mode == 1) erase(row_, 0, col_ + 1);
            else erase(row_, 0, cols_);
            break;
        }
        case 'J': {
            int mode = ps.empty() ? 0 : ps[0];
            // Clearing the whole screen (all of it, or from the top-left
            // corner down) keeps what it held in the scrollback, as tmux does
            // by default: a block redrawn that way floods the history.
            if (mode == 2 || (mode == 0 && row_ == 0 && col_ == 0)) {
                // Runs before the erasing below, while the rows still hold their text. Empty rows
                // at the bottom are not saved; a blank screen brings last to -1 and saves nothing.
                int last = rows_ - 1;
                while (last >= 0 && row(last).empty()) --last;
                for (int r = 0; r <= last; ++r) scrollback_.push_back(row(r));
            }
            if (mode == 0) {
                erase(row_, col_, cols_);
                for (int r = row_ + 1; r < rows_; ++r) erase(r, 0, cols_);
            } else if (mode == 1) {
                for (int r = 0; r < row_; ++r) erase(r, 0, cols_);
                erase(row_, 0, col_ + 1);
            } else {
                for (int r = 0; r < rows_; ++r) erase(r, 0, cols_);
            }
            break;
        }
        // Returns rather than breaks, so that a colour change between a full row and the next
        // glyph keeps the pending wrap.
        default: return;  // colours and the rest change nothing we model
    }
    wrap_pending_ = false;
}

void Screen::feed(std::string_view bytes) {
    std::string data = pending_ + std::string(bytes);
    pending_.clear();
    size_t i = 0;
    while (i < data.size()) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        if (b == 0x1b) {
            if (i + 1 >= data.size()) {
                pending_ = data.substr(i);
                return;
            }
            char k = data[i + 1];
            if (k == '[') {
                size_t j = i + 2;
                while (j < data.size() && !(data[j] >= 0x40 && data[j] <= 0x7e)) ++j;
                if (j >= data.size()) {
                    pending_ = data.substr(i);
                    return;
                }
                csi(std::string_view(data).substr(i + 2, j - i - 2), data[j]);
                i = j + 1;
            } else if (k == ']') {  // OSC: up to BEL or ESC backslash
                size_t j = i + 2;
                while (j < data.size() && data[j] != '\a' && !(data[j] == 0x1b && j + 1 < data.size() && data[j + 1] == '\\')) ++j;
                // An ESC as the last byte also ends here, as its backslash may come with the next
                // call.
                if (j >= data.size()) {
                    pending_ = data.substr(i);
                    return;
                }
                i = data[j] == '\a' ? j + 1 : j + 2;
            } else {
                i += 2;
            }
            continue;
        }
        if (b == '\r') {
            col_ = 0;
            wrap_pending_ = false;
            ++i;
        } else if (b == '\n') {
            line_feed();
            wrap_pending_ = false;
            ++i;
        } else if (b == '\b') {
            // With a wrap pending, a backspace only cancels it and the cursor stays on the last
            // column.
            if (col_ > 0 && !wrap_pending_) --col_;
            wrap_pending_ = false;
            ++i;
        } else if (b == '\t') {
            col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
            ++i;
        } else if (b < 0x20 || b == 0x7f) {
            ++i;
        } else {
            // The lead byte tells how many bytes the character needs, so one cut off by the end of
            // the data waits for the rest; a stray continuation byte counts as 1.
            size_t len = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
            if (i + len > data.size()) {
                pending_ = data.substr(i);
                return;
            }
            size_t k = i;
            char32_t cp = text::next_code_point(data, k);
            const auto glyph = std::string_view(data).substr(i, k - i);
            if (cp == 0x200D) {
                joiner_held_ = true;
            } else if (joiner_held_ && cp >= 0x80) {
                // ASCII goes by on tmux's fast path; the next other character
                // is joined, with the joiner, to the cell before the cursor.
                joiner_held_ = false;
                // Bypasses put(), so neither the cursor nor a pending wrap changes.
                join_before("\u200D" + std::string(glyph));
            } else {
                put(glyph, text::char_width(cp));
            }
            i = k;
        }
    }
}

std::string Screen::row(int r) const {
    std::string out;
    for (auto& c : grid_[r]) {
        // The lead cell holds the whole character, so offsets in the result are not columns.
        if (c == WIDE_TAIL) continue;
        out += c.empty() ? " " : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string Screen::text() const {
    std::vector<std::string> rows;
    for (int r = 0; r < rows_; ++r) rows.push_back(row(r));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r) out += '\n';
        out += rows[r];
    }
    return out;
}

}  // namespace vesk::test
