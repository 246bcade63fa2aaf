/*
 * Tests the .env reader in two stages: parse turns text into variables or rejects it as a whole,
 * and load finds the nearest file and puts its values into the environment. The load tests change
 * the working directory and real environment variables, both shared by the whole process, so their
 * order of steps matters.
 */
#include "platform/dotenv.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vesk::platform::dotenv {
namespace {

TEST(DotenvParse, ValueForms) {
    // In D the file holds a backslash and an "n", which double quotes turn into a line break; in C
    // the same pair stays as it is. A "#" inside quotes belongs to the value.
    auto vars = parse("# comment\n\nA=plain\nexport B = two words # note\nC='a \\n #b' # note\nD=\"x\\ny\"\nE=\nA=second\n");
    ASSERT_TRUE(vars);
    EXPECT_EQ((*vars)["A"], "plain");  // the first assignment wins
    EXPECT_EQ((*vars)["B"], "two words");
    EXPECT_EQ((*vars)["C"], "a \\n #b");  // single quotes keep everything
    EXPECT_EQ((*vars)["D"], "x\ny");
    EXPECT_EQ((*vars)["E"], "");
}

TEST(DotenvParse, MalformedFileGivesNothing) {
    // In turn: no equals sign, text after a closing quote, a name starting with a digit, an open
    // quote, a space inside a name.
    for (auto text : {"NOEQUALS\n", "A='x' y\n", "1A=x\n", "A=\"open\n", "A B=c\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text));
    }
}

TEST(DotenvLoad, NearestParentAndNeverOverrides) {
    test::TempDir dir;
    auto sub = dir / "a" / "b";
    std::filesystem::create_directories(sub);
    test::write_text(dir / ".env", "VESK_DOTENV_T1=file\nVESK_DOTENV_T2=file\n");
    EXPECT_EQ(find_from(sub), dir / ".env");

    test::ScopedEnv keep("VESK_DOTENV_T1", "env");
    // Has to be unset before load, since a variable that already exists keeps its value, as T1
    // shows.
    test::ScopedEnv unset("VESK_DOTENV_T2", std::nullopt);
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(sub);
    load();
    // Put back before the checks, so that a failing one cannot leave later tests in this
    // directory.
    std::filesystem::current_path(old);
    EXPECT_STREQ(std::getenv("VESK_DOTENV_T1"), "env");
    EXPECT_STREQ(std::getenv("VESK_DOTENV_T2"), "file");
}

// A setting that must come from the process itself is never taken from the
// file, and the caller learns that the file tried.
TEST(DotenvLoad, NamesKeptToTheEnvironmentAreRefused) {
    test::TempDir dir;
    test::write_text(dir / ".env", "VESK_DOTENV_T3=0\nVESK_DOTENV_T4=file\n");
    test::ScopedEnv refused("VESK_DOTENV_T3", std::nullopt);
    test::ScopedEnv taken("VESK_DOTENV_T4", std::nullopt);
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    constexpr std::string_view ONLY[] = {"VESK_DOTENV_T3"};
    auto loaded = load(ONLY);
    std::filesystem::current_path(old);
    EXPECT_EQ(loaded.file, dir / ".env");
    // The refusal is per name: T4 from the same file is still set.
    EXPECT_EQ(loaded.refused, std::vector<std::string>{"VESK_DOTENV_T3"});
    EXPECT_EQ(std::getenv("VESK_DOTENV_T3"), nullptr);
    EXPECT_STREQ(std::getenv("VESK_DOTENV_T4"), "file");
}

}  // namespace
}  // namespace vesk::platform::dotenv
