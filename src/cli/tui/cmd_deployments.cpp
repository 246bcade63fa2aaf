/*
 * Carries out the commands on deployments and their modules, keys, backups, disks, backend
 * templates and node configs. run_deployment_command works in two stages: commands that need no
 * connection run first, then those that act on the connected deployment, once one is known to be
 * set. connect establishes that deployment for later commands. Creating a deployment is split in
 * two: new_deployment gathers the choices and opens the wizard, and submit_deploy turns the
 * wizard's answers into a queued task. Most requests run inside `attempt`, whose result decides
 * whether a success message or overlay follows.
 */
#include "cli/tui/cmd_deployments.hpp"

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>

#include <fmt/format.h>

#include "record.hpp"
#include "cli/deployment_ops.hpp"
#include "cli/server_tool_args.hpp"
#include "cli/tui/lists.hpp"
#include "cli/tui/report.hpp"
#include "cli_agent.hpp"
#include "files.hpp"
#include "log.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {

using K = CommandKind;
namespace ops = cli::deployments;

// The whole text must be one number: "+3" gives 3, while "", "3x" and a value too large for 64
// bits give none. The plus is removed first because from_chars does not accept one.
std::optional<int64_t> parse_i64(std::string_view t) {
    if (t.starts_with('+')) t.remove_prefix(1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return n;
}

namespace {

// The text elements of the reply's array member `key`.
std::vector<std::string> str_list(const Json& reply, std::string_view key) {
    // A reply that is not an object is treated like one without the key: both give an empty list,
    // so callers need to test only for emptiness.
    auto it = reply.is_object() ? reply.find(key) : reply.end();
    return it == reply.end() ? std::vector<std::string>{} : ops::json_str_array(*it);
}

}  // namespace

// Asks two independent questions, each in its own try block, so a failure of one still leaves the
// other's answer usable. Failures are not reported; an empty `current` or `available` is how
// callers see that something is unknown.
ModuleVersions fetch_module_versions(const CliAgent& agent, std::string_view id, std::string_view module) {
    ModuleVersions v;
    try {
        auto reply = agent.client().get_deployment_module_version(id, module);
        v.current = ops::str_or(reply, "current_version", "");
        // A missing or non-boolean is_latest leaves the field at its initial value.
        if (auto it = reply.is_object() ? reply.find("is_latest") : reply.end(); it != reply.end() && it->is_boolean())
            v.latest = it->get<bool>();
    } catch (const std::exception&) {
    }
    try {
        auto reply = agent.client().list_module_versions(module);
        v.available = str_list(reply, "versions");
    } catch (const std::exception&) {
    }
    return v;
}

void upgrade_show_versions(const CliAgent& agent, UiSender& tx, std::string_view id, std::string_view module) {
    auto v = fetch_module_versions(agent, id, module);
    auto current = v.current.empty() ? std::string("current version: unknown")
                                     : fmt::format("current version: {}{}", v.current, v.latest ? " (latest)" : "");
    auto available = v.available.empty() ? std::string("available versions: (none reported)")
                                         : fmt::format("available versions: {}", fmt::join(v.available, ", "));
    // The numbered placeholders let the id and module appear twice in different orders: the
    // heading reads "module on id", while the suggested command takes the id first.
    sys(tx, fmt::format("{0} on {1} — {2}\n{3}\nUpgrade with: /deployment upgrade {1} {0} <version>", module, id,
                        current, available));
}

// The two checks refuse only what the fetched facts rule out. If the current version or the
// version list could not be read, that check is skipped and the request is sent anyway, leaving
// the decision to the server.
void upgrade_module_validated(const CliAgent& agent, UiSender& tx, std::string_view id, std::string_view module,
                              std::string_view version) {
    auto v = fetch_module_versions(agent, id, module);
    // Versions are compared as exact text, so "1.2" and "1.2.0" count as different.
    if (!v.current.empty() && v.current == version)
        return sys(tx, fmt::format("{} on {} is already at {}; nothing to upgrade.", module, id, version));
    if (!v.available.empty() && std::find(v.available.begin(), v.available.end(), version) == v.available.end())
        return sys(tx, fmt::format("'{}' is not an available version for {}. Available: {}", version, module,
                                   fmt::join(v.available, ", ")));
    try {
        agent.client().upgrade_deployment_module(id, module, version);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Failed to upgrade module: {}", e.what()));
    }
    sys(tx, fmt::format("Deployment {} upgrade to {} {} queued.", id, module, version));
}

namespace {

// One request whose reply is shown in an overlay.
template <class F>
void overlay(UiSender& tx, std::string title, std::string_view failure, F&& request) {
    // The reply is declared outside the lambda so that it survives the request; when the attempt
    // fails no overlay is opened.
    Json reply;
    if (attempt(tx, failure, [&] { reply = request(); })) open_json(tx, std::move(title), reply);
}

// The connected deployment, or the not-connected message and none.
std::optional<std::string> connected_or_say(const CliAgent& agent, UiSender& tx) {
    // On none the user has already been told, so a caller should just stop and add no message of
    // its own.
    auto id = connected_deployment(agent);
    if (!id) sys(tx, std::string(NOT_CONNECTED));
    return id;
}

// The subdomain the platform lists for the deployment; empty when it cannot
// be told.
std::string subdomain_of(const CliAgent& agent, std::string_view id) {
    // A failed listing is swallowed on purpose of the empty result: connect goes on without a
    // subdomain and shows the id instead.
    try {
        auto reply = agent.client().list_deployments();
        for (const auto& d : ops::array_member(reply, "deployments"))
            if (ops::str_or(d, "id", "") == id) return ops::str_or(d, "subdomain", "");
    } catch (const std::exception&) {
    }
    return {};
}

// Points the session at the deployment, as the line mode's connect does
// (and saves it for the next start), so that the commands on "the connected
// deployment" that follow act on this one.
void connect(Agent& agent, UiSender& tx, const std::string& id) {
    auto subdomain = subdomain_of(*agent, id);
    ops::Connection c;
    // The connection details are obtained before the session is touched. If the request throws,
    // neither apply_connection nor keep_connection runs.
    try {
        c = ops::request_connection(agent->client(), id, subdomain);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Failed to connect: {}", e.what()));
    }
    ops::apply_connection(*agent, c);
    // A failed sync does not undo the connection: it goes to the log as a warning, and the
    // connection is still kept and announced.
    try {
        agent->sync_llm_config();
    } catch (const std::exception& e) {
        vesk_log(log::WARN, "deploy", fmt::format("sync_llm_config failed: {}", e.what()));
    }
    ops::keep_connection(*agent, c);
    sys(tx, fmt::format("Connected to deployment {} ({}).", subdomain.empty() ? id : subdomain, c.tovra_url));
}

// `type` is both the task sent and the choice of wording. Anything other than "restart" is worded
// as a deletion, so a further task type would need its own text here.
void queue_task(Agent& agent, UiSender& tx, std::string_view type, const std::string& id) {
    bool restart = type == "restart";
    if (attempt(tx, restart ? "Failed to restart" : "Failed to delete",
                [&] { ops::queue_deployment_task(agent->client(), type, id); }))
        sys(tx, fmt::format("{} queued for deployment {}.", restart ? "Restart" : "Delete", id));
}

void scale(Agent& agent, UiSender& tx, std::string_view arg) {
    auto [id, rest] = sub2(arg);
    auto count = parse_i64(rest);
    if (!count || id.empty()) return sys(tx, "Usage: /deployment scale <id> <node_count>");
    // Both ends are allowed: 2 and 10 pass, 1 and 11 are refused before any request is made.
    if (*count < 2 || *count > 10) return sys(tx, fmt::format("Node count must be between {} and {}.", 2, 10));
    if (attempt(tx, "Failed to scale", [&] { agent->client().scale_deployment(id, *count); }))
        sys(tx, fmt::format("Deployment {} scaled to {} node(s).", id, *count));
}

void autoscale(Agent& agent, UiSender& tx, std::string_view arg) {
    auto words = text::split_whitespace(arg);
    if (words.size() != 3) return sys(tx, "Usage: /deployment autoscale <id> <min> <max>");
    auto min = parse_i64(words[1]);
    auto max = parse_i64(words[2]);
    if (!min || !max) return sys(tx, "min and max must be numbers.");
    // These three tests bound both numbers: 2 and 5 pass, 5 and 2 fail on the order, 0 and 3 on
    // the lower limit, 4 and 11 on the upper. Equal values are accepted.
    if (*min < 1 || *min > *max || *max > 10)
        return sys(tx, fmt::format("Autoscaling requires {} ≤ min ≤ max ≤ {}.", 1, 10));
    std::string id(words[0]);
    if (attempt(tx, "Failed to set autoscaling",
                [&] { agent->client().update_deployment_autoscaling(id, *min, *max); }))
        sys(tx, fmt::format("Deployment {} autoscaling set to {}–{} nodes.", id, *min, *max));
}

void upgrade(Agent& agent, UiSender& tx, std::string_view arg) {
    auto w = text::split_whitespace(arg);
    // The word count picks the action: an id and a module only list versions, and a third word
    // starts the upgrade.
    if (w.size() == 2) return upgrade_show_versions(*agent, tx, w[0], w[1]);
    if (w.size() == 3) return upgrade_module_validated(*agent, tx, w[0], w[1], w[2]);
    sys(tx, "Usage: /deployment upgrade <id> <module> [version]  (omit version to list available versions)");
}

void backend_apply(Agent& agent, UiSender& tx, std::string_view arg) {
    auto [name, prefix] = sub2(arg);
    Json params{{"name", name}, {"op", "apply"}};
    // The nested braces build an object, {"prefix": ...}. Without a prefix the "variables" member
    // is left out altogether rather than sent empty.
    if (!prefix.empty()) params["variables"] = {{"prefix", prefix}};
    auto result = agent_ops::call_tool(*agent, "app_template", params);
    if (!result) return sys(tx, fmt::format("Failed to apply backend: {}", result.error()));
    sys(tx, fmt::format("Backend template '{}' applied.", name));
}

void node_config_create(Agent& agent, UiSender& tx, std::string_view arg) {
    // The whole argument is the path, so blanks inside a file name are kept and only those around
    // it are dropped.
    std::string path(text::trim(arg));
    auto bytes = files::read_file_text(path);
    if (!bytes) return sys(tx, fmt::format("Failed to read '{}': {}", path, bytes.error()));
    Json value;
    // The file is parsed here before anything is sent, so malformed JSON is reported with the
    // parser's message and makes no request.
    try {
        value = parse_json(*bytes, DuplicateKeys::KeepLast);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("File is not valid JSON: {}", e.what()));
    }
    if (attempt(tx, "Failed to create node config", [&] { agent->client().create_node_configuration(value); }))
        sys(tx, "Node config created.");
}

void node_config_apply(Agent& agent, UiSender& tx, std::string_view arg) {
    auto w = text::split_whitespace(arg);
    if (w.size() != 3) return sys(tx, "Usage: /nodeconfigs apply <config_id> <deployment_id> <node_ip>");
    // The user types the config id first, but the client takes it last, after the deployment and
    // the node address. All three are text, so the compiler would not notice a swap.
    if (attempt(tx, "Failed to apply", [&] { agent->client().apply_node_configuration(w[1], w[2], w[0]); }))
        sys(tx, fmt::format("Node config {} applied.", w[0]));
}

void new_deployment(Agent& agent, UiSender& tx) {
    std::vector<std::string> zones, tiers;
    // The wizard needs both lists, so a failure of either request ends the command before it
    // opens; `attempt` has been given the failure text, and nothing is added here.
    if (!attempt(tx, "Failed to fetch zones",
                 [&] { zones = str_list(agent->client().list_zones(), "zones"); }))
        return;
    if (!attempt(tx, "Failed to fetch machine tiers",
                 [&] { tiers = str_list(agent->client().list_machines(), "machine_tiers"); }))
        return;
    if (zones.empty() || tiers.empty()) return sys(tx, "No zones or machine tiers available to deploy.");
    // Tiers go before zones. Both are lists of strings, so exchanging them would still compile.
    tx.send(UiEvent::OpenDeploy{DeployWizard::make(std::move(tiers), std::move(zones))});
}

}  // namespace

