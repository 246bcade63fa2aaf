// platform/term/render.hpp — draws a block of styled text where the cursor is
// (a prompt with its input, a menu) and updates it in place: it keeps a model
// of what is on screen and rewrites only from the first cell that changed,
// never clearing the screen. Rows wrap at the terminal width; SGR colours and
// other escape sequences take no columns; wide characters take two.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::term {

class BlockRenderer {
public:
    // The bytes that turn what is on screen into `text` ("\n" between rows)
    // with the cursor at byte offset `cursor` of it. Updates the model; the
    // caller writes the bytes.
    std::string update(std::string_view text, size_t cursor, int width);
    // The bytes that move the cursor below the block and forget it; the text
    // stays on screen.
    std::string finish();
    // The same, but the block is kept: a later update goes on with it where
    // it stands (unless something was written below it meanwhile: reset).
    std::string step_below();
    // The bytes that erase the block and leave the cursor where it began.
    std::string erase();
    // Forgets the block (the screen was cleared): the next update draws
    // afresh where the cursor is.
    void reset();
    bool drawn() const { return drawn_; }

    struct Cell {
        std::string style;  // SGR in effect before this cell
        std::string bytes;  // escape sequences that precede it, then the character
        int width = 0;
        bool operator==(const Cell&) const = default;
    };
    struct Layout {
        std::vector<std::vector<Cell>> rows;
        std::vector<size_t> starts;  // where each row begins in the text
        int cursor_row = 0;
        int cursor_col = 0;
    };
    static Layout layout(std::string_view text, size_t cursor, int width);

private:
    std::string move_to(int row, int col);
    Layout old_;
    bool drawn_ = false;
    int width_ = 0;
    int at_row_ = 0;  // where the terminal cursor is, in block rows and columns
    int at_col_ = 0;
};

// The part of an entry a block shows when all of it would not fit: the rows
// around the cursor that `rows` rows of the terminal hold together with the
// prompt (the entry begins on the prompt's last row), and how many of the
// entry's lines lie, whole or in part, beyond them. The caller shows those
// counts in the rows they leave free: one on the prompt's last row when
// `above`, one under the shown rows when `below`.
struct EntryWindow {
    size_t from = 0, to = 0;  // the entry's bytes shown
    size_t above = 0, below = 0;
};
EntryWindow entry_window(std::string_view prompt, std::string_view entry, size_t cursor, int width, int rows);

// Cuts a styled text to at most `width` columns (escape sequences kept, a
// reset added when anything was cut), for menu rows that must not wrap.
std::string truncate_to_width(std::string_view styled, int width);
// The text without escape sequences.
std::string strip_escapes(std::string_view styled);

}  // namespace vesk::platform::term
