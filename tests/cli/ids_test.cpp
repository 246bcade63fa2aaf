#include "cli/ids.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace vesk;
namespace ids = vesk::cli::ids;

TEST(MatchId, TheWholeIdOrTheOnlyOneItBegins) {
    const std::vector<ids::Candidate> keys = {
        {"key-seed-1", "ci"}, {"key-seed-10", "deploy"}, {"key-seed-2", ""}, {"key-x\x1b[2Jz", "odd"}};
    struct Case {
        std::string_view typed;
        ids::Match want;
    };
    auto found = [&](size_t i) -> ids::Match { return keys[i]; };
    const Case cases[] = {
        {"key-seed-2", found(2)},
        {"key-seed-1", found(0)},  // whole, though it begins key-seed-10 too
        {"key-x", found(3)},
        {"key-seed", std::unexpected(ids::Refusal{true, "'key-seed' begins 3 key ids: key-seed-1 (ci), key-seed-10 "
                                                        "(deploy), key-seed-2; type more of it"})},
        {"key-seed-1\x1b", std::unexpected(ids::Refusal{false, "No key id begins with 'key-seed-1'."})},
        {"KEY-SEED-2", std::unexpected(ids::Refusal{false, "No key id begins with 'KEY-SEED-2'."})},  // case counts
        {"ci", std::unexpected(ids::Refusal{false, "No key id begins with 'ci'."})},  // a label is no name
        {"", std::unexpected(ids::Refusal{false, "No key id begins with ''."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ids::match_id(c.typed, keys, ids::KEY), c.want);
    }
}

// Where the lists show names, a name is taken once no id begins with the
// text: whole before begun.
TEST(MatchId, ANameNamesTheItemWhereNoIdBeginsSo) {
    const std::vector<ids::Candidate> tasks = {
        {"task-17", "nightly"}, {"task-18", "nightly-report"}, {"task-19", "weekly"}, {"nightly-x", "other"},
        {"", "built-in"}};
    struct Case {
        const char* why;
        std::string_view typed;
        ids::Match want;
    };
    const Case cases[] = {
        {"an id first", "nightly", tasks[3]},
        {"a whole name, though it begins another", "nightly-report", tasks[1]},
        {"a name begun", "wee", tasks[2]},
        {"an item without id, by its name", "built", tasks[4]},
        {"names begun by several", "nightly-r", tasks[1]},
        {"an ambiguous beginning lists the ids to type", "t",
         std::unexpected(ids::Refusal{true, "'t' begins 3 task ids: task-17 (nightly), task-18 (nightly-report), "
                                            "task-19 (weekly); type more of it"})},
        {"nothing", "monthly", std::unexpected(ids::Refusal{false, "No task id or name begins with 'monthly'."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ids::match_id(c.typed, tasks, ids::TASK), c.want);
    }
    const std::vector<ids::Candidate> twins = {{"task-1", "nightly"}, {"task-2", "nightly"}};
    auto refused = ids::match_id("night", twins, ids::TASK);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "'night' begins 2 task names: nightly (task-1), nightly (task-2); type more of it");
}

TEST(MatchId, AnAmbiguousIdListsAFewMatchesLongEnoughToTellApart) {
    std::vector<ids::Candidate> chats;
    for (char c = 'a'; c <= 'g'; ++c)
        chats.push_back({fmt::format("2c2cde79-5af{}-0000", c), fmt::format("a long title for chat {}", c)});
    auto refused = ids::match_id("2c", chats, ids::CHAT);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "'2c' begins 7 chat ids: 2c2cde79-5afa (a long title for chat a), 2c2cde79-5afb (a long title for "
              "chat b), 2c2cde79-5afc (a long title for chat c), 2c2cde79-5afd (a long title for chat d), "
              "2c2cde79-5afe (a long title for chat e) and 2 more; type more of it");
    // The same item twice in a list is one item.
    const std::vector<ids::Candidate> twice = {{"goal-1", "a"}, {"goal-1", "a"}};
    EXPECT_EQ(ids::match_id("goal", twice, ids::GOAL), twice[0]);
}

TEST(MatchId, OnlyAWholeUuidIsTakenWithoutAList) {
    EXPECT_TRUE(ids::is_whole_uuid("2c2cde79-5af2-4e11-a000-0000000000aA"));
    EXPECT_FALSE(ids::is_whole_uuid("2c2cde79-5af2-4e11-a000-0000000000a"));   // one digit short
    EXPECT_FALSE(ids::is_whole_uuid("2c2cde79-5af2-4e11-a000-0000000000ag"));  // not hexadecimal
    EXPECT_FALSE(ids::is_whole_uuid("2c2cde7905af2-4e11-a000-0000000000aa"));
}

// The words of an argument that are looked up: quotes go, a flag stays the
// command's, a word with one dash is an id like any other.
TEST(IdWord, QuotesAreRemovedAndFlagsLeftAlone) {
    struct Case {
        std::string_view arg;
        size_t nth;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"2c2c Summarized", 1, "2c2c"},
        {"'00' Summarized", 1, "00"},
        {"\"task 1\"", 1, "task 1"},
        {"-5", 1, "-5"},
        {"--limit 5", 1, std::nullopt},
        {"ev-1 writer --timeout 5", 2, "writer"},
        {"ev-1", 2, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        auto word = ids::id_word(c.arg, c.nth);
        EXPECT_EQ(word ? std::optional(word->word) : std::nullopt, c.want);
    }
}
