// cli/deployments_detail.cpp — a deployment's detail screen and its actions:
// connecting the session (with the provider-key check and the agent choice),
// restart, module upgrade and delete.
#include <cmath>

#include <fmt/format.h>

#include "cli/agents.hpp"
#include "cli/deployment_ops.hpp"
#include "cli/deployments.hpp"
#include "cli/deployments_ui.hpp"
#include "cli/onboarding.hpp"
#include "cli/session.hpp"
#include "cli/state.hpp"
#include "cli_agent.hpp"
#include "colors.hpp"
#include "log.hpp"
#include "providers.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::deployments {

using namespace colored;

// Matches exact lower-case words. Anything else, such as the "unknown" used for a missing status,
// falls through to dim.
std::string_view deployment_status_color(std::string_view s) {
    if (s == "active" || s == "running") return green;
    if (s == "error" || s == "failed" || s == "stopped" || s == "deleted") return red;
    if (s == "starting" || s == "updating" || s == "deploying" || s == "processing" || s == "initializing")
        return yellow;
    return dim;
}

// Kept apart from the deployment colours because the vocabularies differ: "completed", "cancelled"
// and "pending" are coloured here and not there, while "deploying" is coloured there and not here.
std::string_view task_status_color(std::string_view s) {
    if (s == "completed") return green;
    if (s == "error" || s == "failed" || s == "cancelled") return red;
    if (s == "pending" || s == "starting" || s == "updating" || s == "processing" || s == "initializing")
        return yellow;
    return dim;
}

