// A start on a terminal without --classic opens the full-screen view.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "e2e/fake_start.hpp"
#include "support/screen.hpp"

namespace vesk::test {
namespace {

using nlohmann::json;

std::string scenario() {
    auto route = [](std::string method, std::string path, json body) {
        return json{{"method", std::move(method)}, {"path", std::move(path)}, {"body", std::move(body)}};
    };
    json config = {{"tovra_url", ""}, {"llm_provider", "demo"}, {"llm_model", "demo-model"},
                   {"collections", json::array()}, {"max_tool_rounds", 10}, {"max_context_messages", 50}};
    json routes = json::array({
        route("POST", "/config/sync", json::object()),
        route("GET", "/config", config),
        route("POST", "/chats", {{"chat_id", "chat-1"}}),
        route("POST", "/chat/tool-result", json::object()),
    });
    json stream = json::array({
        {{"event", "chunk"}, {"data", {{"content", "Looking it up. "}}}},
        {{"event", "confirm_tool"},
         {"data", {{"tool", "query_collection"}, {"call_id", "call-1"}, {"chat_id", "chat-1"},
                   {"params", {{"collection", "docs"}}}}}},
        {{"event", "chunk"}, {"data", {{"content", "Found it."}}}},
        {{"event", "done"}, {"data", {{"chat_id", "chat-1"}}}},
    });
    return json{{"routes", routes}, {"stream", stream}}.dump();
}

// The fake on that scenario, with an agent already chosen (no first-run
// wizard) in the client's home.
std::unique_ptr<FakeStart> started() {
    auto start = std::make_unique<FakeStart>(scenario());
    std::filesystem::create_directories(start->dir / "home");
    write_text(start->dir / "home" / "config.toml", "[default]\nactive_agent_name = 'helper'\n");
    return start;
}

// Whether the screen shows `text` within the usual wait.
bool shows(Pty& pty, std::string_view text) {
    return pty.wait_until([&] { return pty.screen().text().find(text) != std::string::npos; });
}

// The view on a terminal of that size, once its agent is ready (the sign-in
// polls after 5 s). None, with what it printed, when it never gets there.
std::unique_ptr<Pty> view_ready(FakeStart& start, int cols, int rows) {
    auto pty = start.spawn({}, cols, rows);
    if (!pty->wait_for("\x1b[?1049h", std::chrono::seconds(30)) || !shows(*pty, "helper is ready.")) {
        ADD_FAILURE() << pty->output();
        return nullptr;
    }
    return pty;
}

TEST(FullScreenEndToEnd, ATerminalStartOpensTheViewAndChats) {
    auto start = started();
    const auto& dir = start->dir;
    auto pty = view_ready(*start, 90, 30);
    ASSERT_TRUE(pty);
    pty->type("hello\r");
    ASSERT_TRUE(shows(*pty, " confirm tool "));
    EXPECT_TRUE(shows(*pty, "Tool: query_collection"));
    // The question takes keys only once it has been on screen for a moment:
    // its own key hint then replaces the pause notice on the bottom row.
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().row(pty->screen().rows() - 1).find("allow once") != std::string::npos; }));
    pty->type("o");
    ASSERT_TRUE(shows(*pty, "Looking it up. Found it."));
    EXPECT_TRUE(shows(*pty, "✓ query_collection  allowed"));
    ASSERT_TRUE(shows(*pty, " /help menu · Enter send"));  // the turn is over: Enter sends again
    pty->type("/history\r");  // not run by the view: the line mode runs it, on the normal screen
    ASSERT_TRUE(pty->wait_for("\x1b[?1049l"));
    ASSERT_TRUE(pty->wait_for("Press Enter to return to the full-screen view."));
    pty->type("\r");
    // The view is back once it has drawn its first frame on the new screen
    // (keys typed while it sets the terminal up again may be dropped).
    ASSERT_TRUE(pty->wait_for("\x1b[?1049h"));
    ASSERT_TRUE(pty->wait_for("\x1b[2J"));
    ASSERT_TRUE(shows(*pty, "Looking it up. Found it."));
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());

    std::istringstream requests(read_text(dir / "requests.jsonl"));
    json decision;
    for (std::string line; std::getline(requests, line);) {
        auto r = json::parse(line);
        if (r["path"] == "/chat/tool-result") decision = json::parse(r["body"].get<std::string>());
    }
    ASSERT_TRUE(decision.is_object());
    EXPECT_EQ(decision["approved"], true);
    EXPECT_EQ(decision["call_id"], "call-1");
}

