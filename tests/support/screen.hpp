// screen.hpp — a small terminal screen model for tests: feed it what a program
// wrote and read back the rows a person would see. It understands printable
// UTF-8 (wide characters take two cells), CR, LF, BS, TAB, cursor moves
// (CSI A B C D E F G H f d), erasing (CSI J K) and auto-wrap with the pending
// wrap of real terminals; colours and other sequences are skipped. Like tmux,
// a resize wraps each line (the rows an automatic wrap joined) anew,
// clearing the whole screen keeps its rows in the scrollback, and a zero
// width joiner is held and joined, with the next character past ASCII sent,
// to the cell before the cursor, wherever the cursor has moved meanwhile.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

class Screen {
public:
    Screen(int cols, int rows);

    void feed(std::string_view bytes);
    void resize(int cols, int rows);

    // One row without trailing blanks.
    std::string row(int r) const;
    // All rows joined by "\n", trailing blanks and empty last rows dropped.
    std::string text() const;
    // Rows that scrolled off the top, oldest first.
    const std::vector<std::string>& scrollback() const { return scrollback_; }
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }
    int cols() const { return cols_; }
    int rows() const { return rows_; }

private:
    void put(std::string_view glyph, int width);
    void join_before(std::string_view glyph);  // into the cell before the cursor
    void line_feed();
    void csi(std::string_view params, char final);
    std::vector<std::vector<std::string>> grid_;  // "" is a blank, "\0" marks a wide char's second half
    std::vector<bool> wrapped_;                   // the row goes on in the next one
    std::vector<std::string> scrollback_;
    std::string pending_;  // an incomplete sequence or UTF-8 character
    int cols_, rows_;
    int row_ = 0, col_ = 0;
    bool wrap_pending_ = false;
    bool joiner_held_ = false;
};

}  // namespace vesk::test
