// agent_ops_fixture.hpp — the shell over a loopback server whose tool
// endpoint answers one scripted answer, for the agent-operation tests.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "agents.hpp"
#include "cli/repl.hpp"
#include "cli/server_tool_args.hpp"
#include "session_fixture.hpp"

namespace vesk::test {

inline constexpr std::string_view EXECUTE = "/tovra/tools/execute";

// The stored agents and chats whose ids the typed lines name (ids are looked
// up before a command is sent).
inline constexpr std::string_view KNOWN_AGENTS[] = {"a1", "abc", "agent-1"};

inline std::string agents_answer() {
    Json list = Json::array();
    for (auto id : KNOWN_AGENTS) {
        auto profile = AgentProfile::make_new(std::string(id) + "-name", "m", "p");
        profile.id = std::string(id);
        list.push_back(Json::parse(rec::write(profile).dump()));
    }
    return Json{{"agents", list}}.dump();
}

struct ShellFixture : SessionFixture {
    cli::repl::Shell shell;
    explicit ShellFixture(Answer answer = Answer::json(200, "{}"), std::string tovra_url = "http://old-db.example.invalid") {
        server.on("POST", std::string(EXECUTE), std::move(answer));
        server.on("GET", "/agents", Answer::json(200, agents_answer()));
        server.on("GET", "/chats", Answer::json(200, R"({"chats":[{"chat_id":"c1"}]})"));
        shell.agent = std::shared_ptr<CliAgent>(make_agent(std::move(tovra_url)));
    }
    std::string type(std::string_view line) {
        return stdout_of([&] { cli::repl::dispatch(shell, line, true); });
    }
    std::vector<Json> sent() const {
        std::vector<Json> out;
        for (const auto& r : server.requests())
            if (r.path == EXECUTE) out.push_back(Json::parse(r.body));
        return out;
    }
};

// A typed line sends exactly one call of `tool` with `params`, or, with an
// empty `tool`, sends nothing and prints `refusal`.
inline testing::AssertionResult sends_or_refuses(std::string_view line, std::string_view tool, const Json& params,
                                                 std::string_view refusal) {
    ShellFixture f;
    auto printed = f.type(line);
    auto sent = f.sent();
    if (tool.empty()) {
        if (sent.empty() && printed == refusal) return testing::AssertionSuccess();
        return testing::AssertionFailure() << sent.size() << " call(s), printed:\n" << printed;
    }
    if (sent.size() != 1) return testing::AssertionFailure() << sent.size() << " call(s), printed:\n" << printed;
    auto want = Json{{"tool", tool}, {"params", params}};
    if (sent[0] == want) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "sent " << sent[0].dump() << "\nwant " << want.dump();
}

inline std::string red(std::string_view s) { return "\x1b[31m" + std::string(s) + "\x1b[0m\n"; }
inline std::string green(std::string_view s) { return "\x1b[32m" + std::string(s) + "\x1b[0m\n"; }
inline std::string dim(std::string_view s) { return "\x1b[2m" + std::string(s) + "\x1b[0m\n"; }

}  // namespace vesk::test
