#include "agents.hpp"

#include <algorithm>

#include "config/core.hpp"
#include "rfc3339.hpp"

namespace vesk {

AgentProfile AgentProfile::make_new(std::string name, std::string llm_model, std::string llm_provider) {
    AgentProfile p;
    p.name = std::move(name);
    p.llm_model = std::move(llm_model);
    p.llm_provider = std::move(llm_provider);
    p.created_at = now_rfc3339();
    p.updated_at = p.created_at;
    return p;
}

AgentProfile AgentProfile::with_description(std::string text) && {
    description = std::move(text);
    return std::move(*this);
}

AgentProfile AgentProfile::with_system_prompt(std::string text) && {
    system_prompt = std::move(text);
    return std::move(*this);
}

AgentProfile AgentProfile::with_min_score(double score) && {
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
    return permissions ? *permissions : config::Permissions::make_default();
}

}  // namespace vesk
