// cli/deployments_cluster.cpp — /cluster: a deployment's nodes in a menu loop
// (scale, autoscaling bounds, node-configuration presets), the node list read
// again after every action.
#include <fmt/format.h>

#include "cli/deployment_ops.hpp"
#include "cli/deployments.hpp"
#include "cli/deployments_ui.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::deployments {

using namespace colored;

namespace {

// The two ranges differ at the low end: a manual scale starts at 2 nodes, while an autoscaling
// bound may be 1. The prompts and messages below spell the ranges out as text, so they have to
// change together with these constants.
constexpr int64_t MIN_NODES = 2, MAX_NODES = 10;      // node count
constexpr int64_t MIN_BOUND = 1, MAX_BOUND = 10;      // autoscaling

// Accepts the preset list under either of two keys. The menu's listing and apply_preset both read
// through here, so they agree on which presets exist.
std::vector<Json> presets_of(const Json& answer) { return first_array(answer, {"configurations", "node_configurations"}); }

// Asks for one number and sends it without a further yes. Enter takes the default, MIN_NODES, so
// it requests 2 nodes.
void scale(const api::VeskClient& client, std::string_view id) {
    auto count = ui::ask_number("New node_count (2..=10)", MIN_NODES);
    // Leaving the question and giving a number out of range end the same way, with nothing sent: 1
    // and 11 are refused, 2 and 10 pass. The emptiness test comes first because the comparisons
    // dereference `count`.
    if (!count || *count < MIN_NODES || *count > MAX_NODES) return line(yellow, "Cancelled (must be 2..=10).");
    auto done = ui::fetch("Submitting scale...", [&] { return client.scale_deployment(id, *count); });
    if (!done) return line(red, fmt::format("Failed: {}", done.error));
    line(green, fmt::format("Scale queued: {} nodes.", *count));
}

void autoscale(const api::VeskClient& client, std::string_view id) {
    // Enter takes a bound's default; leaving either question sends nothing.
    auto min = ui::ask_number("min_nodes (1..=10)", 1);
    if (!min) return ui::cancelled();
    auto max = ui::ask_number("max_nodes (1..=10)", 3);
    if (!max) return ui::cancelled();
    auto in_bounds = [](int64_t n) { return n >= MIN_BOUND && n <= MAX_BOUND; };
    // Checks each bound by itself and then the pair. Equal bounds pass, so 3 and 3 is accepted.
    // Entering 5 for the minimum and taking the default 3 for the maximum is refused, although
    // both lie within 1..=10.
    if (!in_bounds(*min) || !in_bounds(*max) || *min > *max)
        return line(yellow, "Invalid range — both 1..=10 and min<=max required.");
    auto done = ui::fetch("Submitting autoscaling...", [&] { return client.update_deployment_autoscaling(id, *min, *max); });
    if (!done) return line(red, fmt::format("Failed: {}", done.error));
    line(green, fmt::format("Autoscaling updated: min={} max={}.", *min, *max));
}

// Picks a node, then a preset, and sends the pair. The empty cases are settled before either
// question, so a menu without rows is not put up. `nodes` is the list the caller has just shown.
void apply_preset(const api::VeskClient& client, std::string_view id, const std::vector<Json>& nodes) {
    if (nodes.empty()) return line(yellow, "No nodes to apply config to.");
    auto listed = ui::attempt([&] { return client.list_node_configurations(); });
    if (!listed) return line(red, fmt::format("Failed to list configs: {}", listed.error));
    auto presets = presets_of(*listed);
    if (presets.empty()) return line(yellow, "No node-config presets exist. Create one in the GUI or via korvane.");

    std::vector<std::string> node_rows;
    for (const auto& n : nodes)
        node_rows.push_back(fmt::format("{} {}", ui::pad(ui::shown(str_or(n, "node_ip", "(no-ip)")), 18),
                                        ui::shown(str_or(n, "status", ""))));
    auto node = ui::choose("Apply config to which node?", std::move(node_rows));
    if (!node) return;
    // The row showed "(no-ip)" for a missing address. Reading the member again with an empty
    // fallback keeps that placeholder out of the request and lets the next line stop.
    auto ip = str_or(nodes[*node], "node_ip", "");
    if (ip.empty()) return line(red, "Node has no IP.");

    std::vector<std::string> preset_rows;
    for (const auto& p : presets)
        preset_rows.push_back(fmt::format("{} {}{}{}", ui::pad(ui::shown(str_or(p, "name", "(unnamed)")), 24), dim,
                                          ui::shown(str_or(p, "id", "")), reset));
    auto preset = ui::choose("Apply which config?", std::move(preset_rows));
    if (!preset) return;
    // The id decides which preset is applied; the name is a label, and several presets may all
    // read "(unnamed)". The id is therefore shown dimmed beside each name.
    auto config_id = str_or(presets[*preset], "id", "");
    if (config_id.empty()) return line(red, "Config has no ID.");

    auto done = ui::fetch("Applying config...", [&] { return client.apply_node_configuration(id, ip, config_id); });
    if (!done) return line(red, fmt::format("Failed: {}", done.error));
    line(green, fmt::format("Config applied to {}.", ui::shown(ip)));
}

// Read-only and not tied to a deployment, hence no id parameter. Afterwards the menu loop loads
// and prints the nodes again.
void list_presets(const api::VeskClient& client) {
    auto listed = ui::fetch("Loading node-config presets...", [&] { return client.list_node_configurations(); });
    if (!listed) return line(red, fmt::format("Failed: {}", listed.error));
    auto presets = presets_of(*listed);
    if (presets.empty()) return ui::out(fmt::format("  {}No presets.{}\n", dim, reset));
    std::string text;
    for (const auto& p : presets)
        text += fmt::format("  {}{}{} {}{}  {}{}\n", bold, ui::pad(ui::shown(str_or(p, "name", "(unnamed)")), 24), reset,
                            dim, ui::shown(str_or(p, "id", "")), ui::shown(str_or(p, "access_mode", "")), reset);
    ui::out(text);
}

}  // namespace

