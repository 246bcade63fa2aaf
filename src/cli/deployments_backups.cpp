// cli/deployments_backups.cpp — /backups: a deployment's backups in a menu
// loop (create, restore, delete), the list read again after every action.
#include <fmt/format.h>

#include "cli/deployment_ops.hpp"
#include "cli/deployments.hpp"
#include "cli/deployments_ui.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::deployments {

using namespace colored;

namespace {

// Prefers `backup_id` and falls back to `id`. A record with neither gives an empty string, which
// restore_backup and delete_backup test for before they ask for a yes or send a request.
std::string backup_id(const Json& b) {
    if (auto id = str_member(b, "backup_id")) return *id;
    return str_or(b, "id", "");
}

std::string backup_row(const Json& b) {
    auto id = backup_id(b);
    // The placeholder belongs to this row alone: backup_id itself still answers with an empty
    // string, so "(no-id)" cannot reach a request as if it were an id.
    if (!str_member(b, "backup_id") && !str_member(b, "id")) id = "(no-id)";
    // The id is cut to 16 characters inside an 18-wide column, so at least two blanks follow it.
    // An ISO timestamp cut at 19 characters ends after its seconds, which drops fractions and the
    // zone.
    return fmt::format("  {}{}{} {}{} {} {}{}\n", bold, ui::pad(ui::shown(text::prefix_chars(id, 16)), 18), reset, dim,
                       ui::pad(ui::shown(str_or(b, "type", "")), 10),
                       ui::pad(ui::shown(str_or(b, "status", "unknown")), 14),
                       ui::shown(text::prefix_chars(str_or(b, "created_at", ""), 19)), reset);
}

// Works on the deployment's id and returns to the menu loop whatever happens, since a failure is
// printed here and goes no further.
void create_backup(const api::VeskClient& client, std::string_view id) {
    // The menu rows are also the values sent: `types[*type]` reads back the very word that was
    // shown, so rewording a row changes the request.
    static const std::vector<std::string> types{"manual", "scheduled"};
    auto type = ui::choose("Type", types);
    if (!type) return;
    auto description = ui::ask_text("Description (optional)", true);  // Enter skips it; Esc sends nothing
    if (!description) return ui::cancelled();
    // A skipped description is an engaged but empty optional, so it passes the check above and
    // goes out as an empty string.
    auto made = ui::fetch("Creating backup...",
                          [&] { return client.create_deployment_backup(id, types[*type], *description); });
    if (!made) return line(red, fmt::format("Failed to create backup: {}", made.error));
    line(green, "Backup queued.");
    ui::out(fmt::format("  {}backup_id:{} {}{}{}\n", dim, reset, yellow, ui::shown(str_or(*made, "backup_id", "?")),
                    reset));
}

// `backups` must be the list the caller has just printed, because the menu answers with a position
// and that position is looked up in this vector.
void restore_backup(const api::VeskClient& client, std::string_view id, std::string_view subdomain,
                    const std::vector<Json>& backups) {
    std::vector<std::string> rows;
    for (const auto& b : backups)
        rows.push_back(fmt::format("{} {} {}", ui::pad(ui::shown(backup_id(b)), 24),
                                   ui::pad(ui::shown(str_or(b, "status", "")), 14),
                                   ui::shown(str_or(b, "created_at", ""))));
    auto choice = ui::choose("Restore from which backup?", std::move(rows));
    if (!choice) return;
    // Read again from the record and not from the row, whose text was padded and passed through
    // ui::shown for the screen.
    auto chosen = backup_id(backups[*choice]);
    if (chosen.empty()) return line(red, "Backup has no ID — cannot restore.");

    ui::out(fmt::format("{}{}Restore is destructive.{} Current data is replaced.\n", red, bold, reset));
    if (!ui::agreed(fmt::format("Restore {} from backup {}?", ui::shown(subdomain), ui::shown(chosen)))) return;
    // A second gate after the yes: the subdomain has to be typed. `value_or(false)` folds a
    // question that was left and a name that did not match into the same answer, so neither queues
    // a restore.
    if (!ui::confirm_by_name(subdomain).value_or(false)) return;

    auto queued = ui::fetch("Submitting restore task...", [&] { return client.restore_deployment_backup(id, chosen); });
    if (!queued) return line(red, fmt::format("Failed to queue restore: {}", queued.error));
    line(green, "Restore queued.");
    ui::task_line(task_id_of(*queued));
}

// Needs no deployment id, since the request names the backup by its own id. Row i of the menu
// stands for `backups[i]`, as in restore_backup.
void delete_backup(const api::VeskClient& client, const std::vector<Json>& backups) {
    std::vector<std::string> rows;
    for (const auto& b : backups)
        rows.push_back(fmt::format("{} {}", ui::pad(ui::shown(backup_id(b)), 24), ui::shown(str_or(b, "status", ""))));
    auto choice = ui::choose("Delete which backup?", std::move(rows));
    if (!choice) return;
    auto chosen = backup_id(backups[*choice]);
    if (chosen.empty()) return line(red, "Backup has no ID — cannot delete.");
    if (!ui::agreed(fmt::format("Permanently delete backup {}?", ui::shown(chosen)))) return;
    auto deleted = ui::fetch("Deleting backup...", [&] { return client.delete_backup(chosen); });
    if (!deleted) return line(red, fmt::format("Failed to delete backup: {}", deleted.error));
    line(green, "Backup deleted.");
}

}  // namespace

void cmd_backups(const api::VeskClient& client) {
    if (auto picked = pick_deployment(client, "Manage backups for which deployment?"))
        cmd_backups_for_deployment(client, picked->first, picked->second);
}

void cmd_backups_for_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain) {
    // Each pass reads the list afresh, so a backup just created or deleted shows up in the next
    // listing. A failed listing ends the command, while a failed action only prints its message
    // and comes back here.
    for (;;) {
        auto listed = ui::fetch(fmt::format("Loading backups for {}...", ui::shown(subdomain)),
                                [&] { return client.list_deployment_backups(id); });
        if (!listed) return line(red, fmt::format("Failed to list backups: {}", listed.error));
        auto backups = array_member(*listed, "backups");
        std::string rows;
        for (const auto& b : backups) rows += backup_row(b);
        ui::print_listing(fmt::format("{}  /  backups ({})", ui::shown(subdomain), backups.size()), rows,
                          "No backups yet. Create one to get started.");

        // "Create new backup" keeps position 0 in both menus. Restore and delete take positions 1
        // and 2, and are offered when there is something to act on.
        std::vector<std::string> actions{"Create new backup"};
        if (!backups.empty()) actions.insert(actions.end(), {"Restore from a backup", "Delete a backup"});
        actions.emplace_back("Back");
        auto choice = ui::choose("Action", actions);
        // "Back" is matched by its text because its position moves: 1 with no backups, 3
        // otherwise. The test has to stay ahead of the position checks, or "Back" at 1 would start
        // a restore.
        if (!choice || actions[*choice] == "Back") return;
        if (*choice == 0)
            create_backup(client, id);
        else if (*choice == 1)
            restore_backup(client, id, subdomain, backups);
        else
            delete_backup(client, backups);
    }
}

}  // namespace vesk::cli::deployments
