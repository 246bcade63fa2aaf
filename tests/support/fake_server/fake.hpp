// fake.hpp — what the fake server's route families share: the scenario, the
// server's own address and one lock over every store, so a list shows what a
// create made whatever thread served it.
#pragma once
#include <atomic>
#include <condition_variable>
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

// A family's stores as one JSON value, so --state can keep them between
// runs. Both are called under Fake::mu.
struct Kept {
    std::function<json()> save;
    std::function<void(const json&)> load;
};

struct Fake {
    std::mutex mu;  // guards every store below and in the families
    json scenario = json::object();
    std::string base;  // http://127.0.0.1:<port>
    std::map<std::string, ServerTool> server_tools;  // filled before serving, read-only after
    json agents = json::array();  // agent profiles in creation order: agents.cpp keeps them, the agent tools read them
    json config = json::object();  // GET /config's answer: settings.cpp keeps it, new chats take its model
    std::map<std::string, Kept> kept;  // family name → its stores; filled before serving
    // Decisions posted to /chat/tool-result, by call id, for a turn that
    // waits on one; `decided` wakes it.
    std::map<std::string, json> decisions;
    std::condition_variable decided;
    std::atomic<bool> stopping{false};  // standard input closed: every wait ends
};

// The current UTC time as an RFC 3339 text (whole seconds).
std::string now_text();

// A JSON body, or a string body as text/plain.
void reply(httplib::Response& res, int status, const json& body);
// The request body as JSON; an empty or unreadable body is an empty object.
json body_of(const httplib::Request& req);

// A streamed turn is kept as two messages of the request's chat (a new one,
// titled after the message, when it names none or one not known): the
// question when the turn starts, returning the chat's id, which the events
// name when they are sent; the answer (its chunks and the done event's usage)
// once the done event is sent. Both take Fake::mu.
std::string keep_question(Fake& fake, const json& request);
void keep_answer(Fake& fake, const std::string& chat, const std::string& answer, const json& usage);

// A new chat with this title, on the configured model; returns its id.
// Called under Fake::mu.
std::string open_chat(Fake& fake, const std::string& title);

// After any request: a decision posted to /chat/tool-result wakes the turn
// waiting on it.
void note_decision(Fake& fake, const httplib::Request& req);

// Each family installs its routes after the scenario's fixed routes, so a
// scenario can still answer any of them its own way.
void install_chats(httplib::Server& server, Fake& fake);
void install_turns(httplib::Server& server, Fake& fake);
void install_settings(httplib::Server& server, Fake& fake);
void install_goals(httplib::Server& server, Fake& fake);
void install_tasks(httplib::Server& server, Fake& fake);
void install_agents(httplib::Server& server, Fake& fake);
void install_agent_ops(httplib::Server& server, Fake& fake);
void install_deployments(httplib::Server& server, Fake& fake);
void install_data(httplib::Server& server, Fake& fake);

}  // namespace fake
