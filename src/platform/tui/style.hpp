// platform/tui/style.hpp — colours and text modifiers of a screen cell, and
// the SGR bytes that select them. A 24-bit colour falls back to the nearest
// entry of the 256-colour palette on terminals without true colour.
#pragma once
#include <cstdint>
#include <string>

namespace vesk::platform::tui {

struct Color {
    enum class Kind : uint8_t { Default, Named, Indexed, Rgb };
    Kind kind = Kind::Default;
    uint8_t index = 0;  // Named: 0–15 (the 16 terminal colours); Indexed: 0–255
    uint8_t r = 0, g = 0, b = 0;

    static constexpr Color indexed(uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
    static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {Kind::Rgb, 0, r, g, b}; }
    static constexpr Color rgb(uint32_t hex) {
        return rgb(static_cast<uint8_t>(hex >> 16), static_cast<uint8_t>(hex >> 8), static_cast<uint8_t>(hex));
    }
    constexpr bool is_default() const { return kind == Kind::Default; }
    bool operator==(const Color&) const = default;
};

// The terminal's named colours; the terminal's theme decides how they look.
namespace colors {
inline constexpr Color Default{};
inline constexpr Color Black{Color::Kind::Named, 0};
inline constexpr Color Red{Color::Kind::Named, 1};
inline constexpr Color Green{Color::Kind::Named, 2};
inline constexpr Color Yellow{Color::Kind::Named, 3};
inline constexpr Color Blue{Color::Kind::Named, 4};
inline constexpr Color Magenta{Color::Kind::Named, 5};
inline constexpr Color Cyan{Color::Kind::Named, 6};
inline constexpr Color Gray{Color::Kind::Named, 7};
inline constexpr Color DarkGray{Color::Kind::Named, 8};
inline constexpr Color LightRed{Color::Kind::Named, 9};
inline constexpr Color LightGreen{Color::Kind::Named, 10};
inline constexpr Color LightYellow{Color::Kind::Named, 11};
inline constexpr Color LightBlue{Color::Kind::Named, 12};
inline constexpr Color LightMagenta{Color::Kind::Named, 13};
inline constexpr Color LightCyan{Color::Kind::Named, 14};
inline constexpr Color White{Color::Kind::Named, 15};
}  // namespace colors

namespace modifier {
inline constexpr uint8_t NONE = 0;
inline constexpr uint8_t BOLD = 1;
inline constexpr uint8_t DIM = 2;
inline constexpr uint8_t ITALIC = 4;
inline constexpr uint8_t UNDERLINED = 8;
inline constexpr uint8_t REVERSED = 16;
}  // namespace modifier

struct Style {
    Color fg;
    Color bg;
    uint8_t mods = modifier::NONE;

    constexpr Style fore(Color c) const { return {c, bg, mods}; }
    constexpr Style back(Color c) const { return {fg, c, mods}; }
    constexpr Style add(uint8_t m) const { return {fg, bg, static_cast<uint8_t>(mods | m)}; }
    constexpr Style bold() const { return add(modifier::BOLD); }
    constexpr Style dim() const { return add(modifier::DIM); }
    constexpr Style italic() const { return add(modifier::ITALIC); }
    constexpr Style reversed() const { return add(modifier::REVERSED); }
    // `over` laid on this style: its colours where it has one, both sets of
    // modifiers.
    constexpr Style patch(const Style& over) const {
        return {over.fg.is_default() ? fg : over.fg, over.bg.is_default() ? bg : over.bg,
                static_cast<uint8_t>(mods | over.mods)};
    }
    constexpr bool is_plain() const { return fg.is_default() && bg.is_default() && mods == modifier::NONE; }
    bool operator==(const Style&) const = default;
};

constexpr Style fg(Color c) { return Style{}.fore(c); }

// The 256-colour palette entry closest to a 24-bit colour (the 6×6×6 cube or
// the gray ramp, whichever is nearer).
uint8_t nearest_256(uint8_t r, uint8_t g, uint8_t b);

// "\e[0;…m": resets, then selects `style` (just "\e[0m" for the plain style).
// 24-bit colours are written as such only when `truecolor` is set.
std::string sgr(const Style& style, bool truecolor);

}  // namespace vesk::platform::tui
