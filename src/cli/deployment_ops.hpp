// cli/deployment_ops.hpp — the deployment platform's operations that the line
// mode and the full-screen view share: reading the platform's raw records, the
// status filter, the local database entry, connecting the session to a
// deployment, queueing platform tasks and the summary of a report. Nothing
// here asks or prints; the commands do.
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "config/core.hpp"
#include "record.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::deployments {

// What follows a new deployment key, shown once, in either view.
inline constexpr std::string_view KEY_CREATED = "Key created.";
inline constexpr std::string_view KEY_SAVE_NOTE = "Save this — it won't be shown again.";

// A member used only when it is a JSON string (records come from the server
// as they are).
std::optional<std::string> str_member(const Json& record, std::string_view key);
std::string str_or(const Json& record, std::string_view key, std::string_view fallback);
// The elements of the array under `key`; anything else is an empty list.
std::vector<Json> array_member(const Json& answer, std::string_view key);
// The array of the first of `keys` that holds one; else an empty list.
std::vector<Json> first_array(const Json& answer, std::initializer_list<std::string_view> keys);
// The string elements of an array, in order; other elements are skipped.
std::vector<std::string> json_str_array(const Json& value);
// The id of a platform answer's task (`task_id`), "?" when it names none.
std::string task_id_of(const Json& answer);

// The deployments of a list answer that are shown at all: every status but
// exactly "error", "failed" and "deleted" (a missing status reads "unknown").
std::vector<Json> visible_deployments(const Json& answer);

// The platform deployment the session is connected to: the configuration's
// deployment id when it is set, not empty and not "local".
std::optional<std::string> connected_id(const config::Config& session);

// Whether the local entry is the database the session uses now.
bool env_entry_active(std::string_view entry_url, const std::optional<std::string>& saved_id,
                      std::string_view current_url);

// A database on this machine: DBAAS_API_URL as it is ("env", not probed), or
// `candidate` when its /api/health answers ("localhost").
struct LocalEntry {
    std::string url;
    std::string label;
    bool active = false;
};
std::optional<LocalEntry> find_local_entry(const std::optional<std::string>& env_url, std::string_view candidate,
                                           const config::Config& session);

// What the platform answered to a connect request.
struct Connection {
    std::string id;
    std::string subdomain;
    std::string tovra_url;
    std::string llm_model;     // empty when the answer names none
    std::string llm_provider;
    std::optional<std::string> api_key;
};
// Asks the platform to connect the deployment. Throws VeskError on a refused
// request, and on an answer without a usable database URL: a placeholder
// address is never taken for a connection. `id` must not be empty.
Connection request_connection(const api::VeskClient& client, std::string_view id, std::string_view subdomain);
// Points the session at the connection and saves it into config.toml; the
// API key stays as it was when the answer carried none.
void apply_connection(CliAgent& agent, const Connection& connection);

// After the session re-read the server's configuration: a server that does
// not know of the connection yet must not undo it, so whichever of the URL,
// id and subdomain its answer left empty is put back (and saved again).
void keep_connection(CliAgent& agent, const Connection& connection);

// Queues a "restart" or "delete" task for the deployment; the answer's task id.
std::string queue_deployment_task(const api::VeskClient& client, std::string_view task_type, std::string_view id);

// The new-deployment request: the product, where and what it runs on.
struct DeployRequest {
    std::string module_type;
    std::string subdomain;  // as typed; cleaned by the body
    std::string instance_type;
    std::string zone;
    std::string env_type;
};
// Trimmed, lower case, each white-space character inside made a "-".
std::string clean_subdomain(std::string_view typed);
Json deploy_task_body(const DeployRequest& request);

// A report (usage, metrics, inactivity) as "name: value" lines: members in
// name order, nested values as pretty JSON indented by four; an empty object
// says so; any other value is its pretty JSON. Server text loses its control
// characters.
std::string kv_summary_text(const Json& report);

}  // namespace vesk::cli::deployments
