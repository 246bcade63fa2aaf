#include "cli/agents.hpp"

#include <fmt/format.h>

#include "cli/colored.hpp"
#include "cli/state.hpp"
#include "cli_agent.hpp"
#include "log.hpp"
#include "text.hpp"

namespace vesk::cli::agents {

namespace {

void warn_unknown_provider(const CliAgent& agent, const AgentProfile& profile) {
    auto providers = agent.detect_available_providers();
    if (providers.empty() || profile.llm_provider.empty()) return;
    std::vector<std::string> names;
    for (const auto& p : providers) {
        if (p.first == profile.llm_provider) return;
        names.push_back(p.first);
    }
    colored::line(colored::yellow,
                  fmt::format("Warning: agent '{}' uses provider '{}' which is not configured on this server.",
                              profile.name, profile.llm_provider));
    colored::line(colored::dim, fmt::format("Available providers: {}", fmt::join(names, ", ")));
    colored::line(colored::dim, "Add the API key via /config or select a different agent.");
}

// The activation's chat; nothing in the session changes here.
std::string activate(const CliAgent& agent, const AgentProfile& profile) {
    if (!profile.id)
        throw VeskError::agent(
            fmt::format("agent '{}' has no id (unsaved); save it before switching", profile.name));
    auto answer = agent.client().activate_agent(*profile.id);
    auto it = answer.is_object() ? answer.find("chat_id") : answer.end();
    if (it == answer.end() || !it->is_string()) throw VeskError::agent("no chat_id in activate response");
    return it->get<std::string>();
}

}  // namespace

void switch_agent(CliAgent& agent, const AgentProfile& profile) {
    warn_unknown_provider(agent, profile);
    std::string chat_id;
    try {
        chat_id = activate(agent, profile);
        agent.refresh_config();
    } catch (const VeskError& e) {
        vesk_log(log::WARN, "agents", fmt::format("failed to switch to '{}': {}", profile.name, e.what()));
        colored::line(colored::red, fmt::format("Failed to switch to '{}': {}", profile.name, e.what()));
        return;
    }

    auto cfg = agent.config();
    cfg.active_agent_name = profile.name;
    cfg.save_deployment_to_local_config();
    agent.set_config(cfg);
    agent.set_chat(chat_id);
    save_chat_state({chat_id, std::nullopt});

    colored::line(colored::green,
                  fmt::format("Switched to '{}'. New chat: {}", profile.name, text::prefix_chars(chat_id, 8)));
    render::print(fmt::format("  {}Model: {}/{}{}\n", colored::dim, profile.llm_provider, profile.llm_model,
                              colored::reset),
                  true);
}

}  // namespace vesk::cli::agents
