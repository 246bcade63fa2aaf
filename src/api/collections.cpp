// Collections of the connected database: the attached set, schema and pages
// of records.
#include <fmt/format.h>

#include "api/client.hpp"

namespace vesk::api {

namespace {

// Only the name is encoded; rest is appended as given, so it must already be valid path or query
// text. The name "a/b" with "/schema" gives "/collections/a%2Fb/schema".
std::string collection_path(std::string_view name, std::string_view rest = {}) {
    return fmt::format("/collections/{}{}", encode(name), rest);
}

}  // namespace

CollectionsResponse VeskClient::list_collections() const {
    return call_json<CollectionsResponse>(auth_get("/collections"), "list collections");
}

// The name travels in the JSON body here, so it must not be passed through encode as the
// path-based calls do.
CollectionsResponse VeskClient::add_collection(std::string_view name) const {
    return call_json<CollectionsResponse>(auth_post("/collections").json(Json{{"name", name}}), "add collection");
}

CollectionsResponse VeskClient::remove_collection(std::string_view name) const {
    return call_json<CollectionsResponse>(auth_delete(collection_path(name)), "remove collection");
}

Json VeskClient::get_collection_schema(std::string_view name) const {
    return call_json<Json>(auth_get(collection_path(name, "/schema")), "get collection schema");
}

std::vector<Json> VeskClient::get_collection_records(std::string_view name, uint64_t limit, uint64_t skip) const {
    // The numbers format as plain digits and need no encoding. With limit 50, skip 100 asks for
    // the third page.
    auto path = collection_path(name, fmt::format("/records?limit={}&skip={}", limit, skip));
    return call_json<std::vector<Json>>(auth_get(path), "get collection records");
}

}  // namespace vesk::api
