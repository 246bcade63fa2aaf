/*
 * Checks the chat commands from argument parsing and row formatting up to whole command runs
 * against a scripted HTTP server. The pure helpers run over small tables, while the commands run
 * on a session fixture whose server holds canned answers and records the requests it gets. A
 * command is judged by its exact terminal output, the requests it sent, the agent's chat and
 * title, and the saved chat state. Commands that ask a question run in a child on a
 * pseudo-terminal, where the test waits for a prompt before typing. Answers must be registered
 * before the command that needs them.
 */
#include "cli/chats.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "cli/state.hpp"
#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
namespace chats = vesk::cli::chats;
using test::Answer;
using test::stdout_of;

namespace {

// Numbers start at 1 and odd ones are from the user, so the count equals the index of the last
// message. With n = 7 the list runs from m1 (user) to m7 (user).
Json messages_json(size_t n) {
    Json list = Json::array();
    for (size_t i = 1; i <= n; ++i)
        list.push_back({{"id", fmt::format("m{}", i)}, {"role", i % 2 ? "user" : "assistant"},
                        {"content", fmt::format("message {}", i)}});
    return Json{{"messages", list}};
}

}  // namespace

TEST(ChatBranchIndex, OnlyPositiveWholeNumbersWithin64Bits) {
    struct Case {
        std::string_view arg;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {
        {"7", 7},
        {"+3", 3},
        {"0", std::nullopt},   // no message before the first
        {"-2", std::nullopt},
        {"2x", std::nullopt},
        {"+", std::nullopt},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // one past the range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(chats::parse_branch_index(c.arg), c.want);
    }
}

// Splitting looks at single blanks and does not merge runs of them. "src  Summarized" therefore
// yields "src", an empty field and "Summarized", and the empty second field becomes the strategy.
// The default Chronological applies only when there is no second field at all.
TEST(ChatMergeArgs, SplitAtEverySingleBlank) {
    struct Case {
        std::string_view args;
        std::string source, strategy;
    };
    const Case cases[] = {
        {"src", "src", "Chronological"},
        {"src Summarized extra", "src", "Summarized"},  // later words are ignored
        {"src  Summarized", "src", ""},                 // two blanks: an empty strategy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto parsed = chats::parse_merge_args(c.args);
        EXPECT_EQ(parsed.source, c.source);
        EXPECT_EQ(parsed.strategy, c.strategy);
    }
    // Parsing does not judge the strategy, so this separate check has to turn down the empty one
    // that two blanks produce.
    EXPECT_TRUE(chats::is_merge_strategy("LatestOnly"));
    EXPECT_FALSE(chats::is_merge_strategy("summarized"));  // case matters
    EXPECT_FALSE(chats::is_merge_strategy(""));
}

TEST(ChatPicker, RowsShowPlaceholdersForWhatIsMissing) {
    // The 16-character id is cut to its first 12 in the row, and the provider is not shown. In the
    // bare chat a missing title, model and count become "(untitled)", "?" and 0.
    api::ChatInfo full{"0123456789abcdef", "Plans", "openai", "gpt-4o", 3, std::nullopt};
    api::ChatInfo bare{"c1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(chats::chat_row(full, true), "0123456789ab  Plans  (gpt-4o, 3 msgs)  ← active");
    EXPECT_EQ(chats::chat_row(bare, false), "c1  (untitled)  (?, 0 msgs)");
}

TEST(ChatPreview, RowsColouredByRoleAndCutAt200Characters) {
    // No messages means no text at all, not a header and footer with nothing between them.
    EXPECT_EQ(chats::preview_text({}), "");
    // The lengths sit on both sides of the limit: 200 characters stay whole, 201 become 200 plus
    // "...". Of the three token totals only 12 gets a label; the negative and the fractional one
    // are left out without an error.
    std::vector<Json> messages = {
        {{"role", "user"}, {"content", std::string(200, 'u')}, {"token_usage", {{"total_tokens", 12}}}},
        {{"role", "assistant"}, {"content", std::string(201, 'a')}, {"token_usage", {{"total_tokens", -3}}}},
        {{"role", "tool"}, {"content", "ok\x1b[2J"}, {"token_usage", {{"total_tokens", 1.5}}}},
    };
    EXPECT_EQ(chats::preview_text(messages),
              "\x1b[2m--- recent messages ---\x1b[0m\n"
              "\x1b[36muser:\x1b[0m \x1b[2m[12 tok]\x1b[0m " + std::string(200, 'u') + "\n"
              "\x1b[32massistant:\x1b[0m " + std::string(200, 'a') + "...\n"
              "\x1b[2mtool:\x1b[0m ok[2J\n"  // the escape character is gone
              "\x1b[2m--- end ---\x1b[0m\n\n");
}

TEST(ChatBranch, BranchesTheWholeChatThenSwitchesBack) {
    test::SessionFixture f;
    f.server.on("GET", "/chats/c1/messages", Answer::json(200, messages_json(7).dump()));
    f.server.on("GET", "/chats/empty/messages", Answer::json(200, R"({"messages":[]})"));
    f.server.on("POST", "/chats/branch", Answer::json(200, R"({"chat_id":"b-0123456789abcdef"})"));
    f.server.on("GET", "/chats/c1",
                Answer::json(200, R"({"chat_id":"c1","title":"Plans","llm_provider":"prov","llm_model":"mod"})"));
    auto& agent = *f.agent;

    // The empty chat is asked for its messages, but no branch request follows, as the request list
    // further down confirms.
    agent.set_chat("empty");
    EXPECT_EQ(stdout_of([&] { chats::cmd_branch(agent, {}); }),
              "\x1b[31mChat has no messages to branch from.\x1b[0m\n");
    agent.set_chat("c1");
    agent.set_chat_title("Plans");
    EXPECT_EQ(stdout_of([&] { chats::cmd_branch(agent, "2x"); }),
              "\x1b[31mUsage: /branch [message_index]\x1b[0m\n\x1b[2m  /branch      Branch at last message\n"
              "  /branch 5    Branch after message 5\x1b[0m\n");
    // Still only the request from the empty chat: the bad index "2x" is refused before anything is
    // sent.
    ASSERT_EQ(f.request_lines(), (std::vector<std::string>{"GET /chats/empty/messages"}));

    // Without an index the command fetches the messages and branches at their count, so seven
    // messages give branch point 7.
    EXPECT_EQ(stdout_of([&] { chats::cmd_branch(agent, {}); }),
              "Branched at message 7: \x1b[33mb-0123456789\x1b[0m (from \x1b[2mc1\x1b[0m)\n");
    // Taken now because the branch call is the newest request; the switch below adds more.
    auto branch = f.server.requests().back();
    EXPECT_EQ(Json::parse(branch.body), (Json{{"parent_chat_id", "c1"}, {"branch_point_idx", 7}}));
    EXPECT_EQ(agent.chat_id(), "b-0123456789abcdef");
    // The parent's title "Plans" must not carry over to the branch, neither in the agent nor in
    // the saved state.
    EXPECT_FALSE(agent.chat_title());
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"b-0123456789abcdef", std::nullopt}));

    // Switching back also restores the title and takes over the chat's model. The preview starts
    // at message 3, since the five newest of seven are 3 to 7, and 3 is odd and so from the user.
    auto shown = stdout_of([&] { chats::cmd_switch_chat(agent, "c1"); });
    EXPECT_TRUE(shown.starts_with("Switched to chat \x1b[33mc1\x1b[0m - Plans\n\x1b[2m  model: mod | provider: prov\x1b[0m\n"
                                  "\x1b[2m--- recent messages ---\x1b[0m\n\x1b[36muser:\x1b[0m message 3\n"))
        << shown;  // the five newest of seven
    EXPECT_EQ(agent.chat_id(), "c1");
    EXPECT_EQ(agent.chat_title(), "Plans");
    EXPECT_EQ(agent.config().llm_model, "mod");
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"c1", "Plans"}));

    // No answer is registered for "gone". Finding the text at position 0 makes this a prefix test,
    // leaving the rest of the error open. The failed switch must leave c1 current.
    EXPECT_EQ(stdout_of([&] { chats::cmd_switch_chat(agent, "gone"); }).rfind("\x1b[31mChat not found: ", 0), 0u);
    EXPECT_EQ(agent.chat_id(), "c1");
}

