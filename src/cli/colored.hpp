// cli/colored.hpp — the fixed ANSI colours of line-mode command messages
// (written whether or not stdout is a terminal) and the one-line printer they
// share: colour, text, reset, line end.
#pragma once
#include <string>
#include <string_view>

#include "tool_rows.hpp"

namespace vesk::cli::colored {

inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view cyan = "\x1b[36m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view dim = "\x1b[2m";
inline constexpr std::string_view reset = "\x1b[0m";

// Prints `text` in `color`, then the reset and a line end, on standard output.
inline void line(std::string_view color, std::string_view text) {
    std::string out;
    out.reserve(color.size() + text.size() + reset.size() + 1);
    out.append(color).append(text).append(reset).push_back('\n');
    render::print(out, true);
}

}  // namespace vesk::cli::colored
