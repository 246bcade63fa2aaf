#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "cli/repl.hpp"
#include "cli/tui/drawn.hpp"
#include "cli/tui/event.hpp"
#include "cli/tui/mod.hpp"
#include "support/agent_session.hpp"

namespace vesk::cli::tui {
namespace {

using platform::term::char_key;
using platform::term::KeyCode;
using platform::term::KeyEvent;
namespace mods = platform::term::mods;
using namespace std::chrono_literals;

KeyEvent ctrl_c() { return char_key('c', mods::CONTROL); }

// A key that arrived at `at`.
event::Input key_at(KeyEvent k, std::chrono::steady_clock::time_point at) {
    return {event::Input::Kind::Key, k, {}, at};
}

std::vector<KeyEvent> typed(std::string_view s) {
    std::vector<KeyEvent> out;
    for (char c : s) out.push_back(c == '\r' ? platform::term::key(KeyCode::Enter) : char_key(static_cast<char32_t>(c)));
    return out;
}

// The loop on a session against the loopback server, driven step by step:
// when a step's condition holds on a drawn frame, its action runs and its
// keys are typed. After the last step the key stream ends, which ends the
// loop unless it quit by itself.
struct LoopRun : test::AgentSession {
    App app{"agent"};
    event::LoopInput input;

    struct Step {
        std::function<bool(const App&)> when;
        std::vector<KeyEvent> keys;
        std::function<void()> act = {};
    };

    LoopRun() {
        auto [tx, rx] = platform::channel<UiEvent>(UI_EVENT_CAPACITY);
        input.events = std::move(rx);
        input.sender = std::move(tx);
    }

