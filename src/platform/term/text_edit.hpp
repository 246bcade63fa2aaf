// platform/term/text_edit.hpp — the editing steps every text field of both
// views takes: the input box, the pop-ups' fields and filters, the line
// editor and the prompts built on it.
//
// A cursor is a byte offset into the text that stands between two grapheme
// clusters, the clusters the width rule measures and the screen shows as one
// character (a letter with its marks, a flag, joined emoji). Moving,
// deleting and inserting go by whole clusters, so no edit leaves half a
// character, such as a dangling joiner, and what is sent is what the screen
// showed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::platform::term::edit {

// The cursor one character to the left or right of `at` (the ends stay).
size_t left(std::string_view s, size_t at);
size_t right(std::string_view s, size_t at);

// What a word move takes as a word: a run of anything but white space (the
// shell's Ctrl-W), or of letters and digits of any script (Alt-B, Alt-F).
// A character counts as its first code point.
enum class Word : uint8_t { NonBlank, Alnum };
// The start of the word before `at`, past the gap between them.
size_t word_left(std::string_view s, size_t at, Word word);
// The end of the word after `at`, past the gap before it.
size_t word_right(std::string_view s, size_t at, Word word);

// What a field takes of typed, pasted or recalled text: no control character
// (C0, C1, DEL) and no bidirectional override, so that nothing taken can
// command the terminal as it is drawn, nor later where the history or the sent
// message plays it back. Line breaks ("\r\n" and a lone "\r" become "\n") and
// tabs stay in a field of several lines and become blanks in a one-line field.
enum class Lines : uint8_t { Several, One };
std::string input_text(std::string_view text, Lines lines = Lines::Several);
// Whether a typed character goes into a field, by the same rule.
bool input_char(char32_t c);

// Inserts `piece`, as input_text keeps it, at the cursor and leaves the
// cursor after it, at the end of the character it ends in (a mark typed
// after a letter joins that letter).
void insert(std::string& s, size_t& cursor, std::string_view piece);
// Backspace: removes the character before the cursor.
void erase_left(std::string& s, size_t& cursor);
// Delete: removes the character after the cursor.
void erase_right(std::string& s, size_t cursor);
// Backspace in a field typed only at its end: removes its last character.
void erase_last(std::string& s);

}  // namespace vesk::platform::term::edit
