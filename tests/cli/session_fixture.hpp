// session_fixture.hpp — the loopback session of AgentSession with the server's
// configuration answer scripted and sessions made to order; shared by the
// connection, agent-switch and wizard tests.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli_agent.hpp"
#include "log.hpp"
#include "support/agent_session.hpp"
#include "support/pty.hpp"

namespace vesk::test {

inline std::string config_answer(std::string_view provider, std::string_view model) {
    return Json{{"tovra_url", "http://db.example.invalid"}, {"llm_provider", provider}, {"llm_model", model},
                {"collections", Json::array()}, {"max_tool_rounds", 25}, {"max_context_messages", 50},
                {"chat_id", nullptr}, {"chat_title", nullptr}, {"profile", nullptr}, {"deployment_id", nullptr},
                {"deployment_subdomain", nullptr}, {"active_transport", nullptr}}
        .dump();
}

// What `fn` printed on standard output.
template <class F>
std::string stdout_of(F&& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// `agent` (from AgentSession) serves tests in this process; a test that runs
// the code in a child on a terminal makes its own there with make_agent.
struct SessionFixture : AgentSession {
    // GET /config answers this provider and model; POST /config/sync succeeds.
    void serve_config(std::string_view provider = "openai", std::string_view model = "gpt-4o") {
        server.on("GET", "/config", Answer::json(200, config_answer(provider, model)));
        server.on("POST", "/config/sync", Answer::json(200, "{}"));
    }

    std::unique_ptr<CliAgent> make_agent(std::string tovra_url = "http://old-db.example.invalid",
                                         std::string api_key = "old-key") const {
        return std::make_unique<CliAgent>(api::VeskClient(server.base_url()),
                                          config::Config::make_new(std::move(tovra_url), std::move(api_key)));
    }

    // The first request seen with this method and path.
    std::optional<RecordedRequest> find_request(std::string_view method, std::string_view path) const {
        for (const auto& r : server.requests())
            if (r.method == method && r.path == path) return r;
        return std::nullopt;
    }

    // The requests seen so far as "METHOD path" lines.
    std::vector<std::string> request_lines() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
};

// Runs `fn` on a terminal with a session of its own on the fixture's
// server; the child prints "<<END>>" when `fn` returns.
inline std::unique_ptr<Pty> run_on_terminal(const SessionFixture& f, std::function<void(CliAgent&)> fn) {
    return Pty::spawn([&f, fn] {
        auto agent = f.make_agent();
        fn(*agent);
        std::printf("<<END>>\n");
        std::fflush(stdout);
        return 0;
    }, 100, 40);
}

// The output without escapes and without the terminal's carriage returns.
inline std::string plain_output(const Pty& pty) {
    auto out = log::strip_escapes(pty.output());
    std::erase(out, '\r');
    return out;
}

// Runs `fn` on a terminal, waits for `question`, types `keys` and expects
// `outcome` before `fn` returns; a failure shows what the terminal got.
inline testing::AssertionResult answer_on_terminal(const SessionFixture& f, std::function<void(CliAgent&)> fn,
                                                   std::string_view question, std::string_view keys,
                                                   std::string_view outcome) {
    auto pty = run_on_terminal(f, std::move(fn));
    if (!pty->wait_for(question)) return testing::AssertionFailure() << "not asked:\n" << plain_output(*pty);
    pty->type(keys);
    if (!pty->wait_for(outcome) || !pty->wait_for("<<END>>"))
        return testing::AssertionFailure() << "no \"" << outcome << "\":\n" << plain_output(*pty);
    return testing::AssertionSuccess();
}

// Waits for `last` (the menu's last item), then expects `shown` on the
// screen and `hidden` nowhere on it.
inline testing::AssertionResult menu_offers(Pty& pty, std::string_view last, std::string_view shown,
                                            std::string_view hidden) {
    if (!pty.wait_for(last)) return testing::AssertionFailure() << "no \"" << last << "\":\n" << plain_output(pty);
    auto screen = pty.screen().text();
    if (screen.find(shown) == std::string::npos || screen.find(hidden) != std::string::npos)
        return testing::AssertionFailure() << "want \"" << shown << "\" without \"" << hidden << "\":\n" << screen;
    return testing::AssertionSuccess();
}

}  // namespace vesk::test
