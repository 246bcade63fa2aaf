// api/catalog_types.hpp — the server's tool list, model providers and their
// models, and the collections of the connected database.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "providers.hpp"
#include "record.hpp"

namespace vesk::api {

struct ToolListResponse {
    std::vector<Json> tools;  // one object per server tool, read by the session
};
// The field is not marked rec::Default, so an answer without "tools" fails to read instead of
// passing for a server with no tools. An empty array is accepted and gives an empty vector.
inline auto record_fields(rec::Tag<ToolListResponse>) {
    return std::tuple{rec::field("tools", &ToolListResponse::tools)};
}
inline std::string_view record_name(rec::Tag<ToolListResponse>) { return "struct ToolListResponse"; }

// Only the name is certain to be there; test the default model and the key status before using
// them.
struct ProviderInfo {
    std::string name;
    std::optional<std::string> default_model;
    std::optional<ProviderKeyStatus> status;
};
// The string is the JSON key and the pointer says where its value lands. Renaming a member is a
// local change, while changing the string changes what is read from the server.
inline auto record_fields(rec::Tag<ProviderInfo>) {
    return std::tuple{rec::field("name", &ProviderInfo::name),
                      rec::field("default_model", &ProviderInfo::default_model),
                      rec::field("status", &ProviderInfo::status)};
}
inline std::string_view record_name(rec::Tag<ProviderInfo>) { return "struct ProviderInfo"; }

struct ProvidersResponse {
    std::vector<ProviderInfo> providers;
};
inline auto record_fields(rec::Tag<ProvidersResponse>) {
    return std::tuple{rec::field("providers", &ProvidersResponse::providers)};
}
inline std::string_view record_name(rec::Tag<ProvidersResponse>) { return "struct ProvidersResponse"; }

// Holds the models of the one provider it names. The key status has the same type as in
// ProviderInfo, so it can be handled the same way, unset case included.
struct ModelsResponse {
    std::string provider;
    std::vector<std::string> models;
    std::optional<ProviderKeyStatus> status;
};
inline auto record_fields(rec::Tag<ModelsResponse>) {
    return std::tuple{rec::field("provider", &ModelsResponse::provider),
                      rec::field("models", &ModelsResponse::models),
                      rec::field("status", &ModelsResponse::status)};
}
inline std::string_view record_name(rec::Tag<ModelsResponse>) { return "struct ModelsResponse"; }

// The two lists are filled independently and not compared on reading, so code that relies on an
// active name also being available has to check that itself.
struct CollectionsResponse {
    std::vector<std::string> available;
    std::vector<std::string> active;  // attached to the session as retrieval sources
};
inline auto record_fields(rec::Tag<CollectionsResponse>) {
    return std::tuple{rec::field("available", &CollectionsResponse::available),
                      rec::field("active", &CollectionsResponse::active)};
}
inline std::string_view record_name(rec::Tag<CollectionsResponse>) { return "struct CollectionsResponse"; }

}  // namespace vesk::api