namespace {

// The Nodes row's value: a whole number (a fraction dropped), none unless
// the count is a number above 0.
std::optional<std::string> node_count_text(const Json& d) {
    auto it = d.find("node_count");
    if (it == d.end() || !it->is_number()) return std::nullopt;
    // Has to come before the integer test, which is also true for unsigned values. Read as
    // int64_t, a count above that type's maximum would not survive the conversion.
    if (it->is_number_unsigned()) {
        auto n = it->get<uint64_t>();
        return n > 0 ? std::optional(std::to_string(n)) : std::nullopt;
    }
    if (it->is_number_integer()) {
        auto n = it->get<int64_t>();
        return n > 0 ? std::optional(std::to_string(n)) : std::nullopt;
    }
    double v = it->get<double>();
    // Written as a negation so that NaN is refused too, since every comparison with it is false.
    // Infinity passes that test and is caught by the second one.
    if (!(v > 0) || !std::isfinite(v)) return std::nullopt;
    // Truncated first because the format alone would round: 2.9 has to read "2", not "3".
    return fmt::format("{:.0f}", std::trunc(v));
}

// Inserts the value as given, because the Status row carries colour codes of its own. Text from
// the server has to go through ui::shown before it gets here.
std::string detail_row(std::string_view label, std::string_view value) {
    return fmt::format("  {}{}{} {}\n", colors::amber(), ui::pad(label, 16), reset, value);
}

// Builds the whole screen as one string and prints nothing. Rows with a plain "-" are kept when
// the member is missing; URL, Agent, Nodes and Scaling are left out altogether when there is
// nothing to show.
std::string detail_text(const Json& d, const std::optional<AgentProfile>& assigned, bool connected) {
    auto sub = ui::shown(str_or(d, "subdomain", "(unnamed)"));
    auto status = str_or(d, "status", "unknown");
    std::string text =
        render::separator_labeled_text(connected ? sub + "  (connected)" : sub, ui::rule_width());
    text += detail_row("Status", fmt::format("{}{}{}", deployment_status_color(status), ui::shown(status), reset));
    text += detail_row("Instance Type", ui::shown(str_or(d, "instance_type", "-")));
    text += detail_row("Zone", ui::shown(str_or(d, "zone", "-")));
    text += detail_row("Environment", ui::shown(str_or(d, "env_type", "-")));
    if (auto domain = str_member(d, "domain"); domain && !domain->empty())
        text += detail_row("URL", fmt::format("https://{}.{}/api/health", sub, ui::shown(*domain)));
    if (assigned)
        text += detail_row("Agent", fmt::format("{} ({}/{})", ui::shown(assigned->name),
                                                ui::shown(assigned->llm_provider), ui::shown(assigned->llm_model)));
    text += detail_row("Created", ui::shown(str_or(d, "created_at", "-")));
    text += detail_row("Updated", ui::shown(str_or(d, "updated_at", "-")));
    if (auto nodes = node_count_text(d)) text += detail_row("Nodes", *nodes);
    if (auto scaling = str_member(d, "scaling_mode")) text += detail_row("Scaling", ui::shown(*scaling));
    auto id = str_or(d, "id", "?");
    // Shortened for the screen only. The actions read the full id from the record again.
    text += fmt::format("  {}ID: {}{}\n\n", dim, ui::shown(text::prefix_chars(id, 16)), reset);
    return text;
}

// The heading counts all the tasks in the answer while at most ten are listed, in the order
// received: 25 tasks give "Recent Tasks (25)" and ten entries.
std::string tasks_text(const Json& answer) {
    auto tasks = array_member(answer, "tasks");
    if (tasks.empty()) return fmt::format("  {}No tasks found for this deployment.{}\n", dim, reset);
    std::string text = render::section_text(fmt::format("Recent Tasks ({})", tasks.size()));
    for (size_t i = 0; i < tasks.size() && i < 10; ++i) {
        const auto& t = tasks[i];
        auto status = str_or(t, "status", "unknown");
        text += fmt::format("  {}[{}]{} {}{}{} {}{}{}\n", task_status_color(status), ui::pad(ui::shown(status), 10),
                            reset, bold, ui::pad(ui::shown(str_or(t, "task_type", "?")), 14), reset, dim,
                            ui::shown(str_or(t, "message", "")), reset);
        // The 15 blanks put the date under the task type: 2 of indent, a bracket, 10 of status, a
        // bracket and a blank. Changing the status width above changes this number. The first 10
        // characters of an ISO timestamp are its date.
        if (auto created = str_or(t, "created_at", ""); !created.empty())
            text += fmt::format("{}{}{}{}\n", std::string(15, ' '), dim, ui::shown(text::prefix_chars(created, 10)),
                                reset);
    }
    return text;
}

// Queues a restart or delete task and says how it went.
void submit_task(const api::VeskClient& client, std::string_view type, std::string_view id, std::string_view done) {
    std::string task_id;
    // The task id leaves the lambda through the captured variable, and the empty Json only gives
    // ui::fetch a result to hold. `task_id` is therefore read after the success check.
    auto queued = ui::fetch(fmt::format("Submitting {} task...", type), [&] {
        task_id = queue_deployment_task(client, type, id);
        return Json();
    });
    if (!queued) return line(red, fmt::format("Failed to queue {}: {}", type, queued.error));
    line(green, done);
    ui::task_line(task_id);
}

// Edits a copy of the configuration and hands it back whole, so the other settings stay as they
// are. Both members are cleared together, since a model without its provider means nothing.
void clear_provider_model(CliAgent& agent) {
    auto cfg = agent.config();
    cfg.llm_provider.clear();
    cfg.llm_model.clear();
    agent.set_config(std::move(cfg));
}

// Says which of the deployment's provider keys do not work; with none that
// works the session's provider and model are emptied.
void check_provider_keys(CliAgent& agent) {
    // `providers` lists name and model pairs, and `checks` holds the test results by provider
    // name. The two need not cover the same names.
    auto [providers, checks] = agent.providers_with_status();
    if (providers.empty()) {
        ui::out("\n");
        line(yellow, "No LLM API keys configured on this deployment.");
        line(dim, "You'll need to add one to use AI features.");
        ui::out("\n");
        clear_provider_model(agent);
        return;
    }
    std::vector<std::string> broken;
    for (const auto& [name, model] : providers) {
        auto it = checks.find(name);
        // A provider without a check result is not reported as broken; it takes a result other
        // than "ok" to land in the list.
        if (it != checks.end() && it->second.status != "ok")
            broken.push_back(vesk::describe_provider_check(name, it->second));
    }
    if (broken.empty()) return;
    ui::out("\n");
    line(yellow, "LLM API keys on this deployment that do not work:");
    for (const auto& b : broken) ui::out(fmt::format("  {}{}{}\n", red, ui::shown(b), reset));
    // At most one entry is added per provider, so equal sizes mean that none is left. With 3
    // providers and 3 broken keys the session's choice is cleared; with 2 broken it is kept and
    // the user is only told.
    if (broken.size() == providers.size()) {
        line(dim, "You'll need to fix one to use AI features.");
        ui::out("\n");
        clear_provider_model(agent);
    } else {
        ui::out("\n");
    }
}

// Serves both a deployment without agents and the "+ Create new agent" row. The configuration is
// saved after the onboarding, so that what it chose is what gets written.
void first_run(CliAgent& agent) {
    ui::out("\n");
    onboarding::onboarding(agent);  // applies its own choice
    session::persist_config(agent);
}

void choose_agent(CliAgent& agent) {
    std::vector<AgentProfile> agents;
    // A failed listing leaves `agents` empty, so it takes the same way on as a deployment that has
    // none: the onboarding.
    try {
        agents = agent.list_agents();
    } catch (const std::exception&) {
    }
    if (agents.empty()) {
        first_run(agent);
        return;
    }
    ui::out("\n");
    std::vector<std::string> rows;
    for (const auto& a : agents)
        rows.push_back(fmt::format("{} {}/{}", ui::pad(ui::shown(a.name), 20), ui::shown(a.llm_provider),
                                   ui::shown(a.llm_model)));
    // The extra row sits one past the last agent. With 3 agents, positions 0 to 2 select one and 3
    // creates a new one, which is what the comparison with `agents.size()` below tells apart.
    rows.emplace_back("+ Create new agent");
    auto choice = ui::choose("Select an agent", std::move(rows));
    if (!choice) {
        // Leaving the question keeps the agent the session had.
        line(dim, "Agent unchanged.");
    } else if (*choice < agents.size()) {
        agents::switch_agent(agent, agents[*choice]);
    } else {
        first_run(agent);
    }
}

// Runs in a fixed order: get the connection, apply it to the session, sync with the server, check
// the keys, choose an agent, then make sure there is a chat. A failure to get the connection
// returns before the session is touched.
void connect(CliAgent& agent, const std::string& id, const std::string& subdomain) {
    if (id.empty()) {
        line(red, "Deployment has no ID.");
        return;
    }
    render::loading(fmt::format("Connecting to {}...", ui::shown(subdomain)));
    Connection c;
    try {
        c = request_connection(agent.client(), id, subdomain);
    } catch (const std::exception& e) {
        // The loading line is cleared on both ways out of the request, here and after the try
        // block, before anything else is printed.
        render::loading_clear();
        line(red, fmt::format("Failed to connect: {}", e.what()));
        return;
    }
    render::loading_clear();
    ui::out(fmt::format("{}Connected to {}{}{}\n", green, bold, ui::shown(subdomain), reset));
    ui::out(fmt::format("  {}URL: {}{}\n", dim, ui::shown(c.tovra_url), reset));
    if (!c.llm_model.empty())
        ui::out(fmt::format("  {}Model: {} ({}){}\n", dim, ui::shown(c.llm_model), ui::shown(c.llm_provider), reset));

    // Has to precede the sync, which works through the agent and so needs the new connection in
    // place.
    apply_connection(agent, c);
    try {
        agent.sync_llm_config();
    } catch (const std::exception& e) {
        // A failed sync is logged and not shown, and connecting goes on with the values the
        // connection itself brought.
        vesk_log(log::WARN, "deploy", fmt::format("sync_llm_config failed: {}", e.what()));
    }
    // Repeated after the sync because that can replace configuration values with the server's, and
    // the session must stay on the deployment just connected.
    keep_connection(agent, c);
    check_provider_keys(agent);
    choose_agent(agent);
    keep_connection(agent, c);  // switching re-reads the server's configuration too
    session::ensure_chat_session(agent);
    // The chat is remembered once the session has one. A missing or empty id is not saved, so it
    // does not overwrite the stored state.
    if (auto chat = agent.chat_id(); chat && !chat->empty()) save_chat_state({*chat, std::nullopt});
}

}  // namespace

