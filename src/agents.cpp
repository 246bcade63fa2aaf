/*
 * Builds agent profiles through chained setters, and turns the agent list from JSON into records
 * and back. Reading takes two steps: the outer object is read first with its entries kept as raw
 * JSON, then each entry is read by itself. An entry that fails is recorded with a label and the
 * reader's reason, and the loop goes on to the next.
 */
#include "agents.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config/core.hpp"
#include "rfc3339.hpp"

namespace vesk {

AgentProfile AgentProfile::make_new(std::string name, std::string llm_model, std::string llm_provider) {
    AgentProfile p;
    p.name = std::move(name);
    p.llm_model = std::move(llm_model);
    p.llm_provider = std::move(llm_provider);
    p.created_at = now_rfc3339();
    // Copied instead of reading the clock again, so both stamps of a new profile are equal.
    p.updated_at = p.created_at;
    return p;
}

// Changes an expiring profile in place and moves it out whole, so a chain of setters copies no
// strings or lists. The const& overloads copy the profile first and then end up here.
AgentProfile AgentProfile::with_description(std::string text) && {
    description = std::move(text);
    return std::move(*this);
}

AgentProfile AgentProfile::with_system_prompt(std::string text) && {
    system_prompt = std::move(text);
    return std::move(*this);
}

AgentProfile AgentProfile::with_min_score(double score) && {
    // The result replaces any earlier score, so NaN clears one that was already set.
    min_score = config::validate_min_score(score);
    return std::move(*this);
}

AgentProfile AgentProfile::with_collections(std::vector<std::string> list) && {
    collections = std::move(list);
    return std::move(*this);
}

AgentProfile AgentProfile::with_search_fields(std::vector<std::string> list) && {
    search_fields = std::move(list);
    return std::move(*this);
}

AgentProfile AgentProfile::with_permissions(config::Permissions set) && {
    permissions = std::move(set);
    return std::move(*this);
}

bool AgentProfile::assigned_to(std::string_view deployment_id) const {
    return std::find(deployment_ids.begin(), deployment_ids.end(), deployment_id) != deployment_ids.end();
}

config::Permissions AgentProfile::effective_permissions() const {
    // A set that is present but empty still counts as the profile's own and keeps the default
    // table out.
    return permissions ? *permissions : config::Permissions::make_default();
}

namespace {

// The list before its profiles are read, one by one.
struct RawAgentList {
    std::vector<Json> agents;
};
inline auto record_fields(rec::Tag<RawAgentList>) { return std::tuple{rec::field("agents", &RawAgentList::agents)}; }
inline std::string_view record_name(rec::Tag<RawAgentList>) { return "struct AgentListResponse"; }

// How a warning names a listed record: its id, else its place.
std::string label_of(const Json& entry, size_t index) {
    // The order of the tests matters: get_ref throws on a value that is not a string, so is_string
    // has to come before it.
    if (entry.is_object())
        if (auto id = entry.find("id"); id != entry.end() && id->is_string() && !id->get_ref<const std::string&>().empty())
            return id->get<std::string>();
    // The index counts from 0 and the label from 1, so the entry at index 2 is called "#3".
    return fmt::format("#{}", index + 1);
}

}  // namespace

std::string unreadable_agent_text(const UnreadableAgent& agent) {
    return fmt::format("Agent {} left out: its record cannot be read ({}).", agent.id, agent.reason);
}

}  // namespace vesk

namespace vesk::rec {

AgentListResponse Codec<AgentListResponse>::read(const Json& j) {
    // Stands outside the try: an answer without a readable list throws to the caller instead of
    // passing for an empty one.
    auto raw = rec::read<RawAgentList>(j);
    AgentListResponse out;
    for (size_t i = 0; i < raw.agents.size(); ++i) {
        const auto& entry = raw.agents[i];
        try {
            // The push happens only once the read has returned, so a throw leaves no half-read
            // profile behind.
            out.agents.push_back(rec::read<AgentProfile>(entry));
        } catch (const JsonError& e) {
            out.unreadable.push_back({label_of(entry, i), e.what()});
        }
    }
    return out;
}

OrderedJson Codec<AgentListResponse>::write(const AgentListResponse& v) {
    // Made an array up front, because a default value is null and an empty list has to be written
    // as [].
    OrderedJson agents = OrderedJson::array();
    for (const auto& a : v.agents) agents.push_back(rec::write(a));
    return OrderedJson{{"agents", std::move(agents)}};
}

}  // namespace vesk::rec
