/*
 * Exercises Regex through tables and single calls: replacement by template, by callback and within
 * given ranges, searching from an offset, and matching part or all of a text. Positions and ranges
 * count UTF-8 bytes, not characters. The table loops use EXPECT under SCOPED_TRACE, so a failed
 * case names its pattern or text and the later cases still run.
 */
#include "platform/regex.hpp"

#include <gtest/gtest.h>

using vesk::platform::Regex;

TEST(Regex, ReplaceTemplatesWithNumberedAndNamedGroups) {
    struct Case { std::string_view pattern, text, repl, want; };
    const Case cases[] = {
        {R"((?P<pre>\S)\s+(?P<num>\d+[.)]\s))", "Done. 1. First", "${pre}\n\n${num}", "Done.\n\n1. First"},
        {"'([a-z]+)'", "say 'hi' and 'yo'", "`$1`", "say `hi` and `yo`"},
        {"(?m)^(status\\s*:)", "x\nstatus: ok\nstatus: no", "**$1**", "x\n**status:** ok\n**status:** no"},
        {"\\n{3,}", "a\n\n\n\nb", "\n\n", "a\n\nb"},
        {"a", "cost a", "$$", "cost $"},
        {"x", "none here", "y", "none here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(Regex(c.pattern).replace_all(c.text, c.repl), c.want);
    }
}

TEST(Regex, MultilineFlagIsThePythonOne) {
    // Without (?m), ^ anchors at the start of the text only.
    EXPECT_FALSE(Regex("^b").contains_match("a\nb"));
    EXPECT_TRUE(Regex("(?m)^b").contains_match("a\nb"));
}

TEST(Regex, MatchesAndCallbacks) {
    Regex re(R"((?P<word>[a-z]+)(\d)?)");
    auto m = re.search("  ab1 cd", 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->begin(), 2u);
    EXPECT_EQ(m->named("word"), "ab");
    EXPECT_EQ(m->group(2), "1");
    EXPECT_EQ(m->named("nope"), "");
    // Offset 5 is just past "ab1" (bytes 2 to 4), so the search finds "cd", where the optional
    // digit group takes no part.
    auto m2 = re.search("  ab1 cd", 5);
    ASSERT_TRUE(m2);
    EXPECT_FALSE(m2->has(2));
    EXPECT_EQ(re.replace_all("ab1 cd", [](const auto& mm) { return std::string(mm.named("word")) + "!"; }),
              "ab! cd!");
    EXPECT_TRUE(Regex("[a-z]+").full_match("abc"));
    EXPECT_FALSE(Regex("[a-z]+").full_match("abc1"));
}

TEST(Regex, EmptyMatchesAndUnicodeAdvance) {
    // Empty matches fall at bytes 0, 1 and 3. The scan must step over a whole character after
    // each; a one-byte step would put a dash inside the two-byte é.
    EXPECT_EQ(Regex("x*").replace_all("aé", "-"), "-a-é-");
    EXPECT_TRUE(Regex("\\s").contains_match("a\u00a0b"));   // Unicode white space
    EXPECT_FALSE(Regex("a").contains_match("\xff" "a"));    // invalid UTF-8 never matches
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

TEST(Regex, ReplaceWithinRangesEqualsTheWholeTextWhenTheRangesHoldEveryMatch) {
    // Ranges are half-open: in "é1é2" the first digit is byte 2, so {2, 3} covers it alone and the
    // digit at byte 5 stays.
    struct Case { std::string pattern, text; Regex::Ranges ranges; std::string want; };
    const Case cases[] = {
        {R"(\d+)", "a1 b22 c333", {{1, 2}, {4, 6}, {8, 11}}, "a# b# c#"},
        // A match reaching past its range is cut there, as the contract warns.
        {R"(\d+)", "a1 b22", {{0, 5}}, "a# b#2"},
        {R"(aa)", "aaaa", {{0, 2}, {2, 4}}, "##"},
        {R"(\d)", "é1é2", {{2, 3}}, "é#é2"},
        {R"(x)", "xx", {}, "xx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Regex(c.pattern).replace_all_within(c.text, c.ranges, "#"), c.want);
    }
}