// The wizard, agent handle and sender are taken by value, so the request does not depend on the
// caller's copies staying alive.
void submit_deploy(DeployWizard wizard, Agent agent, UiSender tx) {
    // The fields are filled by position, so this order must match the declaration of
    // DeployRequest.
    ops::DeployRequest request{wizard.module_type, wizard.subdomain, wizard.instance_type, wizard.zone,
                               wizard.env_type};
    auto body = ops::deploy_task_body(request);
    std::string task;
    // The message takes the subdomain from the body rather than from the wizard, so it shows the
    // name that was really sent.
    if (attempt(tx, "Failed to deploy", [&] { task = ops::task_id_of(agent->client().create_korvane_task(body)); }))
        sys(tx, fmt::format("Deployment of '{}' queued (task {}). Use /deployments to check status.",
                            body["subdomain"].get<std::string>(), task));
}

// This is wider than what run_deployment_command takes: the list kinds, such as ListDeployments
// and ListKeys, are true here, yet that function returns false for them.
bool handles_deployment_command(CommandKind kind) {
    switch (kind) {
    case K::NewDeployment:
    case K::ListDeployments:
    case K::DeploymentConnect:
    case K::DeploymentRestart:
    case K::DeploymentDelete:
    case K::DeploymentUsage:
    case K::DeploymentScale:
    case K::DeploymentAutoscale:
    case K::DeploymentUpgrade:
    case K::ShowMetrics:
    case K::ShowInactivity:
    case K::ListKeys:
    case K::KeyCreate:
    case K::KeyRevoke:
    case K::ListBackups:
    case K::BackupCreate:
    case K::BackupRestore:
    case K::BackupDelete:
    case K::ListDisks:
    case K::DiskDelete:
    case K::ListBackends:
    case K::BackendApply:
    case K::ListNodeConfigs:
    case K::NodeConfigCreate:
    case K::NodeConfigApply:
    case K::NodeConfigView:
    case K::NodeConfigDelete: return true;
    default: return false;
    }
}

