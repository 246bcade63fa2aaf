// command_run.hpp — a session on the loopback server that runs full-screen
// commands, pick-list choices and actions the way the loop's tasks do, and
// keeps the interface events they sent.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/tui/commands.hpp"
#include "cli/tui/typed_ids.hpp"
#include "cli_agent.hpp"
#include "support/agent_session.hpp"

namespace vesk::cli::tui::commands::test_support {

struct CommandRun : test::AgentSession {
    std::vector<UiEvent> events;

    // Runs `fn` with a sender; the events it sent are added to `events`.
    template <class F>
    void collect(F&& fn) {
        auto [tx, rx] = platform::channel<UiEvent>(UI_EVENT_CAPACITY);
        fn(tx);
        tx = {};
        while (auto r = rx.try_recv()) events.push_back(std::move(*r.value));
    }
    void run(Command command) {
        collect([&](UiSender& tx) { execute(std::move(command), agent, tx); });
    }
    void run(std::string_view line) { run(parse(line)); }
    // As the loop runs a typed line: its id looked up first, then the
    // question (an AskConfirm event) or the command.
    void type(Command command) {
        collect([&](UiSender& tx) { resolve_then_run(std::move(command), agent, tx); });
    }
    void type(std::string_view line) { type(parse(line)); }
    void choose(SelectKind kind, std::string value) {
        collect([&](UiSender& tx) { apply_selection(std::move(kind), std::move(value), agent, tx); });
    }
    void connect_to(std::string id, std::optional<std::string> subdomain = std::nullopt) {
        auto cfg = agent->config();
        cfg.deployment_id = std::move(id);
        cfg.deployment_subdomain = std::move(subdomain);
        agent->set_config(cfg);
    }

    // The system messages, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (auto* s = std::get_if<UiEvent::System>(&e.value)) out.push_back(s->text);
        return out;
    }
    // The last event of that kind, if any.
    template <class T>
    const T* last() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (auto* v = std::get_if<T>(&it->value)) return v;
        return nullptr;
    }
    // "METHOD /path" of every request the server got.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    Json body(size_t n) const { return Json::parse(server.requests().at(n).body); }
    // "METHOD /path body" of every request, the body left out when empty.
    std::vector<std::string> sent_bodies() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.body.empty() ? r.method + " " + r.path : r.method + " " + r.path + " " + r.body);
        return out;
    }
};

}  // namespace vesk::cli::tui::commands::test_support
