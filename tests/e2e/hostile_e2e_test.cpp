// The line mode and a one-shot run against a hostile server and identity
// provider: every text they send may carry control sequences (retitle,
// clipboard write, a cursor report that would type into the user's line, a
// screen erase, an 8-bit CSI, a bell, bidirectional overrides), and none of
// them reaches the terminal; a name shown on one line (a tool, an agent, a
// model, the user) cannot start a row of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/fake_start.hpp"
#include "support/ansi.hpp"
#include "support/hostile.hpp"

namespace vesk::test {
namespace {

using nlohmann::json;

const std::chrono::seconds SIGN_IN{30};  // the device flow polls after 5 s
constexpr std::string_view PROMPT_READY = "\x1b[?2004h";

// What the terminal shows of a planted value: its tag, then the hostile
// sequences without their control characters.
std::string shown(std::string_view tag) { return std::string(tag) + std::string(HOSTILE_SHOWN); }
std::string planted(std::string_view tag) { return std::string(tag) + std::string(HOSTILE); }
// A name also carries a line break, then a row of the program's own.
std::string planted_name(std::string_view tag) { return planted(tag) + std::string(FORGED_ROW); }

// The tool the agent calls: its name forges a decision row.
const std::string TOOL = planted_name("tool");

// One place of the server's or the identity provider's answers: a JSON
// pointer into the scenario, or "METHOD path" of a route that fails with the
// value as its whole (plain-text) error body. Each value is planted as its
// tag followed by the hostile sequences.
struct Place {
    std::string_view tag;
    std::string_view at;
    bool name = false;  // shown on one line: planted with a forged row after it
};
const Place PLACES[] = {
    {"code", "/device_code/user_code"},         // the sign-in box
    {"uri", "/device_code/verification_uri"},
    {"name", "/login/name", true},              // "Welcome, …! (…)"
    {"mail", "/login/email", true},
    {"prov", "/settings/llm_provider", true},   // "Ready." line, prompt, status
    {"model", "/settings/llm_model", true},
    {"agent", "/agents/0/name", true},          // list, switch, typing header, footer
    {"aprov", "/agents/0/llm_provider", true},  // "uses provider …", "Model: …"
    {"amodel", "/agents/0/llm_model", true},
    {"param", "/stream/1/data/params/path"},    // the "? Permission" parameters
    {"chats", "GET /chats"},                    // one failing command per family
    {"history", "GET /chats/[^/]+/messages"},   // /history and /undo
    {"title", "PUT /chats/[^/]+/title"},
    {"models", "GET /models"},
    {"goals", "GET /goals"},
    {"tasks", "GET /tasks"},
    {"memory", "GET /memory"},
    {"colls", "GET /collections"},
    {"sub", "/deployments/0/subdomain", true},  // the deployment list and detail
    {"dtasks", "GET /auth/deployments/[^/]+/tasks"},
    {"tools", "POST /tovra/tools/execute"},
};

// The lines typed after the start, each with what its output shows once done.
struct Step {
    std::string_view keys;
    std::string wait;
};

std::string hostile_scenario() {
    json scenario = {
        {"login", {{"token", "session-token-1"}}},
        {"agents", {{{"id", "agent-1"}, {"name", ""}, {"description", nullptr}, {"llm_model", ""},
                     {"llm_provider", ""}, {"system_prompt", nullptr}, {"collections", json::array()},
                     {"max_snippets", nullptr}, {"min_score", nullptr}, {"search_fields", json::array()},
                     {"permissions", nullptr}, {"deployment_ids", json::array()},
                     {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}}}},
        {"stream", {{{"event", "chunk"}, {"data", {{"content", planted("answer")}}}},
                    {{"event", "confirm_tool"},
                     {"data", {{"tool", "file_read"}, {"call_id", "call-1"}, {"chat_id", "c"},
                               {"params", {{"path", ""}, {"c1", "\u0085\u009b\u009d0;x\u009c"}}}}}},
                    {{"event", "confirm_tool"},
                     {"data", {{"tool", TOOL}, {"call_id", "call-2"}, {"chat_id", "c"}, {"params", json::object()}}}},
                    {{"event", "tool_call"}, {"data", {{"tool", TOOL}, {"params", {{"path", planted("call")}}}}}},
                    {{"event", "tool_result"}, {"data", {{"tool", TOOL}, {"result", {{"success", true}}}}}},
                    {{"event", "done"}, {"data", {{"chat_id", "c"}}}}}},
        {"deployments", {{{"id", "dep-1"}, {"subdomain", ""}, {"status", "running"}}}},
        {"routes", {{{"method", "POST"}, {"path", "/chat/tool-result"}, {"body", json::object()}}}},
    };
    for (const auto& p : PLACES) {
        if (p.at.starts_with('/')) {
            scenario[json::json_pointer(std::string(p.at))] = p.name ? planted_name(p.tag) : planted(p.tag);
            continue;
        }
        auto blank = p.at.find(' ');
        scenario["routes"].push_back({{"method", p.at.substr(0, blank)},
                                      {"path", p.at.substr(blank + 1)},
                                      {"status", 500},
                                      {"body", planted(p.tag)}});  // as plain text
    }
    return scenario.dump();
}

void expect_clean(std::string_view where, std::string_view out) {
    if (auto found = hostile_sequence_in(out)) {
        auto at = out.find(*found);
        ADD_FAILURE() << "reached " << where << ": " << show(*found) << " in ..."
                      << show(out.substr(at >= 200 ? at - 200 : 0, 260));
    }
    EXPECT_FALSE(forged_row_in(out)) << "a name started a row of its own in " << where << ":\n" << show(out);
}

TEST(HostileServerEndToEnd, NoControlSequenceOfItsTextsReachesTheTerminal) {
    FakeStart start(hostile_scenario());
    std::filesystem::create_directories(start.dir / "home");
    write_text(start.dir / "home" / "config.toml", "[default]\nactive_agent_name = 'helper'\n");
    auto pty = start.spawn({"--classic"});
    ASSERT_TRUE(pty->wait_for(shown("model"), SIGN_IN)) << show(pty->output());

    const Step steps[] = {
        {"/agents\r", "Agents (1)"},
        {"\r", "Action"},
        {"\x1b[B\r", "Switched to '" + shown("agent")},
        {"hi\r", "Allow always (this session)"},  // the menu, not a name
        {"\x1b[A\r", "Reason for denial"},
        {"\r", "Allow always (this session)"},  // the tool whose name forges a row
        {"\x1b[A\r", "Reason for denial"},
        {"\r", "◆"},
        {"/chats\r", shown("chats")},
        {"/history\r", shown("history")},
        {"/undo\r", shown("history")},
        {"/title t\r", shown("title")},
        {"/model\r", shown("models")},
        {"/goals\r", shown("goals")},
        {"/tasks\r", shown("tasks")},
        {"/memory\r", shown("memory")},
        {"/collections\r", shown("colls")},
        {"/deployments\r", "Deployments (1)"},
        {"\x1b[B\r", shown("dtasks")},
        {"\x1b", "\x1b[?25h"},  // leaves the action menu
        {"/schedules\r", shown("tools")},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.wait);
        // A line is typed once the line editor reads again (it turns
        // bracketed paste on); earlier keys would go to the turn's cancel watch.
        if (s.keys.starts_with('/') || s.keys == "hi\r") {
            ASSERT_TRUE(pty->wait_for(PROMPT_READY));
        }
        pty->type(s.keys);
        ASSERT_TRUE(pty->wait_for(s.wait)) << show(pty->take_output());
    }
    ASSERT_TRUE(pty->wait_for(PROMPT_READY));
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);

    const auto& out = pty->output();
    for (const auto& p : PLACES) EXPECT_NE(out.find(shown(p.tag)), std::string::npos) << p.tag << " never shown";
    EXPECT_NE(out.find(shown("tool")), std::string::npos) << "the tool never shown";
    expect_clean("the terminal", out);
}

TEST(HostileServerEndToEnd, NoControlSequenceOfItsTextsReachesOneShotOutputsOrTheLog) {
    FakeStart start(hostile_scenario());
    const auto log = start.dir / "vesk.log";
    auto r = run_program(bin_dir() / "tovra-vesk-cli", {"-c", "hi"}, {{"LOG_FILE", log.string()}}, "", SIGN_IN * 2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(shown("answer")), std::string::npos) << r.out;
    for (auto tag : {"name", "tool"}) EXPECT_NE(r.err.find(shown(tag)), std::string::npos) << tag << "\n" << r.err;
    expect_clean("standard output", r.out);
    expect_clean("standard error", r.err);
    expect_clean("the log", read_text(log));
}

}  // namespace
}  // namespace vesk::test
