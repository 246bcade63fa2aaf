// api/config_types.hpp — the server's answers about the chat memory and its
// view of the session configuration.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "record.hpp"

namespace vesk::api {

struct MemoryResponse {
    std::map<std::string, Json> memory;  // iterates in ascending key order
};
// Ties the JSON key to the struct member. The Tag argument carries no data: it selects the
// overload and lets argument-dependent lookup find it from another namespace. The return type is
// deduced, so this body must be visible before it is used.
inline auto record_fields(rec::Tag<MemoryResponse>) {
    return std::tuple{rec::field("memory", &MemoryResponse::memory)};
}
inline std::string_view record_name(rec::Tag<MemoryResponse>) { return "struct MemoryResponse"; }

// One entry together with its key; value is a raw Json, so an entry may have whatever JSON shape
// was stored.
struct MemoryEntryResponse {
    std::string key;
    Json value;  // a member holding null is present
};
inline auto record_fields(rec::Tag<MemoryEntryResponse>) {
    return std::tuple{rec::field("key", &MemoryEntryResponse::key), rec::field("value", &MemoryEntryResponse::value)};
}
inline std::string_view record_name(rec::Tag<MemoryEntryResponse>) { return "struct MemoryEntryResponse"; }

// The optional members keep "not given" apart from an empty text, a difference the plain strings
// cannot express. The two counts start at zero so that a default-constructed object has defined
// values.
struct ConfigResponse {
    std::string tovra_url;
    std::string llm_provider;
    std::string llm_model;
    std::vector<std::string> collections;
    uint64_t max_tool_rounds = 0;
    uint64_t max_context_messages = 0;
    std::optional<std::string> chat_id;
    std::optional<std::string> chat_title;
    std::optional<std::string> profile;
    std::optional<std::string> deployment_id;
    std::optional<std::string> deployment_subdomain;
    std::optional<std::string> active_transport;
};
// A new member of ConfigResponse has to be listed here too, since the tuple is what links members
// to JSON keys. The quoted key is the name in the JSON, so renaming the C++ member alone leaves
// the format unchanged.
inline auto record_fields(rec::Tag<ConfigResponse>) {
    using C = ConfigResponse;
    return std::tuple{rec::field("tovra_url", &C::tovra_url),
                      rec::field("llm_provider", &C::llm_provider),
                      rec::field("llm_model", &C::llm_model),
                      rec::field("collections", &C::collections),
                      rec::field("max_tool_rounds", &C::max_tool_rounds),
                      rec::field("max_context_messages", &C::max_context_messages),
                      rec::field("chat_id", &C::chat_id),
                      rec::field("chat_title", &C::chat_title),
                      rec::field("profile", &C::profile),
                      rec::field("deployment_id", &C::deployment_id),
                      rec::field("deployment_subdomain", &C::deployment_subdomain),
                      rec::field("active_transport", &C::active_transport)};
}
// The view points at a string literal, so it stays valid for the life of the program.
inline std::string_view record_name(rec::Tag<ConfigResponse>) { return "struct ConfigResponse"; }

}  // namespace vesk::api
