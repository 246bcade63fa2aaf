// cli/permissions.hpp — the permission commands of the line-mode shell (the
// view with its action menu, the per-group tool editor, /permissions set and
// reset) and the five-question builder that the agent wizards use for an
// agent's permission set.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::permissions {

// "allow" green, "confirm" yellow, "deny" red, each closed by a reset.
std::string level_text(config::PermissionLevel level);

// The tools each group of the tool editor lists, in order.
extern const std::vector<std::string_view> LOCAL_EDITOR_TOOLS;
extern const std::vector<std::string_view> REMOTE_EDITOR_TOOLS;

// The view: the default level, the local and remote tool entries, the
// collection overrides and the session's "allow always" approvals.
std::string view_text(const config::Permissions& set, std::vector<std::string> approvals, size_t width);

// --- Operations both views use ---------------------------------------------------
// Each asks the server first (a refusal throws VeskError and changes
// nothing), then changes the session's set, then saves that set to the
// permission files so the change outlives a restart. The result is the line
// saying why the files could not be written; none when they were. A tool's
// level is set through `settings::change_setting` with the key "perm".
using NotSaved = std::optional<std::string>;
NotSaved save_levels(const CliAgent& agent);
NotSaved clear_tool_level(CliAgent& agent, std::string_view tool);
// Also empties the session's allow-always set.
NotSaved reset_levels(CliAgent& agent);

void cmd_permissions(CliAgent& agent);
void cmd_permissions_edit(CliAgent& agent, bool local);
void cmd_permissions_set(CliAgent& agent, std::string_view args);
void cmd_permissions_reset(CliAgent& agent);

// One group of the builder: its question, the tool whose level is shown
// first, the level shown when that tool has no entry, and the tools that
// receive the answer.
struct BuilderGroup {
    std::string_view title;
    std::string_view shown_tool;
    config::PermissionLevel fallback;
    std::vector<std::string_view> tools;
};
extern const std::array<BuilderGroup, 4> BUILDER_GROUPS;
inline constexpr std::string_view BUILDER_DEFAULT_TITLE = "Default for all other tools";

// The five levels the builder shows first for a working set: one per group,
// then the default level.
std::array<config::PermissionLevel, 5> builder_preselection(const config::Permissions& working);
// The working set with each group's tools at its answer and the default at
// the fifth; every other tool entry and the collection levels stay.
config::Permissions apply_builder_answers(config::Permissions working,
                                          const std::array<config::PermissionLevel, 5>& answers);
// Asks the five questions over `current` (the built-in table when none);
// Enter keeps the level shown. None when a question was left (Esc, Ctrl-C).
std::optional<config::Permissions> build_permissions_interactive(const std::optional<config::Permissions>& current);

}  // namespace vesk::cli::permissions
