// colors.hpp — the line-mode palette: ready-made foreground escapes, each in a
// 24-bit and a 256-colour form. The form is chosen once per process from
// COLORTERM; accessors never emit the reset, the printing code appends "\e[0m".
#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace vesk::colors {

// One palette entry: the 24-bit escape and its 256-colour stand-in.
struct Pair {
    std::string_view truecolor;
    std::string_view fallback;
    std::string_view pick(bool tc) const { return tc ? truecolor : fallback; }
};

// Whether the 24-bit forms are used; decided on first call, then fixed.
bool truecolor();
// The decision itself: true only for "truecolor" or "24bit", in any letter case.
bool truecolor_from(std::optional<std::string_view> colorterm);

std::string_view amber();
std::string_view blue();
std::string_view border();
std::string_view cyan_user();
std::string_view magenta();
std::string_view muted();
std::string_view purple();
std::string_view wave_foam();
std::string_view stream_text();
std::string_view highlight_purple();
std::string_view red_err();
std::string_view green_ok();

std::array<std::string_view, 6> wave_colors();
std::array<std::string_view, 12> ocean_wave_colors();

// The palette as data, for callers that must pick a form themselves.
namespace table {
inline constexpr Pair amber{"\x1b[38;2;234;179;8m", "\x1b[38;5;178m"};
inline constexpr Pair blue{"\x1b[38;2;30;80;255m", "\x1b[38;5;63m"};
inline constexpr Pair border{"\x1b[38;2;60;60;100m", "\x1b[38;5;60m"};
inline constexpr Pair cyan_user{"\x1b[38;2;0;200;200m", "\x1b[38;5;44m"};
inline constexpr Pair magenta{"\x1b[38;2;200;20;150m", "\x1b[38;5;162m"};
inline constexpr Pair muted{"\x1b[38;2;156;163;175m", "\x1b[38;5;248m"};
inline constexpr Pair purple{"\x1b[38;2;120;40;210m", "\x1b[38;5;129m"};
inline constexpr Pair wave_foam{"\x1b[38;2;180;200;255m", "\x1b[38;5;153m"};
inline constexpr Pair stream_text{"\x1b[38;2;210;215;220m", "\x1b[38;5;252m"};
inline constexpr Pair highlight_purple{"\x1b[38;2;192;132;252m", "\x1b[38;5;141m"};
inline constexpr Pair red_err{"\x1b[38;2;239;68;68m", "\x1b[38;5;196m"};
inline constexpr Pair green_ok{"\x1b[38;2;34;197;94m", "\x1b[38;5;35m"};

inline constexpr std::array<Pair, 6> wave{{
    blue,
    {"\x1b[38;2;80;80;240m", "\x1b[38;5;63m"},
    purple,
    {"\x1b[38;2;160;30;180m", "\x1b[38;5;128m"},
    magenta,
    {"\x1b[38;2;255;100;180m", "\x1b[38;5;211m"},
}};

inline constexpr std::array<Pair, 12> ocean{{
    {"\x1b[38;2;10;30;140m", "\x1b[38;5;18m"},
    {"\x1b[38;2;20;50;200m", "\x1b[38;5;19m"},
    {"\x1b[38;2;30;70;240m", "\x1b[38;5;63m"},
    {"\x1b[38;2;50;100;255m", "\x1b[38;5;69m"},
    {"\x1b[38;2;70;130;255m", "\x1b[38;5;75m"},
    wave[1],
    {"\x1b[38;2;120;50;220m", "\x1b[38;5;129m"},
    wave[3],
    magenta,
    {"\x1b[38;2;120;50;220m", "\x1b[38;5;129m"},
    wave[1],
    {"\x1b[38;2;50;100;255m", "\x1b[38;5;69m"},
}};
}  // namespace table

}  // namespace vesk::colors
