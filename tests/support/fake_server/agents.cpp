// agents.cpp — the fake server's agents, memory and permissions. Agents and
// memory entries are kept as they were sent, so a list shows what a create
// or an update made; activating an agent makes its model, provider and
// collections the server's configuration, as a real server does, and opens a
// new chat on them. The scenario's "agents" (a list of profiles with their
// ids) are there from the start.
#include <map>

#include "fake.hpp"

namespace fake {

namespace {

// State private to these routes, beside the agent list, which lives in Fake itself. Both maps are
// keyed by the text taken from the request path.
struct Store {
    // Goes up with each create and is not lowered by a delete, so a deleted agent's number isn't
    // handed out again unless a saved state is loaded.
    int next_agent = 1;
    std::map<std::string, json> memory;
    std::map<std::string, json> collection_permissions;
};

// Linear search that returns a pointer into fake.agents, or null when no entry has that string id.
// Call it with fake.mu held and drop the pointer before the array grows or shrinks, as either can
// leave it dangling.
json* find_agent(Fake& fake, const std::string& id) {
    for (auto& a : fake.agents)
        if (a.value("id", json()).is_string() && a["id"] == id) return &a;
    return nullptr;
}

json not_found() { return {{"error", "not found"}}; }

}  // namespace

void install_agents(httplib::Server& server, Fake& fake) {
    // Shared ownership keeps the store alive after this function returns, since the handlers copy
    // the pointer. Fake is captured by reference, so it must outlive the server.
    auto store = std::make_shared<Store>();
    fake.agents = fake.scenario.value("agents", json::array());
    // Numbering starts after the scenario's agents: with two of them, the first one created
    // becomes agent-3.
    store->next_agent += static_cast<int>(fake.agents.size());
    // A pair of functions: the first turns the agents and the store into JSON, the second puts
    // them back. A new Store field must be added to both to survive the round trip.
    fake.kept["agents"] = {
        [&fake, store] {
            return json{{"agents", fake.agents}, {"next_agent", store->next_agent}, {"memory", store->memory},
                        {"collection_permissions", store->collection_permissions}};
        },
        [&fake, store](const json& j) {
            // A key absent from the saved state resets its part to the starting default instead of
            // keeping the current value.
            fake.agents = j.value("agents", json::array());
            store->next_agent = j.value("next_agent", 1);
            store->memory = j.value("memory", std::map<std::string, json>{});
            store->collection_permissions = j.value("collection_permissions", std::map<std::string, json>{});
        }};

    server.Get("/agents", [&fake, store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        reply(res, 200, {{"agents", fake.agents}});
    });
    server.Post("/agents", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto agent = body_of(req);
        // The object check must come first, because value() throws on other JSON types. A missing
        // name reads as null and is refused, while an empty string passes.
        if (!agent.is_object() || !agent.value("name", json()).is_string()) {
            reply(res, 400, {{"error", "name required"}});
            return;
        }
        std::lock_guard lock(fake.mu);
        // Overwrites any id the client sent.
        agent["id"] = "agent-" + std::to_string(store->next_agent++);
        fake.agents.push_back(agent);
        reply(res, 200, {{"agent", agent}});
    });
    server.Get(R"(/agents/([^/]+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        if (auto* a = find_agent(fake, req.matches[1])) reply(res, 200, {{"agent", *a}});
        else reply(res, 404, not_found());
    });
    server.Put(R"(/agents/([^/]+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto agent = body_of(req);
        std::lock_guard lock(fake.mu);
        auto* a = find_agent(fake, req.matches[1]);
        if (!a) {
            reply(res, 404, not_found());
            return;
        }
        // The body replaces the whole entry, so fields left out of it are gone. The id comes from
        // the path, which keeps the agent reachable at the same address.
        agent["id"] = std::string(req.matches[1]);
        *a = agent;
        reply(res, 200, {{"agent", agent}});
    });
    server.Delete(R"(/agents/([^/]+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto& list = fake.agents;
        // Walks with an iterator because erase needs one, and returns at once since erase
        // invalidates it.
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->value("id", json()) == json(std::string(req.matches[1]))) {
                list.erase(it);
                reply(res, 200, {{"deleted", true}});
                return;
            }
        }
        reply(res, 404, not_found());
    });
    server.Post(R"(/agents/([^/]+)/activate)", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto* agent = find_agent(fake, req.matches[1]);
        if (!agent) {
            reply(res, 404, not_found());
            return;
        }
        // A missing, empty or non-string field leaves the current setting alone: an agent with
        // llm_model "m" and llm_provider "" changes only the model.
        for (const char* field : {"llm_model", "llm_provider"})
            if (auto it = agent->find(field); it != agent->end() && it->is_string() && !it->get<std::string>().empty())
                fake.config[field] = *it;
        // Unlike the fields above, an empty list counts and clears the configured collections.
        if (auto it = agent->find("collections"); it != agent->end() && it->is_array())
            fake.config["collections"] = *it;
        // Comes after the configuration changes so that the chat opens on the agent's settings.
        auto chat = open_chat(fake, "Chat with " + agent->value("name", std::string("the agent")));
        reply(res, 200, {{"chat_id", chat}, {"agent_id", req.matches[1]}});
    });

    server.Get("/memory", [&fake, store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        // Starts as an object so that an empty memory is sent as {} and not null.
        json memory = json::object();
        for (const auto& [k, v] : store->memory) memory[k] = v;
        reply(res, 200, {{"memory", memory}});
    });
    // The pattern takes the rest of the path, slashes included, so "a/b" is one key.
    server.Get(R"(/memory/(.+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto it = store->memory.find(req.matches[1]);
        if (it == store->memory.end()) reply(res, 404, not_found());
        else reply(res, 200, {{"key", it->first}, {"value", it->second}});
    });
    server.Put(R"(/memory/(.+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        // Also false when the body isn't an object. An explicit null counts as a value and is
        // stored.
        if (!body.contains("value")) {
            reply(res, 400, {{"error", "value required"}});
            return;
        }
        std::lock_guard lock(fake.mu);
        // Creates the entry or overwrites it; the reply is the same for both.
        store->memory[req.matches[1]] = body["value"];
        reply(res, 200, {{"ok", true}});
    });
    server.Delete(R"(/memory/(.+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        if (store->memory.erase(req.matches[1]) == 0) reply(res, 404, not_found());
        else reply(res, 200, {{"ok", true}});
    });

    server.Put(R"(/permissions/collection/(.+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        // Keeps the body whole and unchecked under the collection's name, replacing what was
        // there.
        store->collection_permissions[req.matches[1]] = body_of(req);
        reply(res, 200, {{"ok", true}});
    });
    server.Post("/permissions/reset", [&fake, store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        // Clears only the collection entries; fake.config is untouched.
        store->collection_permissions.clear();
        reply(res, 200, {{"ok", true}});
    });
    // Tool levels are set through PATCH /config; removing an override only
    // needs a yes here.
    server.Delete(R"(/permissions/([^/]+))", [](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"ok", true}});
    });
}

}  // namespace fake
