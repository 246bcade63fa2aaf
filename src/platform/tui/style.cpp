/*
 * Turns a style into one SGR sequence. sgr writes the reset and the modifiers, then append_color
 * adds the foreground and background, going through nearest_256 when a 24-bit colour can't be sent
 * as such.
 */
#include "platform/tui/style.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace vesk::platform::tui {

namespace {

constexpr uint8_t CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};

// On a tie the lower level wins: 115 is 20 from both 95 and 135 and gives index 1.
int cube_index(uint8_t v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(CUBE_LEVELS[i] - v) < std::abs(CUBE_LEVELS[best] - v)) best = i;
    return best;
}

// Squared distance; the root isn't needed because results are only compared.
int distance(int r1, int g1, int b1, int r2, int g2, int b2) {
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// Each part brings its own leading ";", so it can follow whatever sgr has written. Named colours 8
// to 15 use the bright codes: index 9 gives 91, or 101 as a background.
void append_color(std::string& out, const Color& c, bool background, bool truecolor) {
    switch (c.kind) {
    case Color::Kind::Default:
        return;
    case Color::Kind::Named:
        if (c.index < 8)
            fmt::format_to(std::back_inserter(out), ";{}", (background ? 40 : 30) + c.index);
        else
            fmt::format_to(std::back_inserter(out), ";{}", (background ? 100 : 90) + (c.index - 8));
        return;
    case Color::Kind::Indexed:
        fmt::format_to(std::back_inserter(out), ";{};5;{}", background ? 48 : 38, c.index);
        return;
    case Color::Kind::Rgb:
        if (truecolor)
            fmt::format_to(std::back_inserter(out), ";{};2;{};{};{}", background ? 48 : 38, c.r, c.g, c.b);
        else
            fmt::format_to(std::back_inserter(out), ";{};5;{}", background ? 48 : 38, nearest_256(c.r, c.g, c.b));
        return;
    }
}

}  // namespace

uint8_t nearest_256(uint8_t r, uint8_t g, uint8_t b) {
    int ri = cube_index(r), gi = cube_index(g), bi = cube_index(b);
    int cube = distance(r, g, b, CUBE_LEVELS[ri], CUBE_LEVELS[gi], CUBE_LEVELS[bi]);
    // Gray ramp 232–255: 8, 18, …, 238.
    int avg = (r + g + b) / 3;
    // Adding 5 rounds to the nearest step, and the cap keeps the index at 255 or below. For (100,
    // 100, 100) the step is 9 and the level 98, at distance 12 against 75 for the cube's 95, so
    // the result is 241.
    int step = avg < 8 ? 0 : std::min((avg - 8 + 5) / 10, 23);
    int level = 8 + 10 * step;
    int gray = distance(r, g, b, level, level, level);
    // An equal distance goes to the cube.
    if (gray < cube) return static_cast<uint8_t>(232 + step);
    return static_cast<uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

std::string sgr(const Style& style, bool truecolor) {
    if (style.is_plain()) return "\x1b[0m";
    // Starting with 0 makes the result independent of the style active before. Bold on named red
    // gives "\e[0;1;31m".
    std::string out = "\x1b[0";
    if (style.mods & modifier::BOLD) out += ";1";
    if (style.mods & modifier::DIM) out += ";2";
    if (style.mods & modifier::ITALIC) out += ";3";
    if (style.mods & modifier::UNDERLINED) out += ";4";
    if (style.mods & modifier::REVERSED) out += ";7";
    append_color(out, style.fg, false, truecolor);
    append_color(out, style.bg, true, truecolor);
    out += 'm';
    return out;
}

}  // namespace vesk::platform::tui
