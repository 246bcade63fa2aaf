/*
 * Checks how a typed prefix of an id becomes the whole id, first in the matching functions alone
 * and then through the shell's commands. The early tests hand candidate lists to the functions and
 * compare the id or the refusal. The later one runs a typed line in a child process on a
 * pseudo-terminal, against a server with canned answers. The parent answers the question if there
 * is one, waits for the end marker, and then compares the requests the server recorded.
 */
#include "cli/ids.hpp"

#include <gtest/gtest.h>

#include "agents.hpp"
#include "cli/repl.hpp"
#include "session_fixture.hpp"

using namespace vesk;
namespace ids = vesk::cli::ids;
using test::Answer;

TEST(MatchId, TheWholeIdOrTheOnlyOneItBegins) {
    const std::vector<ids::Candidate> keys = {
        {"key-seed-1", "ci"}, {"key-seed-10", "deploy"}, {"key-seed-2", ""}, {"key-x\x1b[2Jz", "odd"}};
    struct Case {
        std::string_view typed;
        ids::Match want;
    };
    // The flag in a Refusal is true when several ids match and false when none does. A match comes
    // back byte for byte, so key-x returns its escape sequence intact, while messages drop control
    // bytes: key-seed-1 plus an escape byte matches nothing, yet is quoted without that byte. An
    // empty string is refused as if it began no id. An empty description, as for key-seed-2, is
    // listed without parentheses.
    const Case cases[] = {
        {"key-seed-2", "key-seed-2"},
        {"key-seed-1", "key-seed-1"},  // whole, though it begins key-seed-10 too
        {"key-x", "key-x\x1b[2Jz"},
        {"key-seed", std::unexpected(ids::Refusal{true, "'key-seed' begins 3 key ids: key-seed-1 (ci), key-seed-10 "
                                                        "(deploy), key-seed-2; type more of it"})},
        {"key-seed-1\x1b", std::unexpected(ids::Refusal{false, "no key id begins with 'key-seed-1'"})},
        {"KEY-SEED-2", std::unexpected(ids::Refusal{false, "no key id begins with 'KEY-SEED-2'"})},  // case counts
        {"", std::unexpected(ids::Refusal{false, "no key id begins with ''"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ids::match_id(c.typed, keys, ids::KEY), c.want);
    }
}

TEST(MatchId, AnAmbiguousIdListsAFewMatchesLongEnoughToTellApart) {
    std::vector<ids::Candidate> chats;
    // Seven ids, a to g, overrun the list of five, so the text ends with "and 2 more". They share
    // their first twelve characters, 2c2cde79-5af, so the listed form runs to the thirteenth,
    // where they first differ.
    for (char c = 'a'; c <= 'g'; ++c)
        chats.push_back({fmt::format("2c2cde79-5af{}-0000", c), fmt::format("a long title for chat {}", c)});
    auto refused = ids::match_id("2c", chats, ids::CHAT);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "'2c' begins 7 chat ids: 2c2cde79-5afa (a long title for chat a), 2c2cde79-5afb (a long title for "
              "chat b), 2c2cde79-5afc (a long title for chat c), 2c2cde79-5afd (a long title for chat d), "
              "2c2cde79-5afe (a long title for chat e) and 2 more; type more of it");
    // The same id twice in a list is one item.
    const std::vector<ids::Candidate> twice = {{"goal-1", "a"}, {"goal-1", "a"}};
    EXPECT_EQ(ids::match_id("goal", twice, ids::GOAL), "goal-1");
}

TEST(MatchId, OnlyAWholeUuidIsTakenWithoutAList) {
    EXPECT_TRUE(ids::is_whole_uuid("2c2cde79-5af2-4e11-a000-0000000000aA"));
    EXPECT_FALSE(ids::is_whole_uuid("2c2cde79-5af2-4e11-a000-0000000000a"));   // one digit short
    EXPECT_FALSE(ids::is_whole_uuid("2c2cde79-5af2-4e11-a000-0000000000ag"));  // not hexadecimal
    // Still 36 characters long, but a 0 stands where the first hyphen belongs.
    EXPECT_FALSE(ids::is_whole_uuid("2c2cde7905af2-4e11-a000-0000000000aa"));
    // Counts the calls to fetch, which shows whether a list was read at all: a whole UUID must
    // leave it at 0, and a prefix then raises it to 1.
    int fetched = 0;
    auto fetch = [&] {
        ++fetched;
        return std::vector<ids::Candidate>{{"2c2cde79-5af2-4e11-a000-0000000000aa", ""}};
    };
    EXPECT_EQ(ids::resolve_id("9f9f9f9f-0000-4000-a000-000000000000", ids::CHAT, fetch),
              "9f9f9f9f-0000-4000-a000-000000000000");  // the server decides
    EXPECT_EQ(fetched, 0);
    EXPECT_EQ(ids::resolve_id("2c2c", ids::CHAT, fetch), "2c2cde79-5af2-4e11-a000-0000000000aa");
    EXPECT_EQ(fetched, 1);
}

// --- Typed into the line mode -----------------------------------------------------------------

namespace {

constexpr std::string_view HELLO = "2c2cde79-5af2-4e11-a000-0000000000aa";

struct TypedLines : test::SessionFixture {
    TypedLines() {
        // Two chats share the beginning 2c2c and part at the fifth character, which allows both an
        // ambiguous prefix and one that settles on HELLO. The third is the chat that type() makes
        // current, so merges go into it.
        server.on("GET", "/chats", Answer::json(200, Json{{"chats", {
            {{"chat_id", HELLO}, {"title", "hello there"}},
            {{"chat_id", "2c2c1111-0000-4000-a000-0000000000bb"}, {"title", "Plans"}},
            {{"chat_id", "c1-target-chat"}, {"title", "Target"}}}}}.dump()));
        server.on("POST", "/chats/merge", Answer::json(200, R"({"message_count":3})"));
        server.on("GET", "/tasks", Answer::json(200, R"({"tasks":[{"id":"task-17","name":"nightly"},
            {"id":"task-18","name":"weekly"}]})"));
        server.on("DELETE", "/tasks/task-17", Answer::json(200, "{}"));
        server.on("GET", "/goals", Answer::json(200, R"({"goals":[{"id":"goal-12","title":"Ship it"}]})"));
        server.on("PUT", "/goals/goal-12/approve", Answer::json(200, R"({"goal":{"id":"goal-12","title":"Ship it",
            "description":"","status":"Completed","steps":[],"created_at":"","updated_at":""}})"));
        Json agents = Json::array();
        for (auto [id, name] : {std::pair{"agent-1", "a"}, std::pair{"agent-2", "b"}}) {
            auto profile = AgentProfile::make_new(name, "m", "p");
            profile.id = id;
            agents.push_back(Json::parse(rec::write(profile).dump()));
        }
        server.on("GET", "/agents", Answer::json(200, Json{{"agents", agents}}.dump()));
    }

    // Types the line into the shell of a child on a terminal, the target
    // chat current.
    std::unique_ptr<test::Pty> type(std::string line) const {
        return test::Pty::spawn([this, line] {
            cli::repl::Shell shell;
            shell.agent = make_agent();
            shell.agent->set_chat("c1-target-chat");
            cli::repl::dispatch(shell, line, true);
            // Printed after dispatch has returned, so the command's own output comes before the
            // marker. Once the parent has seen it, a check that some text is missing means
            // something.
            std::printf("<<END>>\n");
            std::fflush(stdout);
            return 0;
        }, 110, 30);
    }
};

}  // namespace

