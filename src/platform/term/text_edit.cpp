/*
 * Editing steps that work on a plain string and a byte offset, with no state between calls. Cursor
 * moves defer to the grapheme search in text, and the word moves and erasures are built on left
 * and right, so each of them lands on a cluster boundary. Inserted text first goes through
 * input_text, which settles line breaks and then strips controls.
 */
#include "platform/term/text_edit.hpp"

#include <algorithm>

#include <utf8proc.h>

#include "text.hpp"

namespace vesk::platform::term::edit {

namespace {

// The range test relies on the order of the utf8proc categories: letters, then marks, then
// numbers, so a combining mark counts as part of a word too.
bool is_alnum(char32_t cp) {
    if (cp >= 0x80) {  // letters and digits of any script
        auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
        return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_NO;
    }
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

// Whether the character that starts at s[at] belongs to a word.
bool in_word(std::string_view s, size_t at, Word word) {
    const char32_t cp = text::next_code_point(s, at);
    return word == Word::Alnum ? is_alnum(cp) : !text::is_white_space(cp);
}

}  // namespace

size_t left(std::string_view s, size_t at) { return text::prev_grapheme(s, at); }

size_t right(std::string_view s, size_t at) { return text::next_grapheme(s, std::min(at, s.size())); }

// Looks at the character before the cursor, so the gap goes first and then the word: in "ab  cd"
// from offset 4, the first loop stops at 2 and the second at 0.
size_t word_left(std::string_view s, size_t at, Word word) {
    at = std::min(at, s.size());
    while (at > 0 && !in_word(s, left(s, at), word)) at = left(s, at);  // the gap
    while (at > 0 && in_word(s, left(s, at), word)) at = left(s, at);   // the word
    return at;
}

size_t word_right(std::string_view s, size_t at, Word word) {
    at = std::min(at, s.size());
    while (at < s.size() && !in_word(s, at, word)) at = right(s, at);
    while (at < s.size() && in_word(s, at, word)) at = right(s, at);
    return at;
}

std::string input_text(std::string_view text, Lines lines) {
    // Declared outside the branch because text is pointed at it below and must stay valid until
    // the return. "a\r\nb\rc" becomes "a\nb\nc": a "\r" before "\n" is dropped, any other is
    // replaced.
    std::string breaks;
    if (text.find('\r') != std::string_view::npos) {
        breaks.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r') breaks += text[i];
            else if (i + 1 >= text.size() || text[i + 1] != '\n') breaks += '\n';
        }
        text = breaks;
    }
    return lines == Lines::One ? text::strip_controls_one_line(text) : text::strip_controls(text);
}

bool input_char(char32_t c) { return c >= 0x20 && !text::is_stripped(c); }

void insert(std::string& s, size_t& cursor, std::string_view piece) {
    // A copy made before s changes; the cursor advances by its size, which can differ from that of
    // piece.
    const std::string taken = input_text(piece);
    cursor = std::min(cursor, s.size());
    s.insert(cursor, taken);
    cursor += taken.size();
    // What was inserted may join the character after it (a mark, a second
    // regional indicator): the cursor goes past the whole character.
    if (cursor > 0 && cursor < s.size()) cursor = right(s, left(s, cursor));
}

void erase_left(std::string& s, size_t& cursor) {
    cursor = std::min(cursor, s.size());
    const size_t from = left(s, cursor);
    s.erase(from, cursor - from);
    cursor = from;
}

void erase_right(std::string& s, size_t cursor) {
    // Also keeps a cursor past the end away from string::erase, which would throw.
    if (cursor >= s.size()) return;
    s.erase(cursor, right(s, cursor) - cursor);
}

void erase_last(std::string& s) { s.erase(left(s, s.size())); }

}  // namespace vesk::platform::term::edit
