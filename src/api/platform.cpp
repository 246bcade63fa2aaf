// The platform control plane that the server serves under /auth/: each
// operation sends one request and hands the whole JSON answer back.
#include <fmt/format.h>

#include "api/client.hpp"

namespace vesk::api {

namespace {

// Encodes the id but appends the rest unchanged, so a caller that puts its own values into the
// rest must encode them first. Id "d1" with "/scale" gives /auth/deployments/d1/scale.
std::string deployment_path(std::string_view id, std::string_view rest = {}) {
    return fmt::format("/auth/deployments/{}{}", encode(id), rest);
}

}  // namespace

// With Json as the answer type no record describes the members, so callers of these methods must
// check for the ones they need.
Json VeskClient::list_deployments() const { return call_json<Json>(auth_get("/auth/deployments"), "list deployments"); }

Json VeskClient::connect_deployment(std::string_view id) const {
    return call_json<Json>(auth_post(deployment_path(id, "/connect")), "connect deployment");
}

// The task is sent exactly as given, so its shape is up to the caller.
Json VeskClient::create_korvane_task(const Json& task) const {
    return call_json<Json>(auth_post("/auth/tasks").json(task), "create task");
}

Json VeskClient::list_deployment_tasks(std::string_view id) const {
    return call_json<Json>(auth_get(deployment_path(id, "/tasks")), "list deployment tasks");
}

Json VeskClient::get_deployment_usage(std::string_view id) const {
    return call_json<Json>(auth_get(deployment_path(id, "/usage")), "get usage");
}

Json VeskClient::get_deployment_metrics(std::string_view id) const {
    return call_json<Json>(auth_get(deployment_path(id, "/metrics")), "get metrics");
}

Json VeskClient::get_deployment_inactivity(std::string_view id) const {
    return call_json<Json>(auth_get(deployment_path(id, "/inactivity")), "get inactivity");
}

// The module is a query value here and is encoded as one: "core" gives ?module=core.
Json VeskClient::list_module_versions(std::string_view module) const {
    return call_json<Json>(auth_get(fmt::format("/auth/modules/versions?module={}", encode(module))),
                           "list module versions");
}

Json VeskClient::get_deployment_module_version(std::string_view id, std::string_view module) const {
    // The query string travels inside the rest, so the module is encoded here; deployment_path
    // would not do it. Id "d1" and module "core" give
    // /auth/deployments/d1/modules/versions?module=core.
    return call_json<Json>(auth_get(deployment_path(id, fmt::format("/modules/versions?module={}", encode(module)))),
                           "get module version");
}

Json VeskClient::upgrade_deployment_module(std::string_view id, std::string_view module,
                                           std::string_view version) const {
    // Module and version go in the JSON body, where they need no path encoding.
    return call_json<Json>(auth_post(deployment_path(id, "/modules")).json({{"module", module}, {"version", version}}),
                           "upgrade module");
}

Json VeskClient::list_deployment_nodes(std::string_view id) const {
    return call_json<Json>(auth_get(deployment_path(id, "/nodes")), "list nodes");
}

// The count is sent as a JSON integer, with no range applied on this side.
Json VeskClient::scale_deployment(std::string_view id, int64_t node_count) const {
    return call_json<Json>(auth_post(deployment_path(id, "/scale")).json({{"node_count", node_count}}), "scale");
}

// Both bounds are part of each request, so a caller that wants to change one must also pass the
// value the other should have.
Json VeskClient::update_deployment_autoscaling(std::string_view id, int64_t min_nodes, int64_t max_nodes) const {
    return call_json<Json>(
        auth_put(deployment_path(id, "/autoscaling")).json({{"min_nodes", min_nodes}, {"max_nodes", max_nodes}}),
        "update autoscaling");
}

// The node is picked by its address in the body and not by a path segment, so only the deployment
// id is encoded.
Json VeskClient::apply_node_configuration(std::string_view id, std::string_view node_ip,
                                          std::string_view configuration_id) const {
    return call_json<Json>(auth_post(deployment_path(id, "/nodes/configure"))
                               .json({{"node_ip", node_ip}, {"configuration_id", configuration_id}}),
                           "apply node config");
}

Json VeskClient::list_node_configurations() const {
    return call_json<Json>(auth_get("/auth/node-configurations"), "list node configs");
}

Json VeskClient::get_node_configuration(std::string_view id) const {
    return call_json<Json>(auth_get(fmt::format("/auth/node-configurations/{}", encode(id))), "get node config");
}

// Like create_korvane_task, this passes the caller's JSON through without looking at it.
Json VeskClient::create_node_configuration(const Json& configuration) const {
    return call_json<Json>(auth_post("/auth/node-configurations").json(configuration), "create node config");
}

// The deletions in this group return the server's answer, whereas delete_goal and delete_memory
// return nothing.
Json VeskClient::delete_node_configuration(std::string_view id) const {
    return call_json<Json>(auth_delete(fmt::format("/auth/node-configurations/{}", encode(id))),
                           "delete node config");
}

Json VeskClient::list_deployment_backups(std::string_view id) const {
    return call_json<Json>(auth_get(deployment_path(id, "/backups")), "list backups");
}

Json VeskClient::create_deployment_backup(std::string_view id, std::string_view backup_type,
                                          std::string_view description) const {
    // Creating posts to the singular "/backup", while listing reads "/backups". The backup_type
    // argument is sent under the key "type".
    return call_json<Json>(
        auth_post(deployment_path(id, "/backup")).json({{"type", backup_type}, {"description", description}}),
        "create backup");
}

// The path names the deployment and the body names the backup, so the two ids must not be swapped;
// both are plain strings and the compiler would not notice.
Json VeskClient::restore_deployment_backup(std::string_view id, std::string_view backup_id) const {
    return call_json<Json>(auth_post(deployment_path(id, "/restore")).json({{"backup_id", backup_id}}),
                           "restore backup");
}

// Needs the backup's id alone; the path does not go through a deployment.
Json VeskClient::delete_backup(std::string_view backup_id) const {
    return call_json<Json>(auth_delete(fmt::format("/auth/backups/{}", encode(backup_id))), "delete backup");
}

Json VeskClient::list_managed_disks(std::string_view id) const {
    return call_json<Json>(auth_get(deployment_path(id, "/managed-disks")), "list managed disks");
}

// Disks are listed per deployment but deleted by their own id, so no deployment id is asked for.
Json VeskClient::delete_managed_disk(std::string_view disk_id) const {
    return call_json<Json>(auth_delete(fmt::format("/auth/managed-disks/{}", encode(disk_id))),
                           "delete managed disk");
}

Json VeskClient::list_deployment_keys(std::string_view id) const {
    return call_json<Json>(auth_get(deployment_path(id, "/keys")), "list deployment keys");
}

// The answer is returned whole, so whatever it says about the new key is for the caller to pick
// out.
Json VeskClient::create_deployment_key(std::string_view id, std::string_view label, std::string_view description,
                                       bool is_admin) const {
    return call_json<Json>(auth_post(deployment_path(id, "/keys"))
                               .json({{"label", label}, {"description", description}, {"is_admin", is_admin}}),
                           "create deployment key");
}

Json VeskClient::revoke_deployment_key(std::string_view id, std::string_view key_id) const {
    // The key id sits in the rest, so it is encoded separately from the deployment id: "d1" and
    // "k9" give /auth/deployments/d1/keys/k9.
    return call_json<Json>(auth_delete(deployment_path(id, fmt::format("/keys/{}", encode(key_id)))),
                           "revoke deployment key");
}

// Zones and machines are read without a deployment id.
Json VeskClient::list_zones() const { return call_json<Json>(auth_get("/auth/zones"), "list zones"); }

Json VeskClient::list_machines() const { return call_json<Json>(auth_get("/auth/machines"), "list machines"); }

}  // namespace vesk::api