void cmd_cluster(const api::VeskClient& client) {
    if (auto picked = pick_deployment(client, "Manage cluster for which deployment?"))
        cmd_cluster_for_deployment(client, picked->first, picked->second);
}

void cmd_cluster_for_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain) {
    // Every pass reloads the nodes, so the vector given to apply_preset is the one on screen.
    // Scaling is only queued, so the next listing may still show the old count.
    for (;;) {
        auto listed = ui::fetch(fmt::format("Loading nodes for {}...", ui::shown(subdomain)),
                                [&] { return client.list_deployment_nodes(id); });
        if (!listed) return line(red, fmt::format("Failed to list nodes: {}", listed.error));
        auto nodes = array_member(*listed, "nodes");
        std::string rows;
        // Missing members do not drop a node from the list: the row falls back to "(no-ip)" and
        // "unknown", and an absent configuration id leaves a bare "cfg=".
        for (const auto& n : nodes)
            rows += fmt::format("  {}{}{} {}{}{} {}cfg={}{}\n", bold, ui::pad(ui::shown(str_or(n, "node_ip", "(no-ip)")), 18),
                                reset, dim, ui::pad(ui::shown(str_or(n, "status", "unknown")), 14), reset, dim,
                                ui::shown(str_or(n, "configuration_id", "")), reset);
        ui::print_listing(fmt::format("{}  /  cluster ({} nodes)", ui::shown(subdomain), nodes.size()), rows,
                          "No node data yet (single-node deployment?).");

        // The order of these labels is tied to the case numbers below and to the 5 that stands for
        // "Back". A new entry anywhere before "Back" shifts both.
        auto choice = ui::choose("Action", {"Scale node count", "Update autoscaling policy",
                                            "Apply node configuration to a node", "List node-config presets",
                                            "Refresh", "Back"});
        if (!choice || *choice == 5) return;
        switch (*choice) {
            case 0: scale(client, id); break;
            case 1: autoscale(client, id); break;
            case 2: apply_preset(client, id, nodes); break;
            case 3: list_presets(client); break;
            // "Refresh" is position 4 and needs no code of its own, because going round the loop
            // already reads the nodes again.
            default: break;  // Refresh
        }
    }
}

}  // namespace vesk::cli::deployments
