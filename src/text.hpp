// text.hpp — small text helpers shared by every module (UTF-8 checks, trimming).
#pragma once
#include <string>
#include <string_view>

namespace vesk::text {

bool is_valid_utf8(std::string_view s);
// Trims ASCII and Unicode white space at both ends.
std::string_view trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);
// Full Unicode lower-casing: each code point's lower-case mapping, and U+0130
// (capital I with dot above) becomes "i" plus a combining dot, so it never
// passes for a plain "i". Invalid bytes are kept as they are.
std::string to_lower_unicode(std::string_view s);
std::string trim_trailing_slashes(std::string_view s);

// Terminal columns of one code point (0 for combining marks and controls,
// 2 for wide East Asian characters and most emoji).
int char_width(char32_t cp);
// Terminal columns of a UTF-8 text; invalid bytes count as one column each.
size_t display_width(std::string_view s);
// As display_width, but ANSI escape sequences (CSI such as SGR colours, OSC)
// take no columns.
size_t visible_width(std::string_view s);
// Decodes one code point at s[i], advancing i; invalid bytes give U+FFFD and
// advance by one.
char32_t next_code_point(std::string_view s, size_t& i);

}  // namespace vesk::text
