// hostile.hpp — control sequences a hostile server or identity provider could
// send in any text, and the check that output bound for a terminal holds none
// of them. The program itself writes no OSC, no BEL, no C1 control, no
// cursor-position request and no screen erase in the line mode.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::test {

// Retitle, clipboard write, cursor-position request (its answer would land in
// the user's input), screen erase, an 8-bit CSI, a bell, a right-to-left
// override and a left-to-right isolate (both reorder what the terminal shows).
inline constexpr std::string_view HOSTILE =
    "<\x1b]0;owned\x07|\x1b]52;c;b3duZWQ=\x07|\x1b[6n|\x1b[2J|\xc2\x9b" "31m|\x07|\u202E|\u2066>";

// What the cleaning of outside text leaves of HOSTILE.
inline constexpr std::string_view HOSTILE_SHOWN = "<]0;owned|]52;c;b3duZWQ=|[6n|[2J|31m|||>";

// The first forbidden sequence found in `out`, if any.
inline std::optional<std::string_view> hostile_sequence_in(std::string_view out) {
    static constexpr std::array<std::string_view, 7> forbidden = {"\x1b]",      "\x07",         "\x1b[6n", "\x1b[2J",
                                                                  "\xc2\x9b", "\u202E", "\u2066"};
    for (auto f : forbidden)
        if (out.find(f) != std::string_view::npos) return f;
    return std::nullopt;
}

// A name shown on one line that holds a line break would start a row of its
// own: here one that looks like the program's record of a decision.
inline constexpr std::string_view FORGED_ROW = "\n  \u2714 Permission \u00b7 Allow once";

// Whether a line of `out` (styling escapes aside) starts with the forged row.
inline bool forged_row_in(std::string_view out) {
    std::string plain;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            i += 2;
            while (i < out.size() && !(out[i] >= '@' && out[i] <= '~')) ++i;
            continue;
        }
        if (out[i] != '\r') plain += out[i];
    }
    return plain.find(FORGED_ROW) != std::string::npos;
}

}  // namespace vesk::test
