// The shared rules of the server-tool commands: flags, values, display.
#include "cli/server_tool_args.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cli/tokenize.hpp"

using namespace vesk::cli::agent_ops;

// Rows of two kinds share this table: those with an empty error must parse and are checked for
// positional and pairs, the others must be refused with exactly that text.
TEST(FlagArgs, PositionalPairsAndRefusals) {
    using Pairs = std::vector<FlagPair>;
    // On refused rows positional and pairs stay empty and are not compared.
    struct Case { std::string_view text; std::string positional; Pairs pairs; std::string_view error; };
    const Case cases[] = {
        {"", "", {}, ""},
        {"id --anonymous", "id", {{"anonymous", "true"}}, ""},
        {"id --name a --name b", "id", {{"name", "a"}, {"name", "b"}}, ""},  // repeats kept, in order
        {"id --limit -5", "id", {{"limit", "-5"}}, ""},                      // one dash is no flag
        {"id extra --name x", "id", {{"name", "x"}}, ""},                    // a stray word is skipped
        {"--name x id", "", {{"name", "x"}}, ""},                            // no positional: id is stray
        {"id --max-cost $ 2", "id", {{"max-cost", "$"}}, ""},
        {"id\u3000--name\u00a0x", "id", {{"name", "x"}}, ""},  // Unicode white space separates
        {R"(id --prompt "two words" --cron '0 0 * * * *')", "id", {{"prompt", "two words"}, {"cron", "0 0 * * * *"}}, ""},
        {R"("my agent" --name "x)", "", {}, vesk::cli::tokenize::UNBALANCED_QUOTES},  // never a guessed value
        {"id --limit", "", {}, "flag --limit is missing its value (use `--limit <value>`); it is not a recognized boolean flag"},
        {"id --name --model x", "", {}, "flag --name is missing its value (use `--name <value>`); it is not a recognized boolean flag"},
        {"id --", "", {}, "flag -- is missing its value (use `-- <value>`); it is not a recognized boolean flag"},
        // The flag is named, never the value typed with it.
        {R"(id --secret="SECRET X")", "", {}, "flag --secret is missing its value (use `--secret <value>`); it is not a recognized boolean flag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_flag_args(c.text);
        // The assertion ends the test when a bad line parses after all, because error() is only
        // meaningful on a failed result.
        if (!c.error.empty()) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.error);
            // A refused line has no parsed value to read, so the checks below are skipped and the
            // loop goes on with the next row.
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->positional, c.positional);
        EXPECT_EQ(got->pairs, c.pairs);
    }
}

// The three parsers differ in what they forgive. On/off ignores case and outer blanks, a count
// takes a leading plus but no blank, exponent or suffix, and a dollar amount takes blanks, dollar
// signs, a sign and an exponent.
TEST(ValueRules, OnOffCountsAndDollars) {
    struct OnOff { std::string_view text; std::optional<bool> want; };
    // An unknown word such as "enable" gives no value rather than false, so a caller can tell a
    // typo from "off".
    for (auto [text, want] : {OnOff{" YES ", true}, OnOff{"On", true}, OnOff{"1", true}, OnOff{"n", false},
                              OnOff{"False", false}, OnOff{"enable", std::nullopt}, OnOff{"", std::nullopt}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_onoff(text), want);
    }

    struct Count { std::string_view text; std::optional<uint64_t> want; };
    // 18446744073709551615 is the largest uint64_t; one more must be refused, not wrapped round to
    // 0.
    for (auto [text, want] : {Count{"+1000", 1000}, Count{"18446744073709551615", UINT64_MAX},
                              Count{"18446744073709551616", std::nullopt}, Count{"-5", std::nullopt},
                              Count{"1e3", std::nullopt}, Count{"10k", std::nullopt}, Count{"+", std::nullopt},
                              Count{"", std::nullopt}, Count{" 5", std::nullopt}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_count(text), want);
    }

    struct Dollars { std::string_view text; std::optional<double> want; };
    // "1,5" has to fail as a whole: reading up to the comma would turn it into 1 dollar. The minus
    // in "$-3" is kept, so negative amounts get through this parser.
    for (auto [text, want] : {Dollars{"$$2.50", 2.5}, Dollars{"$-3", -3.0}, Dollars{"+1000", 1000.0},
                              Dollars{"1e3", 1000.0}, Dollars{" $ 0.5 ", 0.5}, Dollars{"1,5", std::nullopt},
                              Dollars{"$", std::nullopt}, Dollars{"", std::nullopt}, Dollars{"ten", std::nullopt}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_dollars(text), want);
    }
    // Not finite: read, but sent as null.
    ASSERT_TRUE(parse_dollars("inf"));
    // JSON has no number for infinity.
    EXPECT_TRUE(dollars_json(*parse_dollars("inf")).is_null());
}

