/*
 * Computes each column of the area's top row afresh from the tick and the column's position,
 * keeping nothing between frames.
 */
#include "cli/tui/widgets/waves.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

namespace vesk::cli::tui::widgets {

namespace tk = platform::tui;

void Waves::render(tk::Rect area, tk::Buffer& buf) const {
    static constexpr std::array<std::string_view, 8> GLYPHS = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇"};
    static constexpr std::array<uint32_t, 6> COLOURS = {0x3B82F6, 0x6D5EF0, 0x8B5CF6, 0xA855F7, 0xD946EF, 0xEC4899};
    // Clipping keeps the writes inside the buffer; the empty check rules out a zero divisor below.
    area = area.intersection(buf.area());
    if (area.empty()) return;
    const double t = static_cast<double>(tick) * 0.15;
    for (uint16_t i = 0; i < area.width; ++i) {
        const double p = static_cast<double>(i) / area.width * 2.0 * std::numbers::pi;
        const double v = 0.2 * std::sin(7 * p - 2.5 * t) + std::sin(2 * p - 0.8 * t) + 0.5 * std::sin(1.2 * t + 3.5 * p) + 1.7;
        // The sines sum to within ±1.7, so v spans 0 to 3.4: v = 1.7 gives 3.5, rounded to glyph
        // 4.
        const auto level = static_cast<size_t>(std::clamp(std::round(v / 3.4 * 7.0), 0.0, 7.0));
        auto& cell = buf.cell(static_cast<uint16_t>(area.x + i), area.y);
        cell.symbol = GLYPHS[level];
        // Colours move one column left per tick: column 1 at tick 0 matches column 0 at tick 1.
        cell.style = tk::fg(tk::Color::rgb(COLOURS[(tick + i) % COLOURS.size()]));
    }
}

}  // namespace vesk::cli::tui::widgets
