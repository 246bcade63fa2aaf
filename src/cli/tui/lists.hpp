// cli/tui/lists.hpp — the full-screen view's management lists and their
// action menus. A list command fetches one kind of server object afresh,
// shows it as a pick list titled "{plural} · Enter to act"; choosing a row
// opens the kind's action menu (or runs its only action), and choosing an
// action runs it as a command (asked about first when the command asks), a
// prefilled input line, or a form. Nothing here keeps state or caches.
//
//     open_manage(ManageKind::Deployments, agent, tx);   // from a task
//
// A new action is a row of the kind's action table plus either a
// `command_for` mapping (a command the executor runs) or a special case in
// `dispatch_manage_action`.
#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

struct ManageNames {
    std::string_view plural;    // list title, "No {}."
    std::string_view singular;  // action menu title
};
ManageNames manage_names(ManageKind kind);

// The deployment the session is connected to: the configuration's
// deployment id when it is set, not empty and not "local".
std::optional<std::string> connected_deployment(const CliAgent& agent);
// The stored id of the session's active agent (the profile named by the
// configuration's active agent name); none without one, for a built-in
// agent, or when the agents cannot be listed.
std::optional<std::string> active_agent_id(const CliAgent& agent);
inline constexpr std::string_view NOT_CONNECTED = "Not connected to a deployment. Use /deployments to connect first.";

// The array in a reply: the value itself, else the first of `keys` holding
// an array, else the first array member by key order; else empty.
std::vector<Json> extract_array(const Json& value, std::initializer_list<std::string_view> keys);
// The first of `keys` whose member is a non-empty string.
std::optional<std::string> first_str(const Json& item, std::initializer_list<std::string_view> keys);
// A generic row's label: title, "[id]" and "(status)", else the compact
// JSON; the value in front when the label does not show it; the enabled
// mark for schedules, triggers and webhooks.
std::string manage_label(ManageKind kind, const Json& item, std::string_view value);
// The first `n` bytes of a text, cut back to a character boundary.
std::string_view prefix_bytes(std::string_view text, size_t n);

// The rows of a list, or the one message to show instead; `notes` gathers
// the warnings to show beside the rows (a record left out).
std::expected<std::vector<SelectItem>, std::string> fetch_manage_items(ManageKind kind, const CliAgent& agent,
                                                                       std::vector<std::string>* notes = nullptr);
// Fetches and opens the list; a failure or an empty list is one message.
void open_manage(ManageKind kind, Agent& agent, UiSender& tx);

struct ManageAction {
    std::string_view word;   // the row's value
    std::string_view label;  // shown in the menu
};
// The kind's actions in menu order; a kind with one action opens no menu.
std::span<const ManageAction> manage_actions(ManageKind kind);

// Choosing a management row: the only action at once, else the menu.
void open_actions(ManageKind kind, const std::string& id, Agent& agent, UiSender& tx);
// Performs one action word on the object whose row value is `id`.
void dispatch_manage_action(ManageKind kind, const std::string& id, std::string_view word, Agent& agent,
                            UiSender& tx);
// The command a plain action runs; none for a pair it does not know.
std::optional<Command> command_for(ManageKind kind, std::string_view word, const std::string& id);

// The list commands ("/agents", "/keys" …) open their list; false for any
// other command.
bool run_list_command(const Command& command, Agent& agent, UiSender& tx);

}  // namespace vesk::cli::tui::commands