TEST(ValueRules, FlagTableRefusesWithTheFlagAsTyped) {
    // A rule holds the flag names it accepts, the key written to the body and the way its value is
    // read. Names in one rule are aliases that write the same key.
    const FlagRule rules[] = {
        {{"max-tokens", "max-tokens-per-day"}, "max_tokens_per_day", ValueRule::Count},
        {{"max-cost"}, "max_cost_usd_per_day", ValueRule::Dollars},
        {{"enabled"}, "enabled", ValueRule::OnOff},
        {{"desc", "description"}, "description", ValueRule::Text},
    };
    // Starting from a body that already holds agent_id shows that the flags are added to it and
    // leave it in place.
    auto apply = [&](std::vector<FlagPair> pairs) { return apply_flags(Json{{"agent_id", "a"}}, pairs, rules); };
    // desc writes "x" and its alias description then overwrites it with "y", so the later flag
    // wins. color matches no rule and is dropped without an error, and "$2.50" arrives as the
    // number 2.5.
    EXPECT_EQ(*apply({{"desc", "x"}, {"description", "y"}, {"color", "red"}, {"max-cost", "$2.50"}}),
              (Json{{"agent_id", "a"}, {"description", "y"}, {"max_cost_usd_per_day", 2.5}}));
    // The message names the alias that was typed, not the first name in the rule or the body key
    // max_tokens_per_day.
    EXPECT_EQ(apply({{"max-tokens-per-day", "10k"}}).error(), "--max-tokens-per-day must be an integer, got '10k'");
    EXPECT_EQ(apply({{"max-cost", "1,5"}}).error(), "--max-cost must be a dollar amount, got '1,5'");
    EXPECT_EQ(apply({{"enabled", "maybe"}}).error(), "--enabled must be on|off, got 'maybe'");
}

TEST(ResultValues, TypedValuesCountsAndCosts) {
    // A string value comes back bare, without JSON quotes; other values come back as their JSON
    // text.
    EXPECT_EQ(unwrap_str(Json{{"type", "String"}, {"value", "abc"}}), "abc");
    EXPECT_EQ(unwrap_str(Json{{"type", "Integer"}, {"value", 5}}), "5");
    // With no "value" key there is nothing to unwrap, so the whole object is shown.
    EXPECT_EQ(unwrap_str(Json{{"type", "x"}}), R"({"type":"x"})");
    EXPECT_EQ(unwrap_str(Json{{"value", Json::array({"a"})}}), R"(["a"])");
    EXPECT_EQ(unwrap_str(nullptr), "null");
    EXPECT_EQ(unwrap_typed_value(Json{{"value", Json{{"value", 1}}}}), (Json{{"value", 1}}));  // one level only

    // 999 and 1000 sit on either side of the first comma.
    for (auto [n, text] : {std::pair<uint64_t, std::string_view>{0, "0"}, {999, "999"}, {1000, "1,000"},
                           {1234567, "1,234,567"}, {UINT64_MAX, "18,446,744,073,709,551,615"}})
        EXPECT_EQ(format_token_count(n), text);

    // Below one dollar six decimals are shown, from one dollar on two. At two places 0.001234
    // would read as $0.00.
    EXPECT_EQ(format_cost_micros(999999), "$0.999999");
    EXPECT_EQ(format_cost_micros(1000000), "$1.00");
    EXPECT_EQ(format_cost(12.345), "$12.35");
    EXPECT_EQ(format_cost(0.001234), "$0.001234");
    // A fraction, a negative number, a string and null are not counts; count_of turns them into 0,
    // which prints with six decimals.
    for (auto bad : {Json(1.5), Json(-3), Json("7"), Json()}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(format_cost_micros(count_of(Json{{"cost_usd_micros", bad}}, "cost_usd_micros")), "$0.000000");
    }
}

// cut_bytes takes a limit and a shorter length to keep once the limit is passed. Twelve "é" make
// 24 bytes, over the limit of 22; keeping 21 would split a character, so it backs up to byte 20
// and keeps ten.
TEST(Display, CutsNeverSplitACharacter) {
    EXPECT_EQ(cut_bytes(std::string(22, 'a'), 22, 21), std::string(22, 'a'));
    // 21 letters and the ellipsis fill 22 columns, although the ellipsis itself takes three bytes
    // in UTF-8.
    EXPECT_EQ(cut_bytes(std::string(23, 'a'), 22, 21), std::string(21, 'a') + "\u2026");
    // "é" is two bytes: a cut after byte 21 would fall inside the eleventh.
    EXPECT_EQ(cut_bytes(text_of(Json{{"n", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}}, "n"), 22, 21),
              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026");
    // The escape byte is removed, which leaves "[2J" as ordinary text, and the newline becomes a
    // space so the value stays on one line.
    EXPECT_EQ(text_of(Json{{"n", "a\x1b[2Jb\nc"}}, "n"), "a[2Jb c");  // server text cannot steer the terminal
}
