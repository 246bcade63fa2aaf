// hostile.hpp — control sequences a hostile server or identity provider could
// send in any text, and the check that output bound for a terminal holds none
// of them. The program itself writes no OSC, no BEL, no C1 control, no
// cursor-position request and no screen erase in the line mode.
#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace vesk::test {

// Retitle, clipboard write, cursor-position request (its answer would land in
// the user's input), screen erase, an 8-bit CSI, a bell.
inline constexpr std::string_view HOSTILE =
    "<\x1b]0;owned\x07|\x1b]52;c;b3duZWQ=\x07|\x1b[6n|\x1b[2J|\xc2\x9b" "31m|\x07>";

// The first forbidden sequence found in `out`, if any.
inline std::optional<std::string_view> hostile_sequence_in(std::string_view out) {
    static constexpr std::array<std::string_view, 5> forbidden = {"\x1b]", "\x07", "\x1b[6n", "\x1b[2J", "\xc2\x9b"};
    for (auto f : forbidden)
        if (out.find(f) != std::string_view::npos) return f;
    return std::nullopt;
}

}  // namespace vesk::test
