// fake.hpp — what the fake server's route families share: the scenario, the
// server's own address and one lock over every store, so a list shows what a
// create made whatever thread served it.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace fake {

using nlohmann::json;

// A named tool of the database server (POST /tovra/tools/execute): its
// description for GET /tools/server and what a call answers (status, body).
// Families register theirs while installing; data.cpp serves both routes.
struct ServerTool {
    std::string description;
    json parameters = json::object();
    std::function<std::pair<int, json>(const json& params)> run;
};

struct Fake {
    std::mutex mu;  // guards every store below and in the families
    json scenario = json::object();
    std::string base;  // http://127.0.0.1:<port>
    std::map<std::string, ServerTool> server_tools;  // filled before serving, read-only after
    json agents = json::array();  // agent profiles in creation order: agents.cpp keeps them, the agent tools read them
};

// The current UTC time as an RFC 3339 text (whole seconds).
std::string now_text();

// A JSON body, or a string body as text/plain.
void reply(httplib::Response& res, int status, const json& body);
// The request body as JSON; an empty or unreadable body is an empty object.
json body_of(const httplib::Request& req);

// A streamed turn: the request's message and the events' answer (chunks and
// the done event's usage) are kept as two messages of the request's chat, a
// new one when it names none. Returns that chat's id, which the events name
// when they are sent.
std::string keep_turn(Fake& fake, const json& request, const json& events);

// Each family installs its routes after the scenario's fixed routes, so a
// scenario can still answer any of them its own way.
void install_chats(httplib::Server& server, Fake& fake);
void install_settings(httplib::Server& server, Fake& fake);
void install_goals(httplib::Server& server, Fake& fake);
void install_tasks(httplib::Server& server, Fake& fake);
void install_agents(httplib::Server& server, Fake& fake);
void install_agent_ops(httplib::Server& server, Fake& fake);
void install_deployments(httplib::Server& server, Fake& fake);
void install_data(httplib::Server& server, Fake& fake);

}  // namespace fake
