// A first start on an empty home, on a terminal, as a new user meets it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/fake_start.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"

namespace vesk::test {
namespace {

using nlohmann::json;

// The server knows OpenAI's key but has no model chosen and no agent yet.
std::string first_run_scenario() {
    json agent = {{"id", "ag-1"}, {"name", "agent-first"}, {"description", nullptr}, {"llm_model", "gpt-4o"},
                  {"llm_provider", "openai"}, {"system_prompt", nullptr}, {"collections", json::array()},
                  {"max_snippets", nullptr}, {"min_score", nullptr}, {"search_fields", json::array()},
                  {"permissions", nullptr}, {"deployment_ids", json::array()},
                  {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}};
    json config = {{"tovra_url", "http://127.0.0.1:1"}, {"llm_provider", ""}, {"llm_model", ""},
                   {"collections", json::array()}, {"max_tool_rounds", 10}, {"max_context_messages", 50}};
    auto route = [](std::string method, std::string path, json body) {
        return json{{"method", std::move(method)}, {"path", std::move(path)}, {"body", std::move(body)}};
    };
    json routes = json::array({
        route("POST", "/config/sync", json::object()),
        route("GET", "/config", config),
        route("PATCH", "/config", json::object()),
        route("GET", "/providers", {{"providers", {{{"name", "openai"}, {"default_model", "gpt-4o"},
                                                     {"status", {{"status", "ok"}, {"verified", true}}}}}}}),
        route("PUT", "/config/tovra", {{"provider_checks", {{"anthropic", {{"status", "ok"}, {"verified", true},
                                                                         {"model_count", 3}}}}}}),
        route("GET", "/models", {{"provider", "openai"}, {"models", {"gpt-4o", "gpt-4o-mini"}}}),
        route("POST", "/agents", {{"agent", agent}}),
        route("POST", "/agents/ag-1/activate", {{"chat_id", "chat-1"}}),
        route("GET", "/chats", {{"chats", json::array()}}),
        route("GET", "/tools", {{"tools", json::array()}}),
        route("GET", "/collections", {{"available", json::array()}, {"active", json::array()}}),
    });
    json stream = json::array({{{"event", "chunk"}, {"data", {{"content", "Hello from the agent"}}}},
                               {{"event", "done"}, {"data", {{"chat_id", "chat-1"}}}}});
    return json{{"routes", routes}, {"stream", stream}}.dump();
}

json body_of(const std::string& log, std::string_view method, std::string_view path) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        auto r = json::parse(line);
        if (r["method"] == method && r["path"] == path) return json::parse(r["body"].get<std::string>());
    }
    return nullptr;
}

TEST(FirstRunEndToEnd, AnEmptyHomeWalksThroughTheWizardIntoAChat) {
    FakeStart start(first_run_scenario());
    const auto& dir = start.dir;
    std::unique_ptr<Pty> pty;
    {
        ScopedUmask umask(022);  // the common one: the client makes its home private itself
        pty = start.spawn({"--classic"});
    }

    const std::chrono::seconds sign_in{30};  // the device flow polls after 5 s
    ASSERT_TRUE(pty->wait_for("Welcome to Tovra vesk!", sign_in));
    ASSERT_TRUE(pty->wait_for("Configure providers"));
    ASSERT_TRUE(pty->wait_for("Continue →"));
    pty->type("\x1b[A\x1b[A");  // up from Continue to Anthropic: add a key
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Anthropic API key"));
    pty->type("sk-ant-hidden\r");
    ASSERT_TRUE(pty->wait_for("Anthropic key verified"));
    ASSERT_TRUE(pty->wait_for("Continue →"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Select provider"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Select model"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for(" · Name your agent"));
    ASSERT_TRUE(pty->wait_for("Name your agent"));  // the step's question, after its heading
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Switched to 'agent-first'"));
    ASSERT_TRUE(pty->wait_for("Set a goal?"));
    pty->type("\x1b[B\r");
    ASSERT_TRUE(pty->wait_for("You're all set!"));
    ASSERT_TRUE(pty->wait_for("Ready."));
    ASSERT_TRUE(pty->wait_for("Tip: /history"));
    pty->type("hello\r");
    EXPECT_TRUE(pty->wait_for("Hello from the agent"));
    EXPECT_TRUE(pty->wait_for("\x1b[?2004h"));  // the line editor is back: the turn is over
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(pty->output().find("sk-ant-hidden"), std::string::npos);

    auto requests = read_text(dir / "requests.jsonl");
    EXPECT_EQ(body_of(requests, "PUT", "/config/tovra"), (json{{"anthropic_api_key", "sk-ant-hidden"}}));
    auto agent = body_of(requests, "POST", "/agents");
    ASSERT_TRUE(agent.is_object());
    EXPECT_EQ(agent["llm_model"], "gpt-4o");
    EXPECT_EQ(agent["name"].get<std::string>().substr(0, 6), "agent-");
    EXPECT_EQ(body_of(requests, "POST", "/chat/stream")["chat_id"], "chat-1");
    auto saved = read_text(dir / "home" / "config.toml");
    EXPECT_NE(saved.find("active_agent_name = 'agent-first'"), std::string::npos) << saved;

    // Nothing the client made in its home is open to other users.
    auto mode_of = [](const std::filesystem::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode_of(dir / "home"), 0700u);
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "home")) {
        SCOPED_TRACE(e.path().string());
        files += e.is_regular_file();
        EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0700u : 0600u);
    }
    EXPECT_GE(files, 5u);  // config, two permission files, chat state, history
}

// On a terminal and without --classic the start takes the full-screen view:
// no release check runs and diagnostic events stay off the screen.
TEST(FirstRunEndToEnd, TheDefaultStartOnATerminalIsTheFullScreenView) {
    // A server that cannot sync: the shell starts without a connection and reads at once.
    json routes = json::array({{{"method", "GET"}, {"path", "/releases/tovra-vesk/cli/latest/version.txt"},
                                {"body", "v0.25.0\n"}},
                               {{"method", "POST"}, {"path", "/config/sync"}, {"status", 503}, {"body", json::object()}}});
    FakeStart start(json{{"routes", routes}}.dump());
    const auto& dir = start.dir;
    ScopedEnv level("SPDLOG_LEVEL", "debug");
    auto pty = start.spawn({});

    ASSERT_TRUE(pty->wait_for("\x1b[?1049h", std::chrono::seconds(30)));
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text().find("/help menu") != std::string::npos; }));
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
    EXPECT_FALSE(std::filesystem::exists(dir / "home" / "last_version_check_cli"));
    EXPECT_EQ(pty->output().find("connecting to vesk server at"), std::string::npos);
}

}  // namespace
}  // namespace vesk::test
