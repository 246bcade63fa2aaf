/*
 * Runs chat, model, log, usage and export commands of the full-screen view against a loopback
 * server and checks what the user would see and what the server was asked. A typical test sets up
 * the agent's chat or configuration, registers answers, runs a typed line and reads back the
 * events that CommandRun kept. Those events pile up across runs, so a test that runs several lines
 * in one session clears them first or looks at the last one. Other checks call parse,
 * confirm_question or log_body directly.
 */
#include "cli/tui/commands.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/help.hpp"
#include "cli/repl.hpp"
#include "cli/tui/help.hpp"
#include "cli/tui/mod.hpp"
#include "cli_agent.hpp"
#include "cli/tui/command_run.hpp"
#include "support/temp_dir.hpp"
#include "turn_capture.hpp"

namespace vesk::cli::tui::commands {
namespace {

using namespace std::chrono_literals;

using test_support::CommandRun;

TEST(Commands, StatusReportsTheSession) {
    CommandRun r;
    // Sixteen characters, so the expected 01234567 shows that the status cuts the id to its first
    // 8.
    r.agent->set_chat("0123456789abcdef");
    r.run("/status");
    ASSERT_EQ(r.lines().size(), 1u);
    auto cfg = r.agent->config();
    // Provider, model and transport are read from the session, so the test does not depend on its
    // defaults.
    EXPECT_EQ(r.lines()[0],
              fmt::format("Status\n  agent:      —\n  provider:   {}\n  model:      {}\n  transport:  {}\n"
                          "  connection: disconnected\n  collections: (none)\n  chat:       01234567",
                          cfg.llm_provider, cfg.llm_model, r.agent->active_transport()));
}

TEST(Commands, LogLinesByCountAndWord) {
    test::TempDir dir;
    test::write_text(dir / "vesk.log", "one Error\ntwo\nthree error\nfour ERROR\nfive\n");
    test::ScopedEnv log("LOG_FILE", (dir / "vesk.log").string());
    struct Case {
        std::string arg;
        std::string want;
    };
    // The word filters first, ignoring case, and the count then keeps the last matches. "2 error"
    // finds lines one, three and four and keeps three and four; taking the last two lines first
    // would have left only "four ERROR".
    const Case cases[] = {
        {"", "one Error\ntwo\nthree error\nfour ERROR\nfive"},
        {"2 error", "three error\nfour ERROR"},
        {"Error", "one Error\nthree error\nfour ERROR"},
        {"error 1", "one Error\nthree error\nfour ERROR"},  // a count after the word is ignored
        {"2", "four ERROR\nfive"},
        {"nothing", "(no matching log lines)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(log_body(c.arg), c.want);
    }
    test::ScopedEnv missing("LOG_FILE", (dir / "none.log").string());
    EXPECT_TRUE(log_body("").starts_with("Could not read "));
}

// /usage counts every turn and averages only the times the server sent.
TEST(Commands, UsageCountsTurnsAndShowsOnlyTheServersTime) {
    CommandRun r;
    auto usage = [&] {
        r.events.clear();
        r.run("/usage");
        return r.lines().empty() ? std::string() : r.lines().back();
    };
    r.agent->record_turn(TokenUsage{10, 5, 15}, std::nullopt);
    EXPECT_EQ(usage(), "Session usage — prompt 10, completion 5, total 15 tokens · 1 turns, time not reported");
    // A turn with no token counts leaves the total at 15 but still counts as a turn. Its time is
    // averaged over the one timed turn, 1500 / 1, and not over both, which would give 750.
    r.agent->record_turn(std::nullopt, 1500);
    EXPECT_EQ(usage(), "Session usage — prompt 10, completion 5, total 15 tokens · 2 turns, avg 1500ms over the 1 timed");
    // When no turn lacks a time, the "over the 1 timed" note is dropped.
    CommandRun timed;
    timed.agent->record_turn(std::nullopt, 900);
    timed.run("/usage");
    ASSERT_FALSE(timed.lines().empty());
    EXPECT_EQ(timed.lines().back(), "Session usage — prompt 0, completion 0, total 0 tokens · 1 turns, avg 900ms");
}

TEST(Commands, ExportKeepsTheFileNameInTheWorkingDirectory) {
    CommandRun r;
    test::TempDir dir;
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the first ASSERT, which could leave the test early and let later tests run in a deleted
    // directory.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Asked of the system after the change, because a temporary path that goes through a symbolic
    // link may be spelled differently from dir.
    auto whole = (std::filesystem::current_path() / "tovra-chat-xy.json").string();
    // The id "x y" is percent-encoded in the request, while the file name drops the space.
    r.server.on("GET", "/chats/x%20y/messages", test::Answer::json(200, R"({"messages":[]})"));
    r.server.on("GET", "/chats", test::Answer::json(200, R"({"chats":[]})"));
    r.run("/chat export x y");
    std::filesystem::current_path(cwd);
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_EQ(r.lines()[0], "Chat exported to " + whole);
    EXPECT_TRUE(std::filesystem::exists(dir / "tovra-chat-xy.json"));
}

TEST(Commands, UndoRemovesTheLastExchange) {
    CommandRun r;
    r.agent->set_chat("c1");
    r.server.on("GET", "/chats/c1/messages",
                test::Answer::json(200, R"({"messages":[{"id":"m1","role":"user","content":"a"},)"
                                        R"({"id":"m2","role":"user","content":"q"},)"
                                        R"({"id":"m3","role":"assistant","content":"r"}]})"));
    r.server.on("DELETE", "/chats/c1/messages/m3", test::Answer::json(200, "{}"));
    r.server.on("DELETE", "/chats/c1/messages/m2", test::Answer::json(200, "{}"));
    r.run("/undo");
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Undone — 2 message(s) removed."}));
    std::vector<std::string> deletes;
    // Requests are numbered from 1, and the reading of the history is among them, so the loop
    // looks at up to four and keeps the deletes in order. A number that never arrives costs up to
    // one second.
    for (size_t n = 1; n <= 4; ++n)
        if (auto q = r.server.wait_for_request(n, 1s); q && q->method == "DELETE") deletes.push_back(q->path);
    // Newest first: the reply m3 goes before its question m2, and m1 is left.
    EXPECT_EQ(deletes, (std::vector<std::string>{"/chats/c1/messages/m3", "/chats/c1/messages/m2"}));
}

TEST(Commands, ChatCommandsRefuseWhatTheyCannotDo) {
    struct Case {
        std::string line;
        std::string want;
    };
    const Case cases[] = {
        {"/merge other", "No active chat to merge into."},
        {"/branch", "No active chat to branch from."},
        {"/undo", "No active chat."},
        {"/compact", "No active chat to compact."},
        {"/expand", "No tool calls captured yet."},
        {"/hepl", "Unknown command. Type /help for available commands."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CommandRun r;
        r.run(c.line);
        EXPECT_EQ(r.lines(), (std::vector<std::string>{c.want}));
    }
    CommandRun r;
    r.agent->set_chat("c1");
    // Strategy names are matched with their case, so this one is refused although Chronological
    // exists.
    r.run("/merge other chronological");
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Invalid strategy 'chronological'. Use: Chronological, "
                                                          "Summarized, LatestOnly, Interleaved."}));
    r.events.clear();
    r.run("/branch x");
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Usage: /branch [message_index]"}));
}

// A merge asks first, as in the line mode, unless the command would refuse
// it anyway; merge and branch report below the reloaded conversation, where
// their line stays.
TEST(Commands, MergeAsksFirstAndChatChangesReportBelowTheHistory) {
    CommandRun r;
    EXPECT_EQ(confirm_question(parse("/merge c-2"), *r.agent), std::nullopt);  // no current chat
    r.agent->set_chat("c-1");
    EXPECT_EQ(confirm_question(parse("/merge c-2"), *r.agent), "Merge chat c-2 into c-1 (Chronological)?");
    EXPECT_EQ(confirm_question(parse("/merge c-2  Summarized "), *r.agent), "Merge chat c-2 into c-1 (Summarized)?");
    // Lower case is not a strategy name, so running this would be refused and there is nothing to
    // ask.
    EXPECT_EQ(confirm_question(parse("/merge c-2 summarized"), *r.agent), std::nullopt);

    r.server.on("POST", "/chats/merge", test::Answer::json(200, R"({"chat_id":"c-1","message_count":3})"));
    r.server.on("POST", "/chats/branch", test::Answer::json(200, R"({"chat_id":"c-3"})"));
    auto history = test::Answer::json(200, R"({"messages":[{"role":"user","content":"q"}]})");
    // Both chats need a history: the merge reloads c-1, and the branch moves on to c-3.
    r.server.on("GET", "/chats/c-1/messages", history);
    r.server.on("GET", "/chats/c-3/messages", history);
    for (std::string line : {"/merge c-2", "/branch 1"}) {
        SCOPED_TRACE(line);
        r.events.clear();
        r.run(line);
        // Exactly two events in this order: the first replaces the conversation, so a message sent
        // before it would not stay on the screen.
        ASSERT_EQ(r.events.size(), 2u) << fmt::format("{}", fmt::join(r.lines(), "\n"));
        EXPECT_TRUE(std::holds_alternative<UiEvent::ReplaceMessages>(r.events[0].value));
        auto* said = std::get_if<UiEvent::System>(&r.events[1].value);
        ASSERT_TRUE(said);
        EXPECT_TRUE(said->text.starts_with(line == "/merge c-2" ? "Merged chat into current" : "Branched to new chat"))
            << said->text;
    }
}

// The pickers start on what the session uses now, not on the first row.
TEST(Commands, PickersStartOnTheCurrentChoice) {
    CommandRun r;
    auto cfg = r.agent->config();
    cfg.llm_provider = "anthropic";
    cfg.llm_model = "claude-b";
    r.agent->set_config(cfg);
    // claude-b is second in the list, so a picker that simply began on the first row would fail.
    r.server.on("GET", "/models", test::Answer::json(200, R"({"provider":"anthropic","models":["claude-a","claude-b"]})"));
    for (auto [line, want] : {std::pair{"/model", "claude-b"}, std::pair{"/provider", "anthropic"}}) {
        SCOPED_TRACE(line);
        r.events.clear();
        r.run(line);
        auto* open = r.last<UiEvent::OpenSelection>();
        ASSERT_TRUE(open);
        ASSERT_TRUE(open->selection.selected());
        EXPECT_EQ(open->selection.selected()->value, want);
    }
}

// "A new chat was started." holds: /status names it, and the old
// conversation leaves the screen.
TEST(Commands, AModelChangeOpensTheNewChatItAnnounces) {
    CommandRun r;
    r.agent->set_chat("old-chat-0123");
    r.server.on("PATCH", "/config", test::Answer::json(200, "{}"));
    r.server.on("POST", "/chats", test::Answer::json(200, R"({"chat_id":"new-chat-4567"})"));
    r.run("/model other-model");
    EXPECT_EQ(r.lines(), std::vector<std::string>{"Model set to other-model. A new chat was started."});
    auto* shown = r.last<UiEvent::ReplaceMessages>();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->messages.empty());
    r.run("/status");
    // These are the first 8 characters of new-chat-4567; the old chat would show old-chat.
    EXPECT_TRUE(r.lines().back().ends_with("chat:       new-chat")) << r.lines().back();
}