// Prints the details and tasks, asks for one action and returns after it; unlike the backup and
// cluster menus there is no loop. `assigned` is used for the Agent row alone.
void cmd_deployment_detail(CliAgent& agent, const Json& d, const std::optional<AgentProfile>& assigned) {
    auto id = str_or(d, "id", "");
    auto sub = str_or(d, "subdomain", "(unnamed)");
    auto status = str_or(d, "status", "unknown");
    auto cfg = agent.config();
    // Without the test for an empty id, a record lacking one would equal the empty deployment id
    // of a session that is not connected, and would be shown as connected.
    bool connected = !id.empty() && cfg.deployment_id == id;

    ui::out(detail_text(d, assigned, connected));
    if (id.empty()) {
        ui::out(fmt::format("  {}Deployment has no ID.{}\n", red, reset));
    } else {
        auto tasks = ui::fetch("Loading tasks...", [&] { return agent.client().list_deployment_tasks(id); });
        // A failed task listing is printed in place of the tasks and does not end the screen, so
        // the actions stay within reach.
        ui::out(tasks ? tasks_text(*tasks) : "  " + paint(red, tasks.error) + "\n");
    }
    ui::out(render::separator_text(ui::rule_width()));

    bool can_connect = status == "running" || status == "healthy" || status == "ready";
    bool gone = status == "deleted" || status == "deleting";
    std::vector<std::string> items;
    // The first row is present in every state, even when it only says why connecting is not
    // possible. That keeps restart, upgrade and delete at positions 1 to 3.
    items.push_back(connected     ? std::string("Already connected")
                    : can_connect ? std::string("Connect to this deployment")
                                  : fmt::format("Cannot connect - status: {}", ui::shown(status)));
    if (!gone) items.insert(items.end(), {"Restart", "Upgrade module…", "Delete"});
    items.emplace_back("Back");
    auto choice = ui::choose("Action", items);
    // "Back" is recognised as the last row, since its position varies: 4 normally, 1 for a deleted
    // deployment. Checking it before the switch keeps that 1 from being taken as a restart.
    if (!choice || *choice == items.size() - 1) return;
    // Choosing the "Cannot connect" row matches neither branch and simply leaves, as the row has
    // already given the reason.
    if (*choice == 0) {
        if (connected)
            line(dim, fmt::format("Already connected to {}.", ui::shown(sub)));
        else if (can_connect)
            connect(agent, id, sub);
        return;
    }
    switch (*choice) {
        case 1: cmd_restart_deployment(agent.client(), id, sub); break;
        case 2: cmd_upgrade_deployment(agent.client(), d); break;
        case 3: cmd_delete_deployment(agent.client(), id, sub); break;
        default: break;
    }
}