TEST(ChatNew, FromAnotherChatKeepsItsSettingsEvenWhenCreatingFails) {
    test::SessionFixture f;
    f.server.on("GET", "/chats/src-chat-1",
                Answer::json(200, R"({"chat_id":"src-chat-1","llm_provider":"anthropic","llm_model":"claude"})"));
    f.server.on("POST", "/chats", Answer::json(500, R"({"error":"full"})"));
    auto& agent = *f.agent;
    EXPECT_EQ(stdout_of([&] { chats::cmd_new_from(agent, "src-chat-1"); }),
              "\x1b[31mFailed to create chat: agent error: 500 Internal Server Error: full\x1b[0m\n");
    // The source's model is applied before the new chat is requested, so it stays in place
    // although creation failed and there is still no current chat.
    EXPECT_EQ(agent.config().llm_model, "claude");
    EXPECT_FALSE(agent.chat_id());

    // Registering the same route again replaces the 500 answer, so the second run succeeds. The
    // old title is set first to show that a new chat clears it.
    f.server.on("POST", "/chats", Answer::json(200, R"({"chat_id":"fresh-chat-0001"})"));
    agent.set_chat_title("old");
    // Two cuts are in play: the new id is shortened to 12 characters, the source id to 8.
    EXPECT_EQ(stdout_of([&] { chats::cmd_new_from(agent, "src-chat-1"); }),
              "New chat \x1b[33mfresh-chat-0\x1b[0m (from src-chat) - model: claude, provider: anthropic\n");
    EXPECT_FALSE(agent.chat_title());
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"fresh-chat-0001", std::nullopt}));
}

