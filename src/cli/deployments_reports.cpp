// cli/deployments_reports.cpp — /usage, /metrics and /inactivity (one report
// each) and /disks (a deployment's managed disks in a menu loop).
#include <fmt/format.h>

#include "cli/deployment_ops.hpp"
#include "cli/deployments.hpp"
#include "cli/deployments_ui.hpp"
#include "cli/pick_rows.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::deployments {

using namespace colored;

namespace {

using Report = Json (api::VeskClient::*)(std::string_view) const;

void show_report(const api::VeskClient& client, std::string_view prompt, std::string_view what, Report request) {
    auto picked = pick_deployment(client, prompt);
    if (!picked) return;
    const auto& [id, subdomain] = *picked;
    auto report = ui::fetch(fmt::format("Loading {} for {}...", what, ui::shown(subdomain)),
                            [&] { return (client.*request)(id); });
    if (!report) return line(red, fmt::format("Failed to fetch {}: {}", what, report.error));
    auto width = ui::rule_width();
    ui::out(render::separator_labeled_text(fmt::format("{}  /  {}", ui::shown(subdomain), what), width) +
        kv_summary_text(*report) + render::separator_text(width));
}

std::optional<std::string> disk_id(const Json& d) {
    if (auto id = str_member(d, "disk_id")) return id;
    return str_member(d, "id");
}

// "20 GB" for a whole, non-negative size; "-" otherwise.
std::string size_text(const Json& d) {
    auto it = d.is_object() ? d.find("size_gb") : d.end();
    if (it == d.end()) return "-";
    if (it->is_number_unsigned()) return fmt::format("{} GB", it->get<uint64_t>());
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return fmt::format("{} GB", it->get<int64_t>());
    if (it->is_number_float()) {
        double v = it->get<double>();
        if (v >= 0 && v == static_cast<double>(static_cast<uint64_t>(v)) && v < 1e18)
            return fmt::format("{} GB", static_cast<uint64_t>(v));
    }
    return "-";
}

void delete_disk(const api::VeskClient& client, const std::vector<Json>& disks) {
    std::vector<std::string> rows;
    for (const auto& d : disks)
        rows.push_back(pick_rows::disk_row(d));
    auto choice = ui::choose("Delete which disk?", std::move(rows));
    if (!choice) return;
    auto id = disk_id(disks[*choice]).value_or("");
    if (id.empty()) return line(red, "Disk has no ID.");
    line(dim, "Note: korvane rejects deletes for disks still attached to a running deployment.");
    if (!ui::agreed(fmt::format("Permanently delete disk {}?", ui::shown(id)))) return;
    auto done = ui::fetch("Deleting disk...", [&] { return client.delete_managed_disk(id); });
    if (!done) return line(red, fmt::format("Failed: {}", done.error));
    line(green, "Disk deleted.");
}

}  // namespace

void print_kv_summary(const Json& report) { ui::out(kv_summary_text(report)); }

void cmd_usage(const api::VeskClient& client) {
    show_report(client, "Show usage for which deployment?", "usage", &api::VeskClient::get_deployment_usage);
}

void cmd_metrics(const api::VeskClient& client) {
    show_report(client, "Show metrics for which deployment?", "metrics", &api::VeskClient::get_deployment_metrics);
}

void cmd_inactivity(const api::VeskClient& client) {
    show_report(client, "Show inactivity for which deployment?", "inactivity",
                &api::VeskClient::get_deployment_inactivity);
}

void cmd_disks(const api::VeskClient& client) {
    if (auto picked = pick_deployment(client, "Manage disks for which deployment?"))
        cmd_disks_for_deployment(client, picked->first, picked->second);
}

void cmd_disks_for_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain) {
    for (;;) {
        auto listed = ui::fetch(fmt::format("Loading managed disks for {}...", ui::shown(subdomain)),
                                [&] { return client.list_managed_disks(id); });
        if (!listed) return line(red, fmt::format("Failed to list disks: {}", listed.error));
        auto disks = first_array(*listed, {"managed_disks", "disks"});
        std::string rows;
        for (const auto& d : disks)
            rows += fmt::format("  {}{}{} {}{} {}{}\n", bold,
                                ui::pad(ui::shown(text::prefix_chars(disk_id(d).value_or("(no-id)"), 16)), 18), reset,
                                dim, ui::pad(size_text(d), 10), ui::shown(str_or(d, "status", "unknown")), reset);
        ui::print_listing(fmt::format("{}  /  disks ({})", ui::shown(subdomain), disks.size()), rows, "No managed disks.");

        std::vector<std::string> actions;
        if (!disks.empty()) actions.emplace_back("Delete a disk");
        actions.insert(actions.end(), {"Refresh", "Back"});
        auto choice = ui::choose("Action", actions);
        if (!choice || actions[*choice] == "Back") return;
        if (actions[*choice] == "Delete a disk") delete_disk(client, disks);
    }
}

}  // namespace vesk::cli::deployments
