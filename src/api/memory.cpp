// Chat memory endpoints: a key–value store on the server.
#include <fmt/format.h>

#include "api/client.hpp"

namespace vesk::api {

namespace {

// The key is the caller's free text, so it is encoded before it becomes part of the path.
std::string memory_path(std::string_view key) { return fmt::format("/memory/{}", encode(key)); }

}  // namespace

std::map<std::string, Json> VeskClient::list_memory() const {
    return call_json<MemoryResponse>(auth_get("/memory"), "list memory").memory;
}

Json VeskClient::get_memory(std::string_view key) const {
    return call_json<MemoryEntryResponse>(auth_get(memory_path(key)), "get memory").value;
}

// The value is wrapped under "value". Storing JSON null therefore sends {"value":null}, which is a
// different request from delete_memory.
void VeskClient::set_memory(std::string_view key, const Json& value) const {
    call(auth_put(memory_path(key)).json(Json{{"value", value}}), "set memory");
}

void VeskClient::delete_memory(std::string_view key) const { call(auth_delete(memory_path(key)), "delete memory"); }

}  // namespace vesk::api
