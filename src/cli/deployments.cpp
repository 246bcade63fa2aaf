// cli/deployments.cpp — /deployments (the list and the ways to connect) and the
// deployment chooser the other deployment commands share.
#include "cli/deployments.hpp"

#include <fmt/format.h>

#include "cli/deployment_ops.hpp"
#include "cli/deployments_ui.hpp"
#include "cli/session.hpp"
#include "cli_agent.hpp"
#include "config/core.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::deployments {

using namespace colored;

namespace {

// "{subdomain padded to 24} {status}": the chooser's row.
std::string pick_row(const Json& d) {
    return fmt::format("{} {}", ui::pad(ui::shown(str_or(d, "subdomain", "(unnamed)")), 24),
                       ui::shown(str_or(d, "status", "unknown")));
}

const AgentProfile* first_assigned(const std::vector<AgentProfile>& agents, const std::string& id) {
    for (const auto& a : agents)
        if (a.assigned_to(id)) return &a;
    return nullptr;
}

std::string deployment_row(const Json& d, const std::vector<AgentProfile>& agents, const config::Config& cfg) {
    auto id = str_or(d, "id", "");
    std::string row = fmt::format("{} {} {}  {}", ui::pad(ui::shown(str_or(d, "subdomain", "(unnamed)")), 24),
                                  ui::pad(ui::shown(str_or(d, "status", "unknown")), 12),
                                  ui::shown(str_or(d, "instance_type", "")), ui::shown(str_or(d, "zone", "")));
    if (auto a = first_assigned(agents, id); a && !a->name.empty()) row += fmt::format("  [{}]", ui::shown(a->name));
    if (cfg.deployment_id && *cfg.deployment_id == id) row += render::active_marker();
    return row;
}

std::string painted(std::string_view color, std::string_view text) { return fmt::format("{}{}{}", color, text, reset); }

void ask_custom_url(CliAgent& agent, std::string_view default_url) {
    auto answer = ui::ask_text("Tovra URL", true, std::string(default_url));
    if (!answer) return;
    auto url = text::trim(*answer);
    if (url.empty()) return;
    session::connect_manual(agent, url);
}

// The local database with the key of DBAAS_API_KEY: nothing is saved and
// the first-run wizard does not run.
void connect_local_with_key(CliAgent& agent, const std::string& url, const std::string& key) {
    auto before = agent.config();
    try {
        agent.reconnect(url, key);
    } catch (const std::exception& e) {
        // reconnect has already swapped the URL and key in; a connection that
        // did not work must not replace the one that did.
        auto cfg = agent.config();
        cfg.tovra_url = before.tovra_url;
        cfg.api_key = before.api_key;
        agent.set_config(std::move(cfg));
        line(red, fmt::format("Connection failed: {}", e.what()));
        return;
    }
    line(green, fmt::format("Connected to {}", url));
    session::ensure_chat_session(agent);
}

void no_deployments(CliAgent& agent, std::string_view local_url) {
    line(yellow, "No deployments found.");
    auto choice = ui::choose("How would you like to connect?",
                             {fmt::format("Connect to localhost ({})", local_url), "Enter a custom URL",
                              "Deploy a new Tovra instance", "Cancel"});
    if (!choice) return;
    switch (*choice) {
        case 0: session::connect_manual(agent, local_url); break;
        case 1: ask_custom_url(agent, local_url); break;
        case 2: cmd_deploy(agent); break;
        default: break;
    }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> pick_deployment(const api::VeskClient& client,
                                                                   std::string_view prompt,
                                                                   std::string_view none_found) {
    auto answer = ui::fetch("Loading deployments...", [&] { return client.list_deployments(); });
    if (!answer) {
        line(red, fmt::format("Failed to fetch deployments: {}", answer.error));
        return std::nullopt;
    }
    auto shown = visible_deployments(*answer);
    if (shown.empty()) {
        line(yellow, none_found);
        return std::nullopt;
    }
    std::vector<std::string> rows;
    for (const auto& d : shown) rows.push_back(pick_row(d));
    auto choice = ui::choose(std::string(prompt), std::move(rows));
    if (!choice) {
        ui::cancelled();
        return std::nullopt;
    }
    auto id = str_or(shown[*choice], "id", "");
    if (id.empty()) {
        line(red, "Deployment has no ID.");
        return std::nullopt;
    }
    return std::pair{id, str_or(shown[*choice], "subdomain", "(unnamed)")};
}

void cmd_deployments(CliAgent& agent, std::string_view local_url) {
    render::loading("Fetching deployments...");
    Json answer;
    try {
        answer = agent.client().list_deployments();
    } catch (const std::exception&) {
        // An unreadable list is an empty one here; the local ways still work.
    }
    std::vector<AgentProfile> agents;
    try {
        agents = agent.list_agents();
    } catch (const std::exception&) {
    }
    render::loading_clear();
    auto cfg = agent.config();
    auto local = find_local_entry(config::env_var("DBAAS_API_URL"), local_url, cfg);
    auto shown = visible_deployments(answer);

    if (!local && shown.empty()) {
        no_deployments(agent, local_url);
        return;
    }

    std::vector<std::string> items;
    if (local)
        items.push_back(fmt::format("{} {}{}", ui::pad(local->label, 24), ui::shown(local->url),
                                    local->active ? render::active_marker() : ""));
    const size_t first = items.size();
    std::optional<size_t> saved;  // the connected deployment's row
    for (size_t i = 0; i < shown.size(); ++i) {
        items.push_back(deployment_row(shown[i], agents, cfg));
        if (!saved && cfg.deployment_id && str_member(shown[i], "id") == *cfg.deployment_id) saved = first + i;
    }
    size_t initial = (local && local->active) || !saved ? 0 : *saved;
    const size_t deploy_new = items.size();
    items.push_back(painted(green, "+ Deploy new instance"));
    items.push_back(painted(dim, "Connect to localhost"));
    items.push_back(painted(dim, "Enter a custom URL"));

    auto choice = ui::choose(fmt::format("Deployments ({})", shown.size()), std::move(items), initial);
    if (!choice) {
        ui::cancelled();
        return;
    }
    if (local && *choice == 0) {
        if (local->active) {
            line(dim, fmt::format("Already connected to {}", ui::shown(local->url)));
            return;
        }
        auto key = config::env_var("DBAAS_API_KEY");
        if (!key || key->empty())
            session::connect_manual(agent, local->url);
        else
            connect_local_with_key(agent, local->url, *key);
        return;
    }
    if (*choice < deploy_new) {
        const auto& record = shown[*choice - first];
        const auto* assigned = first_assigned(agents, str_or(record, "id", ""));
        cmd_deployment_detail(agent, record, assigned ? std::optional<AgentProfile>(*assigned) : std::nullopt);
        return;
    }
    switch (*choice - deploy_new) {
        case 0: cmd_deploy(agent); break;
        case 1: session::connect_manual(agent, local_url); break;
        default: ask_custom_url(agent, local_url); break;
    }
}

}  // namespace vesk::cli::deployments