// True means the command was taken, even if its request failed or its arguments were refused.
// False is returned before anything is sent.
bool run_deployment_command(const Command& c, Agent& agent, UiSender& tx) {
    const auto& client = agent->client();
    switch (c.kind) {
    case K::DeploymentConnect: connect(agent, tx, c.text); return true;
    case K::DeploymentRestart: queue_task(agent, tx, "restart", c.text); return true;
    case K::DeploymentDelete: queue_task(agent, tx, "delete", c.text); return true;
    case K::DeploymentUsage:
        overlay(tx, "deployment usage", "Failed to get usage", [&] { return client.get_deployment_usage(c.text); });
        return true;
    case K::DeploymentScale: scale(agent, tx, c.text); return true;
    case K::DeploymentAutoscale: autoscale(agent, tx, c.text); return true;
    case K::DeploymentUpgrade: upgrade(agent, tx, c.text); return true;
    case K::NewDeployment: new_deployment(agent, tx); return true;
    case K::BackupDelete:
        if (attempt(tx, "Failed to delete backup", [&] { client.delete_backup(c.text); }))
            sys(tx, fmt::format("Backup {} deleted.", c.text));
        return true;
    case K::DiskDelete:
        if (attempt(tx, "Failed to delete disk", [&] { client.delete_managed_disk(c.text); }))
            sys(tx, fmt::format("Managed disk {} deleted.", c.text));
        return true;
    case K::BackendApply: backend_apply(agent, tx, c.text); return true;
    case K::NodeConfigCreate: node_config_create(agent, tx, c.text); return true;
    case K::NodeConfigApply: node_config_apply(agent, tx, c.text); return true;
    case K::NodeConfigView:
        overlay(tx, fmt::format("node config: {}", c.text), "Failed to load node config",
                [&] { return client.get_node_configuration(c.text); });
        return true;
    case K::NodeConfigDelete:
        if (attempt(tx, "Failed to delete", [&] { client.delete_node_configuration(c.text); }))
            sys(tx, fmt::format("Node config {} deleted.", c.text));
        return true;
    default: break;
    }
    // The rest act on the connected deployment.
    switch (c.kind) {
    case K::ShowMetrics:
    case K::ShowInactivity:
    case K::KeyCreate:
    case K::KeyRevoke:
    case K::BackupCreate:
    case K::BackupRestore: break;
    // Foreign kinds leave here, ahead of the connection check, so they never cause a not-connected
    // message.
    default: return false;
    }
    auto id = connected_or_say(*agent, tx);
    // Still true: the command belongs here and the user has been told why it did not run.
    if (!id) return true;
    // The kinds here must match those let through above. One added only here would never arrive;
    // one added only above would do nothing and still return true.
    switch (c.kind) {
    case K::ShowMetrics:
        overlay(tx, "deployment metrics", "Failed to get metrics", [&] { return client.get_deployment_metrics(*id); });
        break;
    case K::ShowInactivity:
        overlay(tx, "inactivity policy", "Failed to get inactivity",
                [&] { return client.get_deployment_inactivity(*id); });
        break;
    case K::KeyCreate: {
        // The line mode's lines: the key once, and the note to keep it.
        Json made;
        // On failure the break leaves just the switch, so the function still returns true.
        if (!attempt(tx, "Failed to create key",
                     [&] { made = client.create_deployment_key(*id, c.text, c.rest, c.flag); }))
            break;
        auto key = ops::str_member(made, "key");
        // The note about saving the key appears only when the reply holds a non-empty one;
        // otherwise the bare confirmation is shown. Control characters are stripped because the
        // key is server text placed on the terminal.
        sys(tx, key && !key->empty() ? fmt::format("{}\n  {}\n  {}", ops::KEY_CREATED,
                                                   text::strip_controls_one_line(*key), ops::KEY_SAVE_NOTE)
                                     : std::string(ops::KEY_CREATED));
        break;
    }
    case K::KeyRevoke:
        // The first argument is the connected deployment and the second the key the user named;
        // the restore below pairs the deployment with a backup in the same way.
        if (attempt(tx, "Failed to revoke key", [&] { client.revoke_deployment_key(*id, c.text); }))
            sys(tx, fmt::format("API key {} revoked.", c.text));
        break;
    case K::BackupCreate:
        if (attempt(tx, "Failed to start backup", [&] { client.create_deployment_backup(*id, c.text, c.rest); }))
            sys(tx, "Backup started.");
        break;
    case K::BackupRestore:
        if (attempt(tx, "Failed to restore", [&] { client.restore_deployment_backup(*id, c.text); }))
            sys(tx, fmt::format("Restore of backup {} started.", c.text));
        break;
    default: break;
    }
    return true;
}

}  // namespace vesk::cli::tui::commands