TEST(FullScreenEndToEnd, ATypoStaysInTheViewAndTheLineModeRunsWhatOnlyItKnows) {
    auto start = started();
    auto pty = view_ready(*start, 80, 24);
    ASSERT_TRUE(pty);
    pty->take_output();
    pty->type("/hepl\r");  // a typo: answered inside the view
    ASSERT_TRUE(shows(*pty, "Unknown command. Type /help for available commands."));
    EXPECT_EQ(pty->take_output().find("\x1b[?1049l"), std::string::npos) << "the view stepped aside";

    // The view has /sessions, but not its "list" sub-command: the line mode
    // runs the whole line.
    pty->type("/sessions list agent-1\r");
    ASSERT_TRUE(pty->wait_for("\x1b[?1049l"));
    ASSERT_TRUE(pty->wait_for("› /sessions list agent-1"));
    ASSERT_TRUE(pty->wait_for("Press Enter to return to the full-screen view."));
    pty->type("/run goal-1");  // typed at the prompt: kept for the view's input line
    ASSERT_TRUE(pty->wait_for("/run goal-1"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("\x1b[?1049h"));
    ASSERT_TRUE(shows(*pty, "│/run goal-1"));
    // What stays on the normal screen is the command and its output; the
    // prompt and what was typed at it go.
    {
        const auto& out = pty->output();
        const auto left = out.rfind("\x1b[?1049l");
        ASSERT_NE(left, std::string::npos);
        Screen normal(80, 24);
        normal.feed(out.substr(left, out.find("\x1b[?1049h", left) - left));
        EXPECT_NE(normal.text().find("› /sessions list agent-1"), std::string::npos) << normal.text();
        EXPECT_EQ(normal.text().find("Press Enter"), std::string::npos) << normal.text();
        EXPECT_EQ(normal.text().find("/run goal-1"), std::string::npos) << normal.text();
    }
    pty->type("\x15/quit\r");  // Ctrl-U empties the line first
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
}

// An agent chosen in the view is the one the next start comes back with,
// together with the chat the switch opened for it.
TEST(FullScreenEndToEnd, AnAgentSwitchedToComesBackWithItsChat) {
    auto agent = [](std::string id, std::string name) {
        return json{{"id", std::move(id)}, {"name", std::move(name)}, {"description", nullptr},
                    {"llm_provider", "demo"}, {"llm_model", "demo-model"}, {"system_prompt", nullptr},
                    {"collections", json::array()}, {"max_snippets", nullptr}, {"min_score", nullptr},
                    {"search_fields", json::array()}, {"permissions", nullptr}, {"deployment_ids", json::array()},
                    {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}};
    };
    auto with_agents = json::parse(scenario());
    with_agents["agents"] = json::array({agent("agent-1", "helper"), agent("agent-2", "reviewer")});
    FakeStart start(with_agents.dump());
    std::filesystem::create_directories(start.dir / "home");
    // Connected to a deployment: each start asks which agent to use.
    write_text(start.dir / "home" / "config.toml",
               "[default]\nactive_agent_name = 'helper'\ndeployment_id = 'dep-7f3a9c2e51b84d06'\n"
               "deployment_subdomain = 'demo-db'\n");
    // The start's question, answered with Enter: the agent last used starts
    // under the cursor.
    auto take_last_agent = [](Pty& pty) {
        if (!pty.wait_for("Which agent do you want to use?", std::chrono::seconds(30))) return false;
        if (!pty.wait_for("reviewer")) return false;
        pty.type("\r");
        return pty.wait_for("\x1b[?1049h");
    };

    // The chat line of the view's /status.
    auto status_chat = [](Pty& pty) -> std::optional<std::string> {
        std::optional<std::string> chat;
        bool found = pty.wait_until([&] {
            auto text = pty.screen().text();
            auto at = text.find("chat:       ");
            if (at == std::string::npos || text.find("agent:      ", 0) == std::string::npos) return false;
            chat = text.substr(at + 12, 8);
            return true;
        });
        return found ? chat : std::nullopt;
    };

    std::optional<std::string> chat;
    {
        auto pty = start.spawn({}, 100, 30);
        ASSERT_TRUE(take_last_agent(*pty)) << pty->output();
        ASSERT_TRUE(shows(*pty, "helper is ready."));
        // A question takes keys once it has been on screen for a moment:
        // its own key hint then replaces the pause notice on the bottom row.
        auto keys_taken = [&] {
            return pty->wait_until([&] {
                auto last = pty->screen().row(pty->screen().rows() - 1);
                return last.find("Enter select") != std::string::npos && last.find("paused") == std::string::npos;
            });
        };
        pty->type("/agents\r");
        ASSERT_TRUE(shows(*pty, "reviewer  ·  demo/demo-model")) << pty->screen().text();
        ASSERT_TRUE(keys_taken());
        pty->type("\x1b[B\r");  // the second row
        ASSERT_TRUE(shows(*pty, "Switch to agent"));
        ASSERT_TRUE(keys_taken());
        pty->type("\r");
        ASSERT_TRUE(shows(*pty, "Switched to agent 'reviewer'. New chat started.")) << pty->screen().text();
        pty->type("/status\r");
        chat = status_chat(*pty);
        ASSERT_TRUE(chat);
        EXPECT_TRUE(shows(*pty, "agent:      reviewer"));
        pty->type("/quit\r");
        ASSERT_EQ(pty->wait_exit(), 0);
    }
    auto pty = start.spawn({}, 100, 30);
    ASSERT_TRUE(take_last_agent(*pty)) << pty->output();
    ASSERT_TRUE(shows(*pty, " tovra-vesk · reviewer")) << pty->screen().text();
    pty->type("/status\r");
    ASSERT_TRUE(shows(*pty, "agent:      reviewer")) << pty->screen().text();
    EXPECT_EQ(status_chat(*pty), chat);
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
}

// A key typed right after a line the view hands to the line mode was meant
// for what the line mode asks: it answers nothing there, as that question
// was not on screen yet, and it never lands in the view's input box.
TEST(FullScreenEndToEnd, AKeyTypedForTheLineModesQuestionNeverReachesTheInputBox) {
    ScopedEnv hold("VESK_ANSWER_HOLD_MS", "1000");
    auto start = started();
    auto pty = view_ready(*start, 80, 24);
    ASSERT_TRUE(pty);
    pty->type("/delete\r");
    pty->type("y");
    ASSERT_TRUE(pty->wait_for("(y/N)")) << pty->output();
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_for("Cancelled."));
    ASSERT_TRUE(pty->wait_for("Press Enter to return to the full-screen view."));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("\x1b[?1049h"));
    ASSERT_TRUE(shows(*pty, " /help menu · Enter send"));
    pty->drain();
    EXPECT_EQ(pty->screen().text().find("│y"), std::string::npos) << pty->screen().text();
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(read_text(start->dir / "requests.jsonl").find("\"DELETE\""), std::string::npos);
}

}  // namespace
}  // namespace vesk::test
