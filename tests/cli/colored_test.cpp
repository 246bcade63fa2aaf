#include "cli/colored.hpp"

#include <gtest/gtest.h>

#include "support/ansi.hpp"
#include "support/hostile.hpp"

using namespace vesk::cli;
using vesk::test::show;

// Error lines are built from server bodies and printed through these: the
// colour goes around the cleaned text, line breaks and tabs stay.
TEST(Colored, PaintCleansTheTextItStyles) {
    auto got = colored::paint(colored::red, fmt::format("Failed: {}\n\tmore", vesk::test::HOSTILE));
    EXPECT_EQ(vesk::test::hostile_sequence_in(got), std::nullopt) << show(got);
    EXPECT_TRUE(got.starts_with("\x1b[31mFailed: " + std::string(vesk::test::HOSTILE_SHOWN) + "\n\tmore")) << show(got);
    EXPECT_TRUE(got.ends_with("\x1b[0m"));
}
