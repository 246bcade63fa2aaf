// cli/tui/cmd_agents.hpp — the full-screen agent commands: switching to an
// agent, deleting one (with or without its chats), pausing and resuming
// schedules, triggers and webhooks, and /customers. Run by the executor in
// a background task; they report through interface events only.
#pragma once
#include <expected>
#include <optional>
#include <string>

#include "agents.hpp"
#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

// The first stored profile named exactly `name`, none when no profile has
// that name; the error's display text when the agents cannot be listed.
std::expected<std::optional<AgentProfile>, std::string> find_agent_profile(const CliAgent& agent,
                                                                           const std::string& name);

// Runs the command when it is one of these; false otherwise.
bool run_agent_command(const Command& command, Agent& agent, UiSender& tx);

void delete_agent_flow(Agent& agent, UiSender& tx, const std::string& name, bool with_chats);
void set_enabled(Agent& agent, UiSender& tx, ManageKind kind, const std::string& id, bool enabled);
void run_customers(Agent& agent, UiSender& tx, std::string_view args);

}  // namespace vesk::cli::tui::commands