TEST(ChatCompact, PrintsTheServersAnswer) {
    // Expected after every outcome below, including failure and the case with no chat.
    const std::string tip = "\n\x1b[2mTip: \x1b[0m\x1b[33m/new\x1b[0m\x1b[2m starts a fresh session with empty context.\x1b[0m\n";
    struct Case {
        const char* why;
        Answer answer;
        std::string shown;
    };
    const Case cases[] = {
        {"folded", Answer::json(200, R"({"folded":6,"kept_recent":4,"summary_chars":120,"already_compact":false})"),
         "\x1b[32m\nCompacted.\x1b[0m Folded \x1b[33m6\x1b[0m older message(s) into a 120 char summary; kept "
         "\x1b[33m4\x1b[0m recent verbatim.\n\x1b[2mOlder turns are now summarized in-context; future turns replay "
         "less history.\x1b[0m\n"},
        {"nothing to fold", Answer::json(200, R"({"folded":0,"kept_recent":3,"summary_chars":0,"already_compact":true})"),
         "\x1b[32mAlready compact\x1b[0m — 3 message(s) fit within the keep-recent window; nothing to fold.\n"},
        {"refused", Answer::json(500, R"({"error":"busy"})"),
         "\x1b[31mCompaction failed:\x1b[0m agent error: 500 Internal Server Error: busy\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh fixture per case keeps the request list separate, so at(0) is this case's own
        // request.
        test::SessionFixture f;
        f.server.on("POST", "/chats/c1/compact", c.answer);
        f.agent->set_chat("c1");
        EXPECT_EQ(stdout_of([&] { chats::cmd_compact(*f.agent); }),
                  "\x1b[2mCompacting history…\x1b[0m\n" + c.shown + tip);
        EXPECT_EQ(f.server.requests().at(0).body, "{}");
    }

    // With no current chat the command prints the token usage instead, here 10 in, 5 out and 15
    // total, and contacts no server.
    test::SessionFixture f;
    f.agent->accumulate_usage({10, 5, 15});
    EXPECT_EQ(stdout_of([&] { chats::cmd_compact(*f.agent); }),
              "\x1b[2mSession tokens:\x1b[0m 10 in / 5 out / 15 total\n"
              "\x1b[2mNo active chat session to compact — send a message first, or use \x1b[0m\x1b[33m/new\x1b[0m"
              "\x1b[2m.\x1b[0m\n" + tip);
    EXPECT_TRUE(f.server.requests().empty());
}

// --- Questions on a terminal ----------------------------------------------------------

namespace {

// Runs a chat command in a child on a terminal against the fixture's server,
// then prints the session's chat and title.
std::unique_ptr<test::Pty> spawn_command(const test::SessionFixture& f, std::function<void(CliAgent&)> command) {
    // The child builds its own agent, so its changes never reach the fixture's agent. The test
    // learns the final chat and title only from the marker line, where "none" stands for a missing
    // value. The fixture's server must stay up until the child has exited.
    return test::Pty::spawn([&f, command] {
        auto agent = f.make_agent();
        agent->client().set_token("tok");
        agent->set_chat("c1-target-chat");
        command(*agent);
        std::printf("<<%s|%s>>\n", agent->chat_id().value_or("none").c_str(),
                    agent->chat_title().value_or("none").c_str());
        // Pushes the marker out before the child ends, so it doesn't depend on how the child's
        // exit treats buffered output.
        std::fflush(stdout);
        return 0;
    }, 100, 30);
}

}  // namespace

TEST(ChatMerge, AsksFirstWithNoAsTheDefault) {
    test::SessionFixture f;
    f.server.on("POST", "/chats/merge", Answer::json(200, R"({"message_count":9})"));
    {
        auto pty = spawn_command(f, [](CliAgent& a) { chats::cmd_merge(a, "src-0123456789abc"); });
        ASSERT_TRUE(pty->wait_for("Merge chat src-01234567 into c1-target-ch (Chronological)?"));
        ASSERT_TRUE(pty->wait_for("(y/N)"));
        // Enter alone takes the default, which is no.
        pty->type("\r");
        EXPECT_TRUE(pty->wait_for("\x1b[2mCancelled.\x1b[0m"));
        EXPECT_EQ(pty->wait_exit(), 0);
        // Checked after the child has exited, so no late merge request can slip past.
        EXPECT_TRUE(f.server.requests().empty());
    }
    auto pty = spawn_command(f, [](CliAgent& a) { chats::cmd_merge(a, "src-0123456789abc"); });
    ASSERT_TRUE(pty->wait_for("(y/N)"));
    pty->type("y\r");
    EXPECT_TRUE(pty->wait_for(
        "Merged \x1b[2msrc-01234567\x1b[0m into \x1b[33mc1-target-ch\x1b[0m (Chronological, 9 messages)"));
    EXPECT_TRUE(pty->wait_for("<<c1-target-chat|none>>"));  // the target stays current
    EXPECT_EQ(pty->wait_exit(), 0);
    // The cancelled run sent nothing, so the confirmed one accounts for the single request. Its
    // body carries the full ids, although the prompt shows them cut to 12 characters.
    ASSERT_EQ(f.server.requests().size(), 1u);
    EXPECT_EQ(Json::parse(f.server.requests()[0].body),
              (Json{{"source_chat_ids", {"src-0123456789abc"}}, {"target_chat_id", "c1-target-chat"},
                    {"strategy", "Chronological"}}));
}

TEST(ChatDelete, AFailedReplacementLeavesNoCurrentChat) {
    test::SessionFixture f;
    f.server.on("DELETE", "/chats/c1-target-chat", Answer::json(200, "{}"));
    f.server.on("POST", "/chats", Answer::json(503, R"({"error":"down"})"));
    // Saved beforehand so that the empty state at the end proves the command cleared it, rather
    // than that nothing was ever stored.
    cli::save_chat_state({"c1-target-chat", "Old"});
    auto pty = spawn_command(f, [](CliAgent& a) { chats::cmd_delete_chat(a); });
    ASSERT_TRUE(pty->wait_for("Delete chat \"c1-targe\"?"));
    pty->type("y\r");
    EXPECT_TRUE(pty->wait_for("\x1b[32mChat deleted.\x1b[0m"));
    EXPECT_TRUE(pty->wait_for("\x1b[31mError creating new chat: "));
    EXPECT_TRUE(pty->wait_for("<<none|none>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(cli::load_chat_state(), cli::ChatState{});
    // The order matters: the old chat is deleted first, and only then is a replacement requested.
    // When that fails there is no chat to go back to.
    EXPECT_EQ(f.request_lines(), (std::vector<std::string>{"DELETE /chats/c1-target-chat", "POST /chats"}));
}

TEST(ChatPicker, PreselectsTheCurrentChatAndSwitches) {
    test::SessionFixture f;
    // The current chat is placed second, so one step up reaches the other only if the picker
    // starts on the current row.
    f.server.on("GET", "/chats", Answer::json(200, R"({"chats":[
        {"chat_id":"other-chat-0001","title":"Other","llm_model":"m","message_count":2},
        {"chat_id":"c1-target-chat","title":"Mine","llm_model":"m","message_count":4}]})"));
    auto pty = spawn_command(f, [](CliAgent& a) { chats::cmd_chats_interactive(a, nullptr); });
    ASSERT_TRUE(pty->wait_for("Select a chat (type to search)"));
    // Waiting for this entry too gives the menu time to be drawn before the output is searched for
    // the chat's row.
    ASSERT_TRUE(pty->wait_for("Cancel"));
    EXPECT_NE(pty->output().find("c1-target-ch  Mine  (m, 4 msgs)  ← active"), std::string::npos);
    pty->type("\x1b[A\r");  // from the current chat up to the other one
    EXPECT_TRUE(pty->wait_for("Switched to chat \x1b[33mother-chat-0\x1b[0m - Other"));
    EXPECT_TRUE(pty->wait_for("<<other-chat-0001|Other>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"other-chat-0001", "Other"}));
}
