// cli/deployments_keys.cpp — /keys: a deployment's API keys in a menu loop
// (create, revoke). A new key's value is printed once and kept nowhere: not
// in the log, the input history or any file.
#include <fmt/format.h>

#include "cli/deployment_ops.hpp"
#include "cli/deployments.hpp"
#include "cli/deployments_ui.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::deployments {

using namespace colored;

namespace {

std::string key_label(const Json& k) { return ui::shown(str_or(k, "label", "(unlabeled)")); }

bool is_admin(const Json& k) {
    auto it = k.is_object() ? k.find("is_admin") : k.end();
    return it != k.end() && it->is_boolean() && it->get<bool>();
}

std::string key_row(const Json& k) {
    auto role = is_admin(k) ? fmt::format("{}{}{}", yellow, ui::pad("admin", 10), reset)
                            : fmt::format("{}{}{}", dim, ui::pad("user", 10), reset);
    return fmt::format("  {}{}{} {}  {}{}{}  {}{}{}\n", bold, ui::pad(key_label(k), 24), reset, role, dim,
                       ui::pad(ui::shown(str_or(k, "key_preview", "")), 14), reset, dim,
                       ui::shown(text::prefix_chars(str_or(k, "created_at", ""), 10)), reset);
}

void create_key(const api::VeskClient& client, std::string_view id) {
    auto typed = ui::ask_text("Label (e.g. \"prod-server\")", false);
    auto label = typed ? std::string(text::trim(*typed)) : std::string();
    if (label.empty()) return ui::cancelled();
    // Enter skips the description and answers no; leaving a question sends nothing.
    auto description = ui::ask_text("Description (optional)", true);
    if (!description) return ui::cancelled();
    auto admin = ui::confirm("Admin privileges? (can manage other keys)");
    if (!admin) return ui::cancelled();
    auto made = ui::fetch("Creating key...",
                          [&] { return client.create_deployment_key(id, label, *description, *admin); });
    if (!made) return line(red, fmt::format("Failed to create key: {}", made.error));
    line(green, KEY_CREATED);
    if (auto key = str_member(*made, "key"); key && !key->empty()) {
        ui::out(fmt::format("  {}{}{}\n", bold, ui::shown(*key), reset));
        ui::out(fmt::format("  {}{}{}\n", yellow, KEY_SAVE_NOTE, reset));
    }
}

void revoke_key(const api::VeskClient& client, std::string_view id, const std::vector<Json>& keys) {
    std::vector<std::string> rows;
    for (const auto& k : keys)
        rows.push_back(fmt::format("{} {}{}{}", ui::pad(key_label(k), 24), dim, ui::shown(str_or(k, "key_preview", "")),
                                   reset));
    auto choice = ui::choose("Revoke which key?", std::move(rows));
    if (!choice) return;
    const auto& key = keys[*choice];
    auto key_id = str_or(key, "id", "");
    if (key_id.empty()) return line(red, "Key has no ID — cannot revoke.");
    if (!ui::agreed(fmt::format("Revoke key '{}'? Anything using it will stop working.", key_label(key)))) return;
    auto done = ui::fetch("Revoking...", [&] { return client.revoke_deployment_key(id, key_id); });
    if (!done) return line(red, fmt::format("Failed to revoke: {}", done.error));
    line(green, "Key revoked.");
}

}  // namespace

void cmd_keys(const api::VeskClient& client) {
    if (auto picked = pick_deployment(client, "Manage keys for which deployment?", "No deployments to manage keys for."))
        cmd_keys_for_deployment(client, picked->first, picked->second);
}

void cmd_keys_for_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain) {
    for (;;) {
        auto listed = ui::fetch(fmt::format("Loading keys for {}...", ui::shown(subdomain)),
                                [&] { return client.list_deployment_keys(id); });
        if (!listed) return line(red, fmt::format("Failed to list keys: {}", listed.error));
        auto keys = array_member(*listed, "keys");
        std::string rows;
        for (const auto& k : keys) rows += key_row(k);
        ui::print_listing(fmt::format("{}  /  api keys ({})", ui::shown(subdomain), keys.size()), rows,
                          "No keys yet. Create one to start using this deployment.");

        std::vector<std::string> actions{"Create new key"};
        if (!keys.empty()) actions.emplace_back("Revoke a key");
        actions.emplace_back("Back");
        auto choice = ui::choose("Action", actions);
        if (!choice || actions[*choice] == "Back") return;
        if (*choice == 0)
            create_key(client, id);
        else
            revoke_key(client, id, keys);
    }
}

}  // namespace vesk::cli::deployments
