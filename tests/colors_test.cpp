/*
 * Pins how terminal colours are chosen: which setting values turn truecolor on, which escape
 * string a gradient stop gives in either mode, and that accessors return one stable string. The
 * first two tests use fixed inputs and tables, so the terminal cannot affect them; the last
 * follows whatever mode colors::truecolor() reports.
 */
#include "colors.hpp"

#include <gtest/gtest.h>

namespace colors = vesk::colors;

TEST(Colors, TruecolorOnlyForTheTwoWordsInAnyCase) {
    struct Case { std::optional<std::string_view> value; bool want; };
    const Case cases[] = {
        {"truecolor", true}, {"TrueColor", true}, {"TRUECOLOR", true}, {"24bit", true}, {"24BIT", true},
        {std::nullopt, false}, {"", false}, {"24-bit", false}, {"true color", false},
        {"truecolor ", false},  // no trimming
        {"256", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "<unset>");
        EXPECT_EQ(colors::truecolor_from(c.value), c.want);
    }
}

TEST(Colors, FallbackGradientsShareTheSameIndex) {
    const auto& o = colors::table::ocean;
    for (size_t stop : {3u, 6u, 11u}) EXPECT_EQ(o[stop - 1].fallback, "\x1b[38;5;63m") << stop;
    EXPECT_EQ(colors::table::wave[0].fallback, "\x1b[38;5;63m");
    EXPECT_EQ(colors::table::wave[1].fallback, "\x1b[38;5;63m");
    // Stops 10 to 12 come back down the same way.
    EXPECT_EQ(o[9].truecolor, o[6].truecolor);
    // The descent is not an exact mirror: stop 11 repeats stop 6, but stop 12 repeats stop 4,
    // skipping stop 5.
    EXPECT_EQ(o[10].truecolor, o[5].truecolor);
    EXPECT_EQ(o[11].truecolor, o[3].truecolor);
    EXPECT_EQ(colors::table::amber.pick(false), "\x1b[38;5;178m");
    EXPECT_EQ(colors::table::amber.pick(true), "\x1b[38;2;234;179;8m");
}

TEST(Colors, AccessorsHandOutTheSameStringEveryTime) {
    auto a = colors::amber(), b = colors::amber();
    // Comparing pointers, not text, shows both calls return the same storage.
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a, colors::table::amber.pick(colors::truecolor()));
    EXPECT_EQ(colors::ocean_wave_colors()[8], colors::magenta());
}
