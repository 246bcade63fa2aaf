// The real program, run as a user would.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/args.hpp"
#include "e2e/run_program.hpp"
#include "support/temp_dir.hpp"

namespace vesk::test {
namespace {

std::filesystem::path cli() { return bin_dir() / "tovra-vesk-cli"; }

TEST(CliEndToEnd, HelpAndVersionWinOverEverything) {
    TempDir home;
    std::map<std::string, std::optional<std::string>> env{{"TOVRA_CLIENT_HOME", home.path().string()}};
    struct Case { std::vector<std::string> args; std::string want; };
    const Case cases[] = {
        {{"--help"}, cli::usage_text()},
        {{"-c", "-h"}, cli::usage_text()},  // help is found among values too
        {{"-h", "-V"}, cli::usage_text()},  // help before version
        {{"-V"}, "tovra-vesk-cli 0.24.1\n"},
        {{"login", "--version"}, "tovra-vesk-cli 0.24.1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        auto r = run_program(cli(), c.args, env, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.want);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CliEndToEnd, PipedInputOverTwoMebibytesIsRefusedBeforeAnyRequest) {
    TempDir home;
    std::map<std::string, std::optional<std::string>> env{{"TOVRA_CLIENT_HOME", home.path().string()},
                                                          {"AUTH0_DOMAIN", "http://127.0.0.1:9"}};
    auto r = run_program(cli(), {}, env, std::string(2 * 1024 * 1024 + 1, 'x'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: piped input exceeds 2 MB limit. Use a file or split the input.\n");
    EXPECT_EQ(r.out, "");
}

TEST(CliEndToEnd, WithoutAnIdentityProviderTheErrorSaysWhatToSet) {
    TempDir home;
    auto r = run_program(cli(), {"-c", "hi"},
                         {{"TOVRA_CLIENT_HOME", home.path().string()}, {"AUTH0_DOMAIN", std::nullopt},
                          {"AUTH0_CLIENT_ID", std::nullopt}, {"VESK_API_URL", std::nullopt}},
                         "", std::chrono::seconds(60), home.path());
    EXPECT_EQ(r.status, 1);
    for (std::string_view want : {"no identity provider is configured", "auth.vesk.invalid", "AUTH0_DOMAIN",
                                  "AUTH0_CLIENT_ID", "VESK_API_URL", "scripts/demo", "scripts/demo --classic"})
        EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
    EXPECT_EQ(r.err.find("Error: \""), std::string::npos) << r.err;  // said plainly, not as a quoted form
    EXPECT_EQ(r.out, "");
}

TEST(CliEndToEnd, LoginWithoutServerUrl) {
    TempDir home;
    auto r = run_program(cli(), {"login", "--profile", "work"}, {{"TOVRA_CLIENT_HOME", home.path().string()}}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "tovra-vesk-cli login (profile: work)\n\n");
    EXPECT_EQ(r.err, "No vesk server configured. Run tovra-vesk-cli to discover and connect.\n");
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// A run through the device flow against the fake server; each waits the
// 5 s polling floor, so there are few of them.
struct SignedRun {
    TempDir dir;
    std::string scenario_json;
    std::map<std::string, std::optional<std::string>> env;  // over the defaults below
    std::filesystem::path cwd;
    // Written as <dotenv_dir>/.env before the run, "$BASE" replaced by the fake's address.
    std::filesystem::path dotenv_dir;
    std::string dotenv;

    ProgramResult run(const std::vector<std::string>& args, const std::string& input) {
        write_text(dir / "scenario.json", scenario_json);
        FakeServer fake(dir / "scenario.json", dir / "requests.jsonl");
        auto base = fake.base_url();
        if (!dotenv_dir.empty()) {
            auto text = dotenv;
            for (size_t at; (at = text.find("$BASE")) != std::string::npos;) text.replace(at, 5, base);
            write_text(dotenv_dir / ".env", text);
        }
        std::map<std::string, std::optional<std::string>> all{
            {"TOVRA_CLIENT_HOME", (dir / "home").string()}, {"AUTH0_DOMAIN", base}, {"AUTH0_CLIENT_ID", "test-client"},
            {"APP_URL", base}, {"VESK_API_URL", base}, {"VESK_RELEASE_URL", base}, {"PATH", "/nonexistent"}};
        for (const auto& [k, v] : env) all[k] = v;
        return run_program(cli(), args, all, input, std::chrono::seconds(60), cwd);
    }
    std::string requests() { return read_text(dir / "requests.jsonl"); }
    // The recorded requests, in the order the server finished them.
    std::vector<nlohmann::json> request_list() {
        std::vector<nlohmann::json> out;
        std::istringstream in(requests());
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // The body of the first request to `path`, parsed; null when none came.
    nlohmann::json body_of(std::string_view method, std::string_view path) {
        for (const auto& r : request_list())
            if (r["method"] == method && r["path"] == path) return nlohmann::json::parse(r["body"].get<std::string>());
        return nullptr;
    }
};

nlohmann::json sse_event(std::string_view name, nlohmann::json data) {
    return {{"event", name}, {"data", std::move(data)}};
}

// A server that takes a one-shot turn (configuration sync, a new chat, tool
// results) and answers the message with `stream`.
std::string turn_scenario(nlohmann::json stream) {
    using nlohmann::json;
    json config = {{"tovra_url", ""},       {"llm_provider", "demo"},          {"llm_model", "demo-model"},
                   {"collections", json::array()}, {"max_tool_rounds", 10}, {"max_context_messages", 50}};
    json routes = json::array({
        {{"method", "POST"}, {"path", "/config/sync"}, {"body", json::object()}},
        {{"method", "GET"}, {"path", "/config"}, {"body", config}},
        {{"method", "POST"}, {"path", "/chats"}, {"body", {{"chat_id", "chat-1"}}}},
        {{"method", "POST"}, {"path", "/chat/tool-result"}, {"body", json::object()}},
    });
    return json{{"routes", routes}, {"stream", std::move(stream)}}.dump();
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(CliEndToEnd, PendingAccountEndsWithStatusOne) {
    SignedRun t;
    t.scenario_json = R"({"login": {"user_role": "pending", "error": "pending approval"}})";
    auto r = t.run({}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Your code:  ABCD-EFGH"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Account Pending Approval"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n  agent error: pending approval\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;  // no styling into a pipe
    EXPECT_EQ(r.out, "");
    auto log = t.requests();
    EXPECT_NE(log.find(R"("path":"/oauth/device/code")"), std::string::npos);
    EXPECT_NE(log.find(R"("body":"{\"access_token\":\"identity-token-1\"}","method":"POST","path":"/auth/login")"),
              std::string::npos)
        << log;
}

TEST(CliEndToEnd, SignedInStartWritesFirstFilesAndEnds) {
    SignedRun t;
    // A server that cannot sync: the command line's provider is what the session has.
    t.scenario_json = R"({"routes": [{"method": "POST", "path": "/config/sync", "status": 503, "body": {}}]})";
    auto r = t.run({"--provider", "p1"}, "  \n");  // blank piped input: no message
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Connecting to http://127.0.0.1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Warning: Provider 'p1' is set but no model selected."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(t.dir / "home" / "config.toml"));
}

TEST(CliEndToEnd, OneShotCommandStreamsTheAnswerAndToolLines) {
    SignedRun t;
    t.scenario_json = turn_scenario({
        sse_event("chunk", {{"content", "Hello"}}),
        sse_event("tool_call", {{"tool", "dir_list"}, {"params", {{"path", "."}}}}),
        sse_event("tool_result", {{"tool", "dir_list"}, {"result", {{"success", true}}}}),
        sse_event("tool_result", {{"tool", "shell_exec"}, {"result", {{"success", false}}}}),
        sse_event("chunk", {{"content", " world"}}),
        sse_event("done", {{"chat_id", "chat-1"}}),
    });
    auto r = t.run({"-c", "say hello"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Hello world\n");  // the closing line feed comes after the answer
    EXPECT_TRUE(contains(r.err, "  \u21b3 dir_list  ")) << r.err;
    EXPECT_TRUE(contains(r.err, "  \u21b3 \u2713 dir_list\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "  \u21b3 \u2717 shell_exec: failed\n")) << r.err;

    // A new chat first, then the message on it.
    std::vector<std::string> order;
    for (const auto& req : t.request_list())
        if (req["path"] == "/chats" || req["path"] == "/chat/stream") order.push_back(req["path"]);
    EXPECT_EQ(order, (std::vector<std::string>{"/chats", "/chat/stream"}));
    EXPECT_EQ(t.body_of("POST", "/chat/stream"), (nlohmann::json{{"chat_id", "chat-1"}, {"message", "say hello"}}));
}

TEST(CliEndToEnd, PipedMessageApprovesAFileWriteInsideTheAllowedDirectory) {
    SignedRun t;
    const auto work = t.dir / "work";
    std::filesystem::create_directory(work);
    t.cwd = work;
    t.env["ALLOWED_DIRS"] = work.string();
    t.scenario_json = turn_scenario({
        sse_event("confirm_tool", {{"tool", "file_write"},
                                   {"call_id", "call-7"},
                                   {"chat_id", "chat-1"},
                                   {"params", {{"path", "note.txt"}, {"content", "from the agent\n"}}}}),
        sse_event("chunk", {{"content", "Wrote it."}}),
        sse_event("done", nlohmann::json::object()),
    });
    auto r = t.run({}, "please write a note\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote it.\n");
    EXPECT_EQ(read_text(work / "note.txt"), "from the agent\n");
    EXPECT_EQ(t.body_of("POST", "/chat/stream")["message"], "please write a note");

    const auto output = nlohmann::json{{"bytes", 15},
                                       {"existed", false},
                                       {"mode", "overwrite"},
                                       {"path", std::filesystem::canonical(work / "note.txt").string()},
                                       {"written", true}}
                            .dump();
    const nlohmann::json want = {{"allow_always", false},
                                 {"approved", true},
                                 {"call_id", "call-7"},
                                 {"chat_id", "chat-1"},
                                 {"client_result", {{"error", nullptr}, {"output", output}, {"success", true}}},
                                 {"message", nullptr},
                                 {"params", nlohmann::json::object()},
                                 {"tool_name", "file_write"}};
    EXPECT_EQ(t.body_of("POST", "/chat/tool-result"), want);
}

TEST(CliEndToEnd, AnswerCutShortEndsWithStatusOne) {
    SignedRun t;
    t.scenario_json = turn_scenario({sse_event("chunk", {{"content", "partial"}})});  // no final event
    auto r = t.run({"-c", "hi"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "partial");  // no closing line feed after a failure
    EXPECT_TRUE(contains(r.err, "Error: stream closed before a final event was received\n")) << r.err;
}

TEST(CliEndToEnd, DotEnvOfAParentDirectoryFillsOnlyUnsetVariables) {
    SignedRun t;
    std::filesystem::create_directories(t.dir / "project" / "sub");
    t.cwd = t.dir / "project" / "sub";
    t.dotenv_dir = t.dir / "project";
    t.dotenv = "VESK_API_URL=$BASE\nAUTH0_CLIENT_ID=from-dotenv\n";
    t.env["VESK_API_URL"] = std::nullopt;  // only the file names the server
    t.scenario_json = turn_scenario(nlohmann::json::array());
    auto r = t.run({}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "(VESK_API_URL)...\n")) << r.err;
    std::string code_request;
    for (const auto& req : t.request_list())
        if (req["path"] == "/oauth/device/code") code_request = req["body"];
    EXPECT_TRUE(contains(code_request, "test-client")) << code_request;  // the environment wins
    EXPECT_FALSE(contains(code_request, "from-dotenv"));
}

}  // namespace
}  // namespace vesk::test
