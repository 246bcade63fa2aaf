/*
 * Resolves each palette entry to the escape text that suits the terminal. The accessors take a
 * Pair from the constexpr table and give pick() the flag cached by truecolor(), so one process
 * does not mix the two forms through them. The returned views point at string literals and stay
 * valid for the life of the program.
 */
#include "colors.hpp"

#include "config/core.hpp"
#include "text.hpp"

namespace vesk::colors {

bool truecolor_from(std::optional<std::string_view> colorterm) {
    if (!colorterm) return false;
    // Only ASCII letters can lower-case into these two words, so ASCII folding
    // decides exactly what full Unicode lower-casing would.
    auto v = text::to_lower_ascii(*colorterm);
    return v == "truecolor" || v == "24bit";
}

bool truecolor() {
    // A function-local static is initialised once, even when several threads make the first call
    // together; changing COLORTERM afterwards has no effect.
    static const bool tc = [] {
        auto v = config::env_var("COLORTERM");
        // The view borrows from v, which lives until the lambda returns, after the comparison is
        // done.
        return truecolor_from(v ? std::optional<std::string_view>(*v) : std::nullopt);
    }();
    return tc;
}

std::string_view amber() { return table::amber.pick(truecolor()); }
std::string_view blue() { return table::blue.pick(truecolor()); }
std::string_view border() { return table::border.pick(truecolor()); }
std::string_view cyan_user() { return table::cyan_user.pick(truecolor()); }
std::string_view magenta() { return table::magenta.pick(truecolor()); }
std::string_view muted() { return table::muted.pick(truecolor()); }
std::string_view purple() { return table::purple.pick(truecolor()); }
std::string_view wave_foam() { return table::wave_foam.pick(truecolor()); }
std::string_view stream_text() { return table::stream_text.pick(truecolor()); }
std::string_view highlight_purple() { return table::highlight_purple.pick(truecolor()); }
std::string_view red_err() { return table::red_err.pick(truecolor()); }
std::string_view green_ok() { return table::green_ok.pick(truecolor()); }

std::array<std::string_view, 6> wave_colors() {
    std::array<std::string_view, 6> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = table::wave[i].pick(truecolor());
    return out;
}

std::array<std::string_view, 12> ocean_wave_colors() {
    std::array<std::string_view, 12> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = table::ocean[i].pick(truecolor());
    return out;
}

}  // namespace vesk::colors
