// cli/deployments.hpp — the line-mode deployment commands: the deployment list
// and connection (/deployments), a deployment's detail screen and its actions,
// the new-deployment wizard (/deploy), backups, the cluster's nodes, API keys,
// and the usage, metrics, inactivity and managed-disk views. None of them
// needs a connected deployment; each asks, prints its own results and
// failures, and never throws. The operations behind them are in
// cli/deployment_ops.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents.hpp"
#include "api/client.hpp"
#include "record.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::deployments {

// The address a database on this machine answers on when DBAAS_API_URL is
// not set.
inline constexpr std::string_view DEFAULT_LOCAL_TOVRA_URL = "http://localhost:8080";

// /deployments: the local database (probed at `local_url`), the account's
// deployments and the ways to connect; choosing one connects or opens it.
void cmd_deployments(CliAgent& agent, std::string_view local_url = DEFAULT_LOCAL_TOVRA_URL);

// One question over the shown deployments; the chosen id and subdomain, or
// none (the reason already printed; `none_found` when there is nothing to
// choose from).
std::optional<std::pair<std::string, std::string>> pick_deployment(
    const api::VeskClient& client, std::string_view prompt, std::string_view none_found = "No deployments found.");

// A deployment's details and recent tasks, then one action: connect (and
// choose an agent), restart, upgrade its module or delete it.
void cmd_deployment_detail(CliAgent& agent, const Json& deployment, const std::optional<AgentProfile>& assigned);
void cmd_restart_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain);
void cmd_upgrade_deployment(const api::VeskClient& client, const Json& deployment);
void cmd_delete_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain);
// The colour of a deployment's or a task's status word.
std::string_view deployment_status_color(std::string_view status);
std::string_view task_status_color(std::string_view status);

// /deploy: what, where, on which tier and for which environment; queued
// after a summary and a yes.
void cmd_deploy(CliAgent& agent);

// /backups: list, create, restore and delete, in a loop until "Back".
void cmd_backups(const api::VeskClient& client);
void cmd_backups_for_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain);

// /cluster: the nodes, scaling, autoscaling and node-configuration presets.
void cmd_cluster(const api::VeskClient& client);
void cmd_cluster_for_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain);

// /keys: list, create (the key is shown once) and revoke.
void cmd_keys(const api::VeskClient& client);
void cmd_keys_for_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain);

// /usage, /metrics, /inactivity: one report each; /disks: the managed disks.
void cmd_usage(const api::VeskClient& client);
void cmd_metrics(const api::VeskClient& client);
void cmd_inactivity(const api::VeskClient& client);
void cmd_disks(const api::VeskClient& client);
void cmd_disks_for_deployment(const api::VeskClient& client, std::string_view id, std::string_view subdomain);
// Prints a report's summary (see kv_summary_text).
void print_kv_summary(const Json& report);

}  // namespace vesk::cli::deployments
