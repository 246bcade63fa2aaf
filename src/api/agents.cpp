// Agent endpoints: list, fetch, create, update, delete, activate.
#include <fmt/format.h>

#include "api/client.hpp"

namespace vesk::api {

namespace {

std::string agent_path(std::string_view agent_id) { return fmt::format("/agents/{}", encode(agent_id)); }

// The record's writer, keys sorted as the dynamic value keeps them.
Json profile_body(const AgentProfile& profile) { return Json(rec::write(profile)); }

}  // namespace

AgentListResponse VeskClient::list_agents() const {
    return call_json<AgentListResponse>(auth_get("/agents"), "list agents");
}

AgentProfile VeskClient::get_agent(std::string_view agent_id) const {
    return call_json<AgentResponse>(auth_get(agent_path(agent_id)), "get agent").agent;
}

AgentProfile VeskClient::create_agent(const AgentProfile& profile) const {
    return call_json<AgentResponse>(auth_post("/agents").json(profile_body(profile)), "create agent").agent;
}

AgentProfile VeskClient::update_agent(const AgentProfile& profile) const {
    if (!profile.id) throw VeskError::agent("agent id required for update");
    return call_json<AgentResponse>(auth_put(agent_path(*profile.id)).json(profile_body(profile)), "update agent")
        .agent;
}

void VeskClient::delete_agent(std::string_view agent_id) const {
    // Callers delete the agent's chats first and report any refusal the same
    // way, so this judges the status alone: no Unauthorized or NotFound.
    auto resp = send(auth_delete(agent_path(agent_id)), "delete agent");
    if (!resp.is_success())
        throw VeskError::agent(fmt::format("delete agent failed: {}", platform::http::status_text(resp.status())));
}

Json VeskClient::activate_agent(std::string_view agent_id) const {
    return call_json<Json>(auth_post(agent_path(agent_id) + "/activate").json(Json::object()), "activate agent");
}

}  // namespace vesk::api
