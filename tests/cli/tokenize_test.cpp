// The shared argument splitter and flag classifier.
#include "cli/tokenize.hpp"

#include <gtest/gtest.h>

using namespace vesk::cli::tokenize;
using Words = std::vector<std::string>;

TEST(TokenizeQuoted, SplitsAtWhiteSpaceAndHonoursQuotes) {
    struct Case { std::string_view text; Words want; };
    const Case cases[] = {
        {"", {}},
        {"  a \t b  ", {"a", "b"}},
        {"a\nb\u00a0c\u3000d\u2003e", {"a", "b", "c", "d", "e"}},  // any Unicode white space separates
        {"--prompt \"two\u2003words\" x", {"--prompt", "two\u2003words", "x"}},  // ... outside quotes
        {R"(--name "two words" x)", {"--name", "two words", "x"}},
        {R"('{"k": "v"}')", {R"({"k": "v"})"}},              // double quotes inside single ones stay
        {R"("it's")", {"it's"}},
        {R"({"k":"v"})", {"{k:v}"}},                          // unquoted JSON loses its quotes
        {R"(a"b c"d)", {"ab cd"}},                            // quotes join onto the word around them
        {R"('{"a":"b\"c"}')", {R"({"a":"b\"c"})"}},          // escaped quote kept with its backslash
        {R"("a\"b" c)", {R"(a\"b)", "c"}},                   // ... and does not close the quotes
        {R"("a\\" b)", {R"(a\\)", "b"}},
        {R"(a\ b)", {R"(a\)", "b"}},                         // outside quotes a backslash is ordinary
        {R"(x "" '' y)", {"x", "y"}},                         // empty quotes make no word
        {R"("unterminated rest)", {"unterminated rest"}},
        {R"('open \)", {R"(open \)"}},                       // a final backslash stays
        {"\xff \"\\\xff\"", {"\xff", "\\\xff"}},                // bytes that are no UTF-8 pass through as typed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokenize_quoted(c.text), c.want);
    }
}

TEST(TokenizeQuoted, AQuoteLeftOpenRefusesTheWholeLine) {
    struct Case { std::string_view text; std::optional<Words> want; };
    const Case cases[] = {
        {R"(--secret p4ss"word)", std::nullopt},                      // would lose its quote
        {"--secret it's-a-secret", std::nullopt},
        {"--desc it's --tz UTC", std::nullopt},                         // would swallow the flag after it
        {R"("a\" b)", std::nullopt},                                  // an escaped quote does not close
        {R"(--secret ab"c d"e --x 'it"s')", Words{"--secret", "abc de", "--x", R"(it"s)"}},
        {R"(--params-json '{"days":30}')", Words{"--params-json", R"({"days":30})"}},
        {"", Words{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokenize_checked(c.text), c.want);
    }
}

TEST(TokenizeQuoted, EachWordKnowsWhereItWasTyped) {
    // Quotes belong to the word they open or close; blanks to none.
    const std::string_view text = R"(  a "b c"d 'e\'f' "")";
    auto spans = tokenize_spans(text);
    ASSERT_EQ(spans.size(), 3u);
    Words typed;
    for (const auto& s : spans) typed.emplace_back(text.substr(s.begin, s.end - s.begin));
    EXPECT_EQ(typed, (Words{"a", R"("b c"d)", R"('e\'f')"}));
    EXPECT_EQ(spans[1].word, "b cd");
    EXPECT_EQ(spans[2].word, R"(e\'f)");
}

TEST(SplitFirstWord, CutsAtUnicodeWhiteSpace) {
    struct Case { std::string_view text, word, rest; };
    const Case cases[] = {
        {"scan /repo --x 1", "scan", "/repo --x 1"},
        {"list", "list", ""},
        {"get\u00a0\u2003 name ", "get", "name "},  // no-break and em spaces separate too
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto [word, rest] = split_first_word(c.text);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(ParseFlagWords, PositionalsFlagsSwitchesAndTakenWords) {
    auto a = parse_flag_words({"file.sql", "--create", "--format", "sql", "-v", "--format", "prisma", "--last"});
    EXPECT_EQ(a.positionals, (Words{"file.sql", "-v"}));
    EXPECT_EQ(a.flag("--format"), "prisma");  // a repeat keeps the last
    EXPECT_TRUE(a.has_switch("--create"));    // followed by a flag word
    EXPECT_TRUE(a.has_switch("--last"));      // the last word
    EXPECT_FALSE(a.flag("--create"));

    // A word after a switch-looking flag becomes its value, not a positional.
    auto b = parse_flag_words({"--dry-run", "name"});
    EXPECT_EQ(b.flag("--dry-run"), "name");
    EXPECT_TRUE(b.positionals.empty());

    // "--" ends the flags; a taken word swallows whatever follows, even "--x".
    auto c = parse_flag_words({"--var", "--x=1", "--var", "k=v", "a", "--", "--not-a-flag", "--var"}, {"--var"});
    EXPECT_EQ(c.taken, (std::vector<std::pair<std::string, std::string>>{{"--var", "--x=1"}, {"--var", "k=v"}}));
    EXPECT_EQ(c.positionals, (Words{"a", "--not-a-flag", "--var"}));
    EXPECT_EQ(c.last_taken("--var"), "k=v");

    auto d = parse_flag_words({"x", "--params"}, {"--params"});  // a final taken word is dropped
    EXPECT_TRUE(d.taken.empty());
    EXPECT_EQ(d.positionals, Words{"x"});
}
