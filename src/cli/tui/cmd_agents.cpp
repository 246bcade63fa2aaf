/*
 * Carries out agent commands from the full-screen view and reports each outcome as a message or an
 * overlay. run_agent_command picks the handler by command kind; its return value says whether the
 * kind belongs here, not whether the work succeeded. Switching and deleting look the agent up
 * again by name before acting, so a name that has gone stale ends in a message. The schedule,
 * trigger, webhook and customer commands instead go through server tools, whose failures come back
 * as values and are shown as text.
 */
#include "cli/tui/cmd_agents.hpp"

#include <fmt/format.h>

#include "cli/agents.hpp"
#include "cli/ids.hpp"
#include "cli/server_tool_args.hpp"
#include "cli/tui/lists.hpp"
#include "cli_agent.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {

using K = CommandKind;

// A result has three cases: an error, a success holding nothing, and a success holding a profile.
// Callers must test the outer value before the inner one, since an empty success is no error.
std::expected<std::optional<AgentProfile>, std::string> find_agent_profile(const CliAgent& agent,
                                                                           const std::string& name) {
    std::vector<AgentProfile> profiles;
    try {
        profiles = agent.list_agents();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    // The list is local to this call, so the match can be moved out of it. With duplicate names
    // the first in list order wins.
    for (auto& p : profiles)
        if (p.name == name) return std::move(p);
    return std::nullopt;
}

namespace {

void switch_agent(Agent& agent, UiSender& tx, const std::string& name) {
    auto found = find_agent_profile(*agent, name);
    if (!found) return sys(tx, fmt::format("Failed to switch agent: {}", found.error()));
    if (!*found) return sys(tx, fmt::format("Agent '{}' no longer exists.", name));
    try {
        // The line mode's switch: the agent and its chat are saved together
        // for the next start.
        agents::switch_to(*agent, **found);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Failed to switch agent: {}", e.what()));
    }
    // Reached only after the switch went through; the early returns above ask for no reload, so
    // the conversation shown stays.
    reload_history(agent, tx);
    sys(tx, fmt::format("Switched to agent '{}'. New chat started.", (*found)->name));
}

}  // namespace

void delete_agent_flow(Agent& agent, UiSender& tx, const std::string& name, bool with_chats) {
    auto found = find_agent_profile(*agent, name);
    if (!found) return sys(tx, fmt::format("Failed to delete agent: {}", found.error()));
    if (!*found) return sys(tx, fmt::format("Agent '{}' no longer exists.", name));
    const auto& profile = **found;
    // A profile without an id counts as built-in and is refused here, before any delete request is
    // made.
    if (!profile.id) return sys(tx, fmt::format("Agent '{}' is built-in and can't be deleted.", name));
    uint64_t chats = 0;
    try {
        // The line mode's operation: it also forgets the name of an active
        // agent, in the session and in config.toml.
        chats = agents::delete_agent(*agent, profile, with_chats);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Failed to delete agent: {}", e.what()));
    }
    // This test has to come before the one for zero: when the chats are kept, a count of 0 must
    // not be reported as "no chat sessions to remove".
    if (!with_chats) return sys(tx, fmt::format("Agent '{}' deleted. Chat sessions preserved.", name));
    if (chats == 0) return sys(tx, fmt::format("Agent '{}' deleted (no chat sessions to remove).", name));
    sys(tx, fmt::format("Agent '{}' deleted, along with {} chat session{}.", name, chats, chats == 1 ? "" : "s"));
}

// The kind selects the update tool. Other kinds return from the default case, so `tool` is set
// whenever the call below is reached.
void set_enabled(Agent& agent, UiSender& tx, ManageKind kind, const std::string& id, bool enabled) {
    std::string_view tool;
    switch (kind) {
    case ManageKind::Schedules: tool = "update_schedule"; break;
    case ManageKind::Triggers: tool = "update_trigger"; break;
    case ManageKind::Webhooks: tool = "update_webhook"; break;
    default: return sys(tx, "Pause/resume not supported for this resource.");
    }
    auto result = agent_ops::call_tool(*agent, tool, {{"enabled", enabled}, {"id", id}});
    if (!result) return sys(tx, fmt::format("Failed: {}", result.error()));
    sys(tx, fmt::format("{} {} {}.", manage_names(kind).singular, id, enabled ? "resumed" : "paused"));
}

namespace {

constexpr std::string_view CUSTOMERS_USAGE =
    "Usage: /customers [agent_id] · transcript <agent> <customer> · memory-list/-set/-delete <agent> <customer> "
    "[key] [value]";

void show(Agent& agent, UiSender& tx, std::string_view tool, std::string title, const Json& params) {
    auto result = agent_ops::call_tool(*agent, tool, params);
    if (!result) return sys(tx, fmt::format("Failed: {}", result.error()));
    open_json(tx, std::move(title), *result);
}

// `params` must hold a string under "key", because the success message reads it back with at(),
// which throws when it is missing. `done` is the closing word, such as "set" or "deleted".
void change_memory(Agent& agent, UiSender& tx, std::string_view tool, const Json& params, std::string_view done) {
    auto result = agent_ops::call_tool(*agent, tool, params);
    if (!result) return sys(tx, fmt::format("Failed: {}", result.error()));
    sys(tx, fmt::format("Customer memory '{}' {}.", params.at("key").get<std::string>(), done));
}

}  // namespace

void run_customers(Agent& agent, UiSender& tx, std::string_view args) {
    std::vector<std::string> w;
    for (auto word : text::split_whitespace(args)) w.emplace_back(word);
    // With no words the active agent's id becomes the single word, and the call goes on as if the
    // user had typed it.
    if (w.empty()) {
        auto id = active_agent_id(*agent);
        if (!id) return sys(tx, "No active agent. Usage: /customers <agent_id>");
        w.push_back(*id);
    }
    // The shape is checked before the agent is looked up, so a wrong word count gets the usage
    // text without a lookup. A single word is taken as an agent, even if it spells a subcommand.
    const bool known = w.size() == 1 || (w.size() == 3 && (w[0] == "transcript" || w[0] == "memory-list")) ||
                       (w.size() >= 5 && w[0] == "memory-set") || (w.size() == 4 && w[0] == "memory-delete");
    if (!known) return sys(tx, std::string(CUSTOMERS_USAGE));
    // The agent is the first word, or the second after a subcommand; it is
    // typed as the lists show it (an id, its beginning or the name).
    auto& agent_word = w.size() == 1 ? w[0] : w[1];
    auto found = ids::resolve(agent_word, ids::AGENT, *agent);
    if (!found) return sys(tx, found.error().text);
    // agent_word refers into `w`, so this puts the full id in the slot the branches below read.
    // Growing `w` in between could leave the reference dangling.
    agent_word = found->id;
    if (w.size() == 1) return show(agent, tx, "list_customer_sessions", "customer sessions", {{"agent_id", w[0]}});
    if (w.size() == 3 && w[0] == "transcript")
        return show(agent, tx, "get_customer_session_messages", "customer transcript",
                    {{"agent_id", w[1]}, {"customer_id", w[2]}});
    if (w.size() == 3 && w[0] == "memory-list")
        return show(agent, tx, "customer_memory_list", "customer memory", {{"agent_id", w[1]}, {"customer_id", w[2]}});
    if (w.size() >= 5 && w[0] == "memory-set") {
        std::string value;
        // The value is every word from the fifth on, joined by single spaces: "memory-set a c tone
        // very   brief" stores "very brief" under "tone", so runs of blanks are not kept.
        for (size_t i = 4; i < w.size(); ++i) value += (i > 4 ? " " : "") + w[i];
        return change_memory(agent, tx, "customer_memory_set",
                             {{"agent_id", w[1]}, {"customer_id", w[2]}, {"key", w[3]}, {"value", value}}, "set");
    }
    if (w.size() == 4 && w[0] == "memory-delete")
        return change_memory(agent, tx, "customer_memory_delete",
                             {{"agent_id", w[1]}, {"customer_id", w[2]}, {"key", w[3]}}, "deleted");
    sys(tx, std::string(CUSTOMERS_USAGE));
}

// True also covers a handler that failed and said so; false means that nothing was done or sent.
// c.text is an agent name, a resource id or the raw argument line, depending on the kind.
bool run_agent_command(const Command& c, Agent& agent, UiSender& tx) {
    switch (c.kind) {
    case K::SwitchAgent: switch_agent(agent, tx, c.text); return true;
    case K::DeleteAgent: delete_agent_flow(agent, tx, c.text, false); return true;
    case K::DeleteAgentWithChats: delete_agent_flow(agent, tx, c.text, true); return true;
    case K::SetEnabled: set_enabled(agent, tx, c.select.manage, c.text, c.flag); return true;
    case K::ShowCustomers: run_customers(agent, tx, c.text); return true;
    default: return false;
    }
}

}  // namespace vesk::cli::tui::commands
