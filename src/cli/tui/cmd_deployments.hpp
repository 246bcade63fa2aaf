// cli/tui/cmd_deployments.hpp — the full-screen deployment commands: connect,
// restart, delete, usage, scale, autoscale and module upgrades of a
// deployment; metrics, inactivity, API keys and backups of the connected one;
// managed disks, backend templates and node configurations; /deploy and the
// submission of its wizard. The line mode's platform operations do the work.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

// Runs the command when it is one of these; false otherwise.
bool run_deployment_command(const Command& command, Agent& agent, UiSender& tx);

// Whether the view runs the command itself (rather than the line mode).
bool handles_deployment_command(CommandKind kind);

// A whole signed 64-bit number, a leading "+" or "-" allowed.
std::optional<int64_t> parse_i64(std::string_view text);

struct ModuleVersions {
    std::string current;  // empty when unknown
    bool latest = false;
    std::vector<std::string> available;
};
// Never fails: a lookup that fails leaves its part unknown or empty.
ModuleVersions fetch_module_versions(const CliAgent& agent, std::string_view id, std::string_view module);
void upgrade_show_versions(const CliAgent& agent, UiSender& tx, std::string_view id, std::string_view module);
void upgrade_module_validated(const CliAgent& agent, UiSender& tx, std::string_view id, std::string_view module,
                              std::string_view version);

}  // namespace vesk::cli::tui::commands