// A short id on screen works wherever a command takes an id; one that begins
// several items or none is refused before the command's question, and
// nothing is changed.
TEST(TypedIds, AShortIdIsTakenAndAnUnknownOneRefusedBeforeTheQuestion) {
    // The fields steer the loop below: an empty asked means that no question may appear and
    // nothing is typed, and an empty changed means that the server may see nothing but GETs. The
    // two are independent: /goals approve asks nothing and still sends its PUT.
    struct Case {
        const char* why;
        std::string line;
        std::string_view asked;    // the question, or empty when refused
        std::string_view shown;    // after "y", or the refusal
        std::string_view changed;  // the request the yes sends ("" when none is allowed)
        std::string_view sent;     // its body, when it has one
        bool listed = true;        // the chat list was read
    };
    const Case cases[] = {
        {"a whole UUID needs no list", fmt::format("/merge {}", HELLO), "Merge chat 2c2cde79-5af into c1-target-ch",
         "(Chronological, 3 messages)", "POST /chats/merge", HELLO, false},
        {"the short id /branch printed", "/merge 2c2cde79-5af", "Merge chat 2c2cde79-5af into c1-target-ch",
         "(Chronological, 3 messages)", "POST /chats/merge", HELLO},
        {"an ambiguous prefix lists its matches", "/merge 2c2c", "",
         "'2c2c' begins 2 chat ids: 2c2cde79 (hello there), 2c2c1111 (Plans); type more of it", "", ""},
        {"an unknown id, in the command's own words", "/merge 2c2cx", "",
         "Merge failed: no chat id begins with '2c2cx'", "", ""},
        {"a task id that begins two", "/task delete task-1", "", "'task-1' begins 2 task ids", "", ""},
        {"a task by its whole id, which begins no other", "/task delete task-17", "Delete this task?",
         "Task deleted.", "DELETE /tasks/task-17", ""},
        {"a task that is not there", "/task delete nope", "", "Error deleting task: no task id begins with 'nope'",
         "", ""},
        {"a goal's prefix, for a command that asks nothing", "/goals approve goal", "", "Goal approved",
         "PUT /goals/goal-12/approve", ""},
        {"an ambiguous agent is refused before the delete menu", "/agent delete agent", "",
         "'agent' begins 2 agent ids: agent-1 (a), agent-2 (b); type more of it", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new fixture for each row keeps the requests of one row out of the next one's
        // comparison.
        TypedLines f;
        auto pty = f.type(c.line);
        if (!c.asked.empty()) {
            ASSERT_TRUE(pty->wait_for(c.asked)) << test::plain_output(*pty);
            // The answer is typed once the whole question is on screen; \r is what the Enter key
            // sends.
            ASSERT_TRUE(pty->wait_for("(y/N)"));
            pty->type("y\r");
        }
        ASSERT_TRUE(pty->wait_for(c.shown)) << test::plain_output(*pty);
        ASSERT_TRUE(pty->wait_for("<<END>>"));
        EXPECT_EQ(pty->wait_exit(), 0);
        if (c.asked.empty()) {
            EXPECT_EQ(pty->output().find("(y/N)"), std::string::npos);
            EXPECT_EQ(pty->output().find("Delete agent"), std::string::npos);  // the agent's menu
        }

        std::vector<std::string> changes;
        // Reading a list changes nothing, so GETs are left out. The whole list is compared, so a
        // second or unexpected change fails just as a missing one does.
        for (const auto& r : f.server.requests())
            if (r.method != "GET") changes.push_back(r.method + " " + r.path);
        EXPECT_EQ(changes, c.changed.empty() ? std::vector<std::string>{} : std::vector{std::string(c.changed)});
        if (!c.sent.empty()) {
            auto merge = f.find_request("POST", "/chats/merge");
            ASSERT_TRUE(merge);
            // The body must carry the full id even when a prefix was typed: 2c2cde79-5af goes out
            // as HELLO.
            EXPECT_EQ(Json::parse(merge->body)["source_chat_ids"], Json::array({c.sent}));
        }
        // Rows for other commands leave listed at its default, and it isn't checked for them.
        if (c.line.starts_with("/merge")) {
            EXPECT_EQ(f.find_request("GET", "/chats").has_value(), c.listed);
        }
    }
}
