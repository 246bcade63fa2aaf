// The server's view of the session configuration, the connected database's
// provider keys, and the server-side permission set.
#include <fmt/format.h>

#include "api/client.hpp"

namespace vesk::api {

ConfigResponse VeskClient::get_config() const { return call_json<ConfigResponse>(auth_get("/config"), "get config"); }

// Both texts are members of the body, not parts of the path, so neither is encoded; a value of
// "20" is sent with its quotes, not as a number.
Json VeskClient::patch_config(std::string_view key, std::string_view value) const {
    return call_json<Json>(auth_patch("/config").json(Json{{"key", key}, {"value", value}}), "patch config");
}

// Goes through call because only the status matters; a successful answer's body is not read.
void VeskClient::sync_config() const { call(auth_post("/config/sync"), "sync config"); }

Json VeskClient::get_tovra_config() const { return call_json<Json>(auth_get("/config/tovra"), "get tovra config"); }

Json VeskClient::update_tovra_config(std::string_view provider, std::string_view api_key) const {
    // The member name is computed, so provider "p" sends {"p_api_key": ...}.
    Json body{{fmt::format("{}_api_key", provider), api_key}};
    return call_json<Json>(auth_put("/config/tovra").json(body), "update tovra config");
}

Json VeskClient::set_collection_permission(std::string_view collection,
                                           const config::CollectionPermissions& levels) const {
    // An unset level becomes an explicit null, so the body has its three keys in every case. With
    // only read set, "write" and "delete" are sent as null.
    auto level = [](std::optional<config::PermissionLevel> l) {
        return l ? Json(std::string(config::to_string(*l))) : Json(nullptr);
    };
    Json body{{"read", level(levels.read)}, {"write", level(levels.write)}, {"delete", level(levels.delete_)}};
    return call_json<Json>(auth_put(fmt::format("/permissions/collection/{}", encode(collection))).json(body),
                           "set collection permission");
}

Json VeskClient::reset_permissions() const {
    // Json::object() sends {}; a default-constructed Json would send null instead.
    return call_json<Json>(auth_post("/permissions/reset").json(Json::object()), "reset permissions");
}

Json VeskClient::remove_tool_permission(std::string_view tool) const {
    return call_json<Json>(auth_delete(fmt::format("/permissions/{}", encode(tool))), "remove tool permission");
}

}  // namespace vesk::api
