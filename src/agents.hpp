// agents.hpp — an agent's server-side profile: the record the agent endpoints
// send and receive whole, its builders, and the answers that wrap it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "record.hpp"
#include "webhooks.hpp"

namespace vesk {

struct AgentProfile {
    std::optional<std::string> id;  // none until the server stores the profile
    std::string name;
    std::optional<std::string> description;
    std::string llm_model;
    std::string llm_provider;
    std::optional<std::string> system_prompt;
    std::vector<std::string> collections;  // retrieval sources
    std::optional<uint64_t> max_snippets;  // none: the server's default
    std::optional<double> min_score;       // 0.0 to 1.0 when set here; read as sent
    std::vector<std::string> search_fields;
    std::optional<config::Permissions> permissions;
    std::vector<std::string> deployment_ids;
    std::vector<WebhookConfig> webhooks;
    std::vector<std::string> tags;
    std::optional<std::string> parent_context_mode;  // the server's; sent back as it came
    std::string created_at;                          // RFC 3339, never parsed
    std::string updated_at;

    // A profile not yet stored, both time stamps the current UTC time.
    static AgentProfile make_new(std::string name, std::string llm_model, std::string llm_provider);

    // Builders: each returns the profile changed, so calls chain.
    AgentProfile with_description(std::string text) &&;
    AgentProfile with_system_prompt(std::string text) &&;
    // Clamped into 0.0–1.0 with a logged warning when it had to be; NaN gives none.
    AgentProfile with_min_score(double score) &&;
    AgentProfile with_collections(std::vector<std::string> list) &&;
    AgentProfile with_search_fields(std::vector<std::string> list) &&;
    AgentProfile with_permissions(config::Permissions set) &&;
    AgentProfile with_description(std::string text) const& { return AgentProfile(*this).with_description(std::move(text)); }
    AgentProfile with_system_prompt(std::string text) const& {
        return AgentProfile(*this).with_system_prompt(std::move(text));
    }
    AgentProfile with_min_score(double score) const& { return AgentProfile(*this).with_min_score(score); }
    AgentProfile with_collections(std::vector<std::string> list) const& {
        return AgentProfile(*this).with_collections(std::move(list));
    }
    AgentProfile with_search_fields(std::vector<std::string> list) const& {
        return AgentProfile(*this).with_search_fields(std::move(list));
    }
    AgentProfile with_permissions(config::Permissions set) const& {
        return AgentProfile(*this).with_permissions(std::move(set));
    }

    // Exact comparison: ids differing in letter case are different deployments.
    bool assigned_to(std::string_view deployment_id) const;
    // The profile's own set when it has one, else the built-in table; never merged.
    config::Permissions effective_permissions() const;

    bool operator==(const AgentProfile&) const = default;
};

// Every member is always written, unset ones as null. The three lists
// `collections`, `search_fields` and `deployment_ids` must be present when
// read; `webhooks` and `tags` may be missing.
inline auto record_fields(rec::Tag<AgentProfile>) {
    using P = AgentProfile;
    return std::tuple{rec::field("id", &P::id),
                      rec::field("name", &P::name),
                      rec::field("description", &P::description),
                      rec::field("llm_model", &P::llm_model),
                      rec::field("llm_provider", &P::llm_provider),
                      rec::field("system_prompt", &P::system_prompt),
                      rec::field("collections", &P::collections),
                      rec::field("max_snippets", &P::max_snippets),
                      rec::field("min_score", &P::min_score),
                      rec::field("search_fields", &P::search_fields),
                      rec::field("permissions", &P::permissions),
                      rec::field("deployment_ids", &P::deployment_ids),
                      rec::field("webhooks", &P::webhooks, rec::Default),
                      rec::field("tags", &P::tags, rec::Default),
                      rec::field("parent_context_mode", &P::parent_context_mode),
                      rec::field("created_at", &P::created_at),
                      rec::field("updated_at", &P::updated_at)};
}
inline std::string_view record_name(rec::Tag<AgentProfile>) { return "struct AgentProfile"; }

// The answer to listing agents: {"agents": […]}.
// A listed profile that could not be read: its id (else its place in the
// list, "#3") and the reader's reason.
struct UnreadableAgent {
    std::string id;
    std::string reason;
    bool operator==(const UnreadableAgent&) const = default;
};

// The list itself must be there; a profile in it that cannot be read is left
// out and named in `unreadable`, so one bad record does not hide the others.
struct AgentListResponse {
    std::vector<AgentProfile> agents;
    std::vector<UnreadableAgent> unreadable;  // never written
};

// The one warning line for a profile left out of a list.
std::string unreadable_agent_text(const UnreadableAgent& agent);

// The answer to fetching, creating or updating one agent: {"agent": …}.
struct AgentResponse {
    AgentProfile agent;
};
inline auto record_fields(rec::Tag<AgentResponse>) { return std::tuple{rec::field("agent", &AgentResponse::agent)}; }

}  // namespace vesk

namespace vesk::rec {

template <>
struct Codec<AgentListResponse> {
    static AgentListResponse read(const Json& j);
    static OrderedJson write(const AgentListResponse& v);
};

}  // namespace vesk::rec