    // False when a step's condition did not come true in time.
    bool run(std::vector<Step> steps) {
        size_t next = 0;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        event::run_loop(app, agent, input, [&](const App& a) {
            if (std::chrono::steady_clock::now() > deadline) input.keys.end();
            if (next < steps.size() && steps[next].when(a)) {
                if (steps[next].act) steps[next].act();
                for (const auto& k : steps[next].keys) input.keys.push(k);
                if (++next == steps.size()) input.keys.end();
            }
        });
        return next == steps.size();
    }
};

auto always = [](const App&) { return true; };
auto has_message = [](Role role, std::string prefix) {
    return [role, prefix](const App& a) {
        for (const auto& m : a.messages)
            if (m.role == role && m.text.starts_with(prefix)) return true;
        return false;
    };
};

TEST(EventLoop, SubmittedLinesAndTheHistory) {
    LoopRun r;
    ASSERT_TRUE(r.run({{always, typed("   \r/clear\r/clear\r/x\r/clear\r/retry\r")},
                       {has_message(Role::System, "Nothing to retry yet."), {}}}));
    // Blank lines are not kept; a repeat of the newest entry is kept once.
    EXPECT_EQ(r.app.history, (std::vector<std::string>{"/clear", "/x", "/clear", "/retry"}));
    EXPECT_EQ(r.app.input, "");
}

TEST(EventLoop, EachEntryIsKeptAsEnteredAndARecalledMaskIsNeverSent) {
    LoopRun r;
    std::vector<std::string> outside, kept;
    r.input.outside = [&](const std::string& line) { outside.push_back(line); };
    r.input.remember = [&](const std::string& line) { kept.push_back(line); };
    ASSERT_TRUE(r.run({{always, typed("/webhook update w1 --secret ***\r")},
                       {has_message(Role::System, "That value was masked in the history; type it again."), {}}}));
    EXPECT_TRUE(outside.empty());  // not handed to the line mode either
    EXPECT_EQ(kept, std::vector<std::string>{"/webhook update w1 --secret ***"});
}

TEST(EventLoop, AWordNeitherViewKnowsSaysSo) {
    LoopRun r;
    ASSERT_TRUE(r.run({{always, typed("/Hepl now\r")},
                       {has_message(Role::System, "Unknown command. Type /help for available commands."), {}}}));
}

TEST(EventLoop, CommandsTheViewLacksGoToTheLineMode) {
    LoopRun r;
    std::vector<std::string> outside;
    r.input.outside = [&](const std::string& line) { outside.push_back(line); };
    ASSERT_TRUE(r.run({{always, typed("  /Providers now \r/clear\rhi there\r")},
                       {[](const App& a) { return a.turn_active; }, {}}}));
    // Only the command the view lacks leaves it, trimmed; its own commands
    // and chat messages stay.
    EXPECT_EQ(outside, (std::vector<std::string>{"/Providers now"}));
    EXPECT_EQ(r.app.history.front(), "  /Providers now ");
}

TEST(EventLoop, OnlyLinesTheLineModeKnowsStepAside) {
    LoopRun r;
    std::vector<std::string> outside;
    r.input.outside = [&](const std::string& line) { outside.push_back(line); };
    r.input.outside_knows = [](const std::string& line) {
        return line == "/history" || line.starts_with("/sessions list ") || line.starts_with("/task create ") ||
               line.starts_with("/new from ");
    };
    // A typo is answered in the view; a command the view lacks, or one with
    // words its grammar does not read, goes to the line mode when that knows
    // it; otherwise the view runs what it read. (Both answers come from
    // tasks, in either order.)
    auto typo = has_message(Role::System, "Unknown command. Type /help for available commands.");
    auto status = has_message(Role::System, "Status");
    ASSERT_TRUE(r.run({{always, typed("/hepl\r/history\r/sessions list agent-1\r/task create nightly --action chat:hi\r"
                                      "/new from c1\r/status now\r")},
                       {[&](const App& a) { return typo(a) && status(a); }, {}}}));
    EXPECT_EQ(outside, (std::vector<std::string>{"/history", "/sessions list agent-1",
                                                 "/task create nightly --action chat:hi", "/new from c1"}));
}

// A known command typed without its words is answered by the line mode
// with its usage; the view hands it over instead of calling it unknown.
TEST(EventLoop, BareFormsReachTheLineModeForTheirUsage) {
    struct Case {
        std::string line;
        std::string usage;
    };
    const Case cases[] = {
        {"/title", "Usage: /title <text>"},
        {"/merge", "Usage: /merge <source_chat_id> [strategy]"},
        {"/message", "Usage: /message <message_id>"},
        {"/set", "Usage: /set <key> <value>"},
        {"/attach", "Usage: /attach <path>"},
        {"/run", "Usage: /run <goal_id>"},
    };
    LoopRun r;
    repl::Shell shell{r.agent, nullptr, nullptr};
    std::map<std::string, std::string> printed;
    r.input.outside = [&](const std::string& line) {
        testing::internal::CaptureStdout();
        repl::dispatch(shell, line, true);
        printed[line] = testing::internal::GetCapturedStdout();
    };
    r.input.outside_knows = [](const std::string& line) { return repl::knows(line); };
    std::string typed_lines;
    for (const auto& c : cases) typed_lines += c.line + "\r";
    // Each line is answered once, by either view.
    auto answered = [&](const App& a) {
        return printed.size() + std::ranges::count(a.messages, Role::System, &Message::role) == std::size(cases);
    };
    ASSERT_TRUE(r.run({{always, typed(typed_lines)}, {answered, {}}}));
    for (const auto& m : r.app.messages) ADD_FAILURE() << "answered in the view: " << m.text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(printed[c.line].find(c.usage), std::string::npos) << printed[c.line];
    }
    EXPECT_TRUE(r.server.requests().empty());
}

TEST(EventLoop, TheHeaderFollowsTheSessionsAgent) {
    LoopRun r;
    auto name_is = [](std::string want) { return [want](const App& a) { return a.agent_name == want; }; };
    auto set_agent = [&](std::optional<std::string> name) {
        r.agent->update_config([&](config::Config& c) { c.active_agent_name = name; });
        r.input.sender.send(UiEvent::System{"changed"});
    };
    // Switched to, deleted, switched to again.
    ASSERT_TRUE(r.run({{always, {}, [&] { set_agent("helper"); }},
                       {name_is("helper"), {}, [&] { set_agent(std::nullopt); }},
                       {name_is(std::string(DEFAULT_AGENT_LABEL)), {}, [&] { set_agent("helper"); }},
                       {name_is("helper"), {}}}));
    for (uint16_t w : {40, 80})
        EXPECT_TRUE(test_support::draw_app(r.app, w, 15).text.starts_with(" tovra-vesk · helper\n")) << w;
}

// The tools box shows the calls of the session's chat: a chat switch (also
// one the line mode made), a new chat or an agent switch empties it.
TEST(EventLoop, TheToolsBoxGoesWhenTheChatChanges) {
    LoopRun r;
    r.server.on("POST", "/chats", test::Answer::json(200, R"({"chat_id":"c9"})"));
    auto call = [&] { r.app.tools = {{"file_write", "auto-approved (always this session)", ToolStatus::Ok}}; };
    auto no_tools = [](const App& a) { return a.tools.empty(); };
    auto changed = [&](auto change) {
        return [&r, change] {
            change();
            r.input.sender.send(UiEvent::System{"changed"});
        };
    };
    ASSERT_TRUE(r.run({
        {always, {}, [&] { call(); }},
        {[](const App& a) { return !a.tools.empty(); }, {}, changed([&] { r.agent->set_chat("c2"); })},
        {no_tools, typed("/new\r"), [&] { call(); }},
        {[&](const App& a) { return has_message(Role::System, "New chat started.")(a) && no_tools(a); }, {},
         [&] { call(); }},
        {[](const App& a) { return !a.tools.empty(); }, {},
         changed([&] { r.agent->update_config([](config::Config& c) { c.active_agent_name = "helper"; }); })},
        {no_tools, {}},
    }));
}

TEST(EventLoop, EnterWhileStreamingKeepsTheLine) {
    LoopRun r;
    r.app.begin_turn();
    ASSERT_TRUE(r.run({{always, typed("abc\r")}}));
    EXPECT_EQ(r.app.input, "abc");
    EXPECT_TRUE(r.app.history.empty());
}

TEST(EventLoop, HelpOpensAndQuitEnds) {
    LoopRun r;
    ASSERT_TRUE(r.run({{always, typed("/help\r")},
                       {[](const App& a) { return a.mode == Mode::Overlay && a.overlay->help; },
                        typed("q/quit\r")},
                       {[](const App& a) { return a.quit; }, {}}}));
}

// A double Ctrl-C cancels the turn only; a Ctrl-C a moment later quits.
TEST(EventLoop, CtrlCCancelsTheTurnThenALaterOneQuits) {
    LoopRun r;
    auto feed = r.server.stream("POST", "/chat/stream");
    auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(r.run({
        {always, typed("hello\r")},
        {[](const App& a) { return a.turn_active; }, {},
         [&] { feed->send("event: chunk\ndata: {\"content\":\"Hi\"}\n\n"); }},
        {[](const App& a) { return a.stream == "Hi"; }, {},
         [&] {
             pressed = std::chrono::steady_clock::now();
             r.input.keys.push(key_at(ctrl_c(), pressed));
             r.input.keys.push(key_at(ctrl_c(), pressed + 150ms));
         }},
        {[&](const App& a) { return a.mode == Mode::Normal && !a.quit && !r.input.keys.ready(); }, {},
         [&] { r.input.keys.push(key_at(ctrl_c(), pressed + platform::term::AnswerGate::HOLD)); }},
        {[](const App& a) { return a.quit; }, {}},
    }));
    std::vector<Message> want{{"hello", Role::User}, {"Hi", Role::Assistant}, {"(cancelled)", Role::System}};
    EXPECT_EQ(r.app.messages, want);
}

// Ctrl-C before the answer's head arrives: the view leaves the turn at once,
// the request is aborted, and the next message goes out; whatever the left
// turn still sends is dropped.
TEST(EventLoop, CtrlCEndsATurnWhoseAnswerNeverStarts) {
    LoopRun r;
    r.server.on("POST", "/chat/stream", test::Answer{200, {}, "", "text/event-stream", std::chrono::minutes(10)});
    auto arrived = [&](size_t n) { return [&r, n](const App&) { return r.server.requests().size() >= n; }; };
    ASSERT_TRUE(r.run({
        {always, typed("hello\r")},
        {arrived(1), {ctrl_c()}},
        {[](const App& a) { return a.mode == Mode::Normal; }, typed("again\r")},
        {arrived(2), {},
         [&] {
             UiEvent late = UiEvent::TurnError{"late"};
             late.turn = 1;  // the first turn's tag
             r.input.sender.send(std::move(late));
             r.input.sender.send(UiEvent::System{"marker"});
         }},
        {has_message(Role::System, "marker"), {ctrl_c()}},
        {[](const App& a) { return a.mode == Mode::Normal; }, {}},
    }));
    std::vector<Message> want{{"hello", Role::User},  {"(cancelled)", Role::System}, {"again", Role::User},
                              {"marker", Role::System}, {"(cancelled)", Role::System}};
    EXPECT_EQ(r.app.messages, want);
}

// Keys typed before the confirmation was drawn or in the moment after (which
// each of them draws out, up to a ceiling), and pastes at any time, are
// dropped; the one deliberate key after decides.
TEST(EventLoop, AConfirmationTakesNoKeyTypedAheadOrPasted) {
    LoopRun r;
    r.server.on("POST", "/chat/tool-result", test::Answer::json(200, "{}"));
    auto feed = r.server.stream("POST", "/chat/stream");
    auto paste = [](std::string text) { return event::Input{event::Input::Kind::Paste, {}, std::move(text)}; };
    ASSERT_TRUE(r.run({
        {always, typed("hello\r")},
        {[](const App& a) { return a.turn_active; }, {},
         [&] {
             feed->send("event: confirm_tool\ndata: {\"tool\":\"query_collection\",\"call_id\":\"c1\","
                        "\"chat_id\":\"ch\",\"params\":{}}\n\n");
         }},
        {[](const App& a) { return a.mode == Mode::ToolConfirm; }, typed("please"),
         [&] {
             auto now = std::chrono::steady_clock::now();
             r.input.keys.push(key_at(platform::term::key(KeyCode::Enter), now + 500ms));  // within the moment
             r.input.keys.push(key_at(char_key('a'), now + 1200ms));  // held on: the moment grows to its ceiling
             r.input.keys.push(paste("o\r"));
         }},
        {[](const App& a) { return a.mode == Mode::ToolConfirm && !a.keys_paused(); }, typed("d"),
         [&] { r.input.keys.push(paste("a")); }},
        {[](const App& a) { return !a.pending_confirm; }, {},
         [&] {
             feed->send("event: done\ndata: {}\n\n");
             feed->finish();
         }},
        {[](const App& a) { return a.mode == Mode::Normal; }, {}},
    }));
    nlohmann::json decision;
    for (const auto& req : r.server.requests())
        if (req.path == "/chat/tool-result") decision = nlohmann::json::parse(req.body);
    EXPECT_EQ(decision["approved"], false);
    EXPECT_EQ(r.app.tools.back().detail, "denied");
}

// Esc and Ctrl-C only ever leave a question, so they pass while it holds
// every other key back.
TEST(EventLoop, EscAndCtrlCLeaveAQuestionThatHoldsKeys) {
    for (auto leave : {platform::term::key(KeyCode::Esc), ctrl_c()}) {
        SCOPED_TRACE(leave.code == KeyCode::Esc ? "Esc" : "Ctrl-C");
        LoopRun r;
        r.server.on("GET", "/chats", test::Answer::json(200, R"({"chats":[{"chat_id":"c1"}]})"));
        ASSERT_TRUE(r.run({
            {always, typed("/chat delete c1\r")},
            {[](const App& a) { return a.question && a.question->gate.is_drawn(); }, {},
             [&] {
                 auto now = std::chrono::steady_clock::now();
                 r.input.keys.push(key_at(char_key('y'), now));  // held back
                 r.input.keys.push(key_at(leave, now + 100ms));
             }},
            {[](const App& a) { return !a.pending_action; }, {}},
        }));
        EXPECT_EQ(r.app.mode, Mode::Normal);
        ASSERT_EQ(r.server.requests().size(), 1u);  // the id looked up; nothing deleted
        EXPECT_EQ(r.server.requests()[0].path, "/chats");
    }
}

// A pick list takes Down the moment it is drawn; Enter, typed with it,
// waits for the moment after, so the list stays open.
TEST(EventLoop, APickListMovesAtOnceAndChoosesAfterAMoment) {
    LoopRun r;
    Selection s;
    s.items = {{"gpt-4o", "gpt-4o"}, {"o3", "o3"}};
    ASSERT_TRUE(r.run({
        {always, {}, [&] { r.input.sender.send(UiEvent::OpenSelection{s}); }},
        {[](const App& a) { return a.question && a.question->gate.is_drawn(); },
         {platform::term::key(KeyCode::Down), platform::term::key(KeyCode::Enter)}},
        {[](const App& a) { return a.selection && a.selection->cursor == 1; }, {}},
    }));
    EXPECT_EQ(r.app.mode, Mode::Selection);
}

TEST(EventLoop, DeniedCollectionsAreGrantedAndTheMessageSentAgain) {
    LoopRun r;
    r.server.on("PUT", "/permissions/collection/docs", test::Answer::json(200, "{}"));
    r.server.on("PUT", "/permissions/collection/faq", test::Answer::json(500, R"({"error":"boom"})"));
    auto feed = r.server.stream("POST", "/chat/stream");
    r.app.push_user("question");
    ASSERT_TRUE(r.run({
        {always, {}, [&] { r.input.sender.send(UiEvent::DeniedCollections{{"docs", "faq"}}); }},
        {[](const App& a) { return a.mode == Mode::PendingAction && !a.keys_paused(); }, typed("y\r")},
        {has_message(Role::System, "Failed to grant faq: "), {},
         [&] {
             feed->send("event: chunk\ndata: {\"content\":\"granted\"}\n\n");
             feed->send("event: done\ndata: {}\n\n");
             feed->finish();
         }},
        {has_message(Role::Assistant, "granted"), {}},
    }));
    EXPECT_EQ(r.app.mode, Mode::Normal);
    EXPECT_EQ(r.app.messages[1], (Message{"question", Role::User}));
    std::vector<std::string> paths;
    for (size_t n = 1; n <= 3; ++n) {
        auto req = r.server.wait_for_request(n);
        ASSERT_TRUE(req);
        paths.push_back(req->method + " " + req->path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"PUT /permissions/collection/docs", "PUT /permissions/collection/faq",
                                               "POST /chat/stream"}));
}

