// cli/tui/cmd_ops.hpp — the full-screen view's agent-operation commands: the
// audit log, agent sessions, lessons and orchestration trees shown as JSON;
// schedules, triggers, webhooks, receivers and evaluation datasets deleted,
// tested, created or run through the server's named tools; an outbound
// webhook removed by its id.
//
// A tool that answers with a success status but says inside its answer that
// it failed ({"success": false}, an "error" member) is reported as a failure.
#pragma once
#include <string>
#include <string_view>

#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

// The kinds of this family the view runs, their lists included.
bool is_ops_command(CommandKind kind);
// Runs it; false for any other kind.
bool run_ops_command(Command& c, Agent& agent, UiSender& tx);

// The tool called with `params`; its answer as a JSON overlay under
// `title`, or "Failed to load {title}: {error}".
void tovra_tool_overlay(Agent& agent, UiSender& tx, std::string_view title, std::string_view tool,
                        const Json& params);
// The tool called with {"id": id}: "{what} {id} deleted." where `what` is
// the tool name without its "delete_" prefix, else "Failed: {error}".
void tovra_delete(Agent& agent, UiSender& tx, std::string_view tool, const std::string& id);

}  // namespace vesk::cli::tui::commands
