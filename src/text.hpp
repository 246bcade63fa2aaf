// text.hpp — small text helpers shared by every module (UTF-8 checks, trimming).
#pragma once
#include <string>
#include <string_view>

namespace vesk::text {

bool is_valid_utf8(std::string_view s);
// Trims ASCII and Unicode white space at both ends.
std::string_view trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);
std::string trim_trailing_slashes(std::string_view s);

}  // namespace vesk::text