TEST(EventLoop, NewChatClearsTheConversation) {
    LoopRun r;
    r.server.on("POST", "/chats", test::Answer::json(200, R"({"chat_id":"c9"})"));
    r.app.push_system("old");
    ASSERT_TRUE(r.run({{always, typed("/new\r")}, {has_message(Role::System, "New chat started."), {}}}));
    EXPECT_EQ(r.app.messages.size(), 1u);
    EXPECT_EQ(r.agent->chat_id(), "c9");
}

TEST(EventLoop, ConfigEditNamesTheSettingOnTheInputLine) {
    LoopRun r;
    r.app.config = ConfigEditor{{{"Max rounds", "max-tool-rounds", "10", ConfigRow::Kind::Text}}, {}, 0};
    r.app.ask(Mode::Config);
    ASSERT_TRUE(r.run({{[](const App& a) { return !a.keys_paused(); }, typed("\r")},
                       {[](const App& a) { return a.mode == Mode::Normal; }, {}}}));
    EXPECT_FALSE(r.app.config);
    EXPECT_EQ(r.app.input, "/config set max-tool-rounds 10");
    EXPECT_EQ(r.app.cursor, r.app.input.size());
}

// --- the history file ------------------------------------------------------------

TEST(InputHistory, SharedWithTheLineModeInItsEscapedForm) {
    test::TempDir dir;
    auto path = dir / "vesk_history";
    EXPECT_TRUE(load_input_history(path).empty());  // no file yet
    persist_new_input_history(path, {"/config set provider x"});
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing worth writing: no file

    test::write_text(path, "#V2\nfirst  \n\n   \nold\\nlines\n");
    persist_new_input_history(path, {"two\nlines", "/config set anthropic-api-key sk-1", "/set openai-api-key sk-2"});
    EXPECT_EQ(test::read_text(path), "#V2\nfirst  \n\n   \nold\\nlines\ntwo\\nlines\n/set openai-api-key ***\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_input_history(path),
              (std::vector<std::string>{"first", "old\nlines", "two\nlines", "/set openai-api-key ***"}));

    test::write_text(path, "plain  \r\nlegacy\\nline\n");  // a file from before the header: lines as they are
    EXPECT_EQ(load_input_history(path), (std::vector<std::string>{"plain", "legacy\\nline"}));
}

}  // namespace
}  // namespace vesk::cli::tui
