// cli/colored.hpp — the fixed ANSI colours of line-mode command messages
// (written whether or not stdout is a terminal), the one-line printer they
// share (colour, text, reset, line end) and the styling of a piece of text.
// Both clean the text they are given, so that a message built from a server
// answer or an error cannot carry control sequences to the terminal; our own
// styling goes around the cleaned text, never inside it.
#pragma once
#include <string>
#include <string_view>

#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::colored {

inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view cyan = "\x1b[36m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view dim = "\x1b[2m";
inline constexpr std::string_view reset = "\x1b[0m";

// `text`, cleaned, in `color` and then the reset.
inline std::string paint(std::string_view color, std::string_view text) {
    auto clean = text::strip_controls(text);
    std::string out;
    out.reserve(color.size() + clean.size() + reset.size());
    out.append(color).append(clean).append(reset);
    return out;
}

// Prints `text`, cleaned, in `color`, then the reset and a line end, on
// standard output.
inline void line(std::string_view color, std::string_view text) {
    render::print(paint(color, text) + "\n", true);
}

}  // namespace vesk::cli::colored