void cmd_restart_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain) {
    // Needed although the detail screen reports a missing id, because its menu still offers the
    // action.
    if (id.empty()) {
        line(red, "Deployment has no ID.");
        return;
    }
    if (!ui::agreed(fmt::format("Restart {}? Active connections drop briefly.", ui::shown(subdomain)))) return;
    submit_task(client, "restart", id, "Restart queued.");
}

void cmd_upgrade_deployment(const api::VeskClient& client, const Json& d) {
    auto id = str_or(d, "id", "");
    // A record that names no module is treated as a database server. The same name is then used
    // for both version reads and for the upgrade request.
    auto module = str_or(d, "module_type", "tovra-server");
    if (id.empty()) {
        line(red, "Deployment ID missing — cannot upgrade.");
        return;
    }
    render::loading("Loading versions...");
    // Both versions are read under one loading line and judged after it is cleared. Either failure
    // stops the upgrade before a question is asked.
    auto current = ui::attempt([&] { return client.get_deployment_module_version(id, module); });
    auto available = ui::attempt([&] { return client.list_module_versions(module); });
    render::loading_clear();
    if (!current) {
        line(red, fmt::format("Could not read current version: {}", current.error));
        return;
    }
    auto version = str_or(*current, "current_version", "?");
    auto latest = current->is_object() ? current->value("is_latest", Json()) : Json();
    // Only a JSON true counts. A missing member, a null or the string "true" leaves the "(latest)"
    // mark off, and the mark has no say in which versions may be chosen.
    bool is_latest = latest.is_boolean() && latest.get<bool>();
    if (!available) {
        line(red, fmt::format("Could not list available versions: {}", available.error));
        return;
    }
    auto versions = json_str_array(available->is_object() ? available->value("versions", Json()) : Json());
    if (versions.empty()) {
        line(yellow, fmt::format("No versions available for module {}.", ui::shown(module)));
        return;
    }
    ui::out(fmt::format("  {}module:{}  {}{}{}\n", dim, reset, yellow, ui::shown(module), reset));
    ui::out(fmt::format("  {}current:{} {}{}{}{}\n", dim, reset, yellow, ui::shown(version), reset,
                    is_latest ? fmt::format("  {}(latest){}", green, reset) : ""));
    std::vector<std::string> rows;
    for (const auto& v : versions) rows.push_back(ui::shown(v));
    auto choice = ui::choose("Upgrade to version", std::move(rows));
    if (!choice) {
        ui::cancelled();
        return;
    }
    // Taken from the list and not from the rows, which were changed for display and moved into the
    // menu. The comparison and the request both need the version as the server wrote it.
    const auto& chosen = versions[*choice];
    // Choosing the version already in place queues nothing. When the current version could not be
    // read from the answer it is "?", and the question below then says so.
    if (chosen == version) {
        line(dim, fmt::format("Already on {}.", ui::shown(chosen)));
        return;
    }
    if (!ui::agreed(
        fmt::format("Upgrade {} from {} to {}?", ui::shown(module), ui::shown(version), ui::shown(chosen)))) return;
    auto queued = ui::fetch("Submitting upgrade task...",
                            [&] { return client.upgrade_deployment_module(id, module, chosen); });
    if (!queued) {
        line(red, fmt::format("Failed to queue upgrade: {}", queued.error));
        return;
    }
    line(green, "Upgrade queued.");
    ui::task_line(task_id_of(*queued));
}

// Passes two gates before anything is queued, a yes and then the typed subdomain, because the data
// and disks go with the deployment.
void cmd_delete_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain) {
    if (id.empty()) {
        line(red, "Deployment has no ID.");
        return;
    }
    ui::out(fmt::format("{}{}This is destructive.{} Wipes data, configs, and disks.\n", red, bold, reset));
    if (!ui::agreed(fmt::format("Delete {}?", ui::shown(subdomain)))) return;
    auto typed = ui::confirm_by_name(subdomain);
    // The typed answer has three outcomes: none means the question was left and is reported as
    // cancelled, false ends without a task, and true alone queues the delete.
    if (!typed) return ui::cancelled();
    if (*typed) submit_task(client, "delete", id, "Delete queued.");
}

}  // namespace vesk::cli::deployments