TEST(Commands, AFailedModelChangeLeavesTheProfileAlone) {
    CommandRun r;
    r.server.on("PATCH", "/config", test::Answer::json(500, R"({"error":"boom"})"));
    r.run("/model other-model");
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_TRUE(r.lines()[0].starts_with("Failed to set model: ")) << r.lines()[0];
    // A change the server refused must not reach the disk: no config.toml may appear in the
    // session's home.
    EXPECT_FALSE(std::filesystem::exists(r.home / "config.toml"));
}

// Every command word either help lists is one the view runs or the line
// mode answers (the view hands those over), so neither says it is unknown.
TEST(Commands, EveryCommandTheHelpListsIsKnownToAView) {
    const std::regex colours("\x1b\\[[0-9;]*m");
    // Group 2 is the command word. The lookahead also bars letters, otherwise "/api/x" would
    // backtrack and match as "/ap".
    const std::regex word("(^|[ (])(/[a-z][a-z-]*)(?![a-z/-])");  // not a path such as /api/...
    std::string listed = std::regex_replace(cli::help::help_text(80), colours, "");
    for (const auto& row : tui::help::rows()) listed += fmt::format("\n{} {}", row.form, row.text);
    std::set<std::string> words;
    for (auto it = std::sregex_iterator(listed.begin(), listed.end(), word); it != std::sregex_iterator(); ++it)
        words.insert((*it)[2]);
    // Without this floor, a pattern that matched nothing would let the loop below pass unchecked.
    EXPECT_GT(words.size(), 60u);  // both texts were read
    for (const auto& w : words) {
        auto c = parse(w);
        EXPECT_TRUE((c.kind != CommandKind::Unknown && handles(c.kind)) || repl::knows(w)) << w;
    }
}

}  // namespace
}  // namespace vesk::cli::tui::commands
