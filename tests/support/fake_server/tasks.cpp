// tasks.cpp — the fake server's goal templates and scheduled tasks.
//
// Two stores, seeded from the scenario's "goal_templates" and "tasks" (lists
// of objects; a missing id is filled in). Templates: list, get, create
// (stored as custom), delete; the scenario's "goal_templates_status" makes
// the list answer that status instead, so a client falls back to its own
// set. Tasks: list, create (stored active), pause, resume, delete.
// Outbound webhook configurations (seeded from "webhook_configs"): list,
// add, and delete by id.
#include <memory>

#include "fake.hpp"

namespace fake {

namespace {

// Objects in creation order, each with an "id" ("<prefix>-N" when not given).
struct Store {
    explicit Store(std::string prefix) : prefix(std::move(prefix)) {}

    std::string prefix;
    // Adding or erasing can move elements, so a pointer from find() or a reference from add()
    // holds only until the next change; the handlers finish with it under the same lock.
    std::vector<json> items;
    // Advances only when add() makes an id, and a removal does not turn it back, so a removed
    // item's number is not given out again.
    int next_id = 1;

    json& add(json item) {
        // An id that is not text is replaced too: in a fresh store with prefix "task", an item
        // with id 7 becomes "task-1". find() and remove() rely on this, since value() throws when
        // the id has another type.
        if (!item.contains("id") || !item["id"].is_string()) item["id"] = prefix + "-" + std::to_string(next_id++);
        items.push_back(std::move(item));
        return items.back();
    }

    json* find(const std::string& id) {
        for (auto& i : items)
            if (i.value("id", "") == id) return &i;
        return nullptr;
    }

    // next_id is saved with the items so that numbering goes on after a restart instead of
    // repeating.
    json saved() const { return {{"items", items}, {"next_id", next_id}}; }
    // Replaces the contents rather than merging, so items seeded from the scenario give way to the
    // saved ones.
    void load(const json& j) {
        items = j.value("items", std::vector<json>{});
        next_id = j.value("next_id", 1);
    }

    bool remove(const std::string& id) {
        auto before = items.size();
        std::erase_if(items, [&](const json& i) { return i.value("id", "") == id; });
        return items.size() != before;
    }
};

// family is the key in the saved state and must differ for each store, as a second use would
// replace the first. The functions share ownership of the store and take no lock, since their
// caller holds fake.mu.
void keep(Fake& fake, const char* family, const std::shared_ptr<Store>& store) {
    fake.kept[family] = {[store] { return store->saved(); }, [store](const json& j) { store->load(j); }};
}

void not_found(httplib::Response& res, std::string_view what) {
    reply(res, 404, {{"error", std::string(what) + " not found"}});
}

void install_templates(httplib::Server& server, Fake& fake) {
    auto store = std::make_shared<Store>("tmpl");
    keep(fake, "goal_templates", store);
    // Seeding needs no lock, as the server is not listening yet.
    for (const auto& t : fake.scenario.value("goal_templates", json::array())) store->add(t);
    const int list_status = fake.scenario.value("goal_templates_status", 200);

    server.Get("/goal-templates", [&fake, store, list_status](const httplib::Request&, httplib::Response& res) {
        // Only the list is affected; get, create and delete still work under such a status.
        if (list_status != 200) return reply(res, list_status, {{"error", "templates are unavailable"}});
        std::lock_guard lock(fake.mu);
        reply(res, 200, {{"templates", store->items}});
    });
    // The group takes everything after the slash as the id, further slashes included.
    server.Get(R"(/goal-templates/(.+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto* t = store->find(req.matches[1]);
        if (!t) return not_found(res, "template");
        reply(res, 200, {{"template", *t}});
    });
    server.Post("/goal-templates", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto t = body_of(req);
        if (!t.is_object() || !t.contains("name")) return reply(res, 400, {{"error", "name required"}});
        t.erase("id");  // the store names it
        t["source"] = "Custom";
        // One stamp for both fields, so a new template has equal creation and update times.
        auto stamp = now_text();
        t["created_at"] = stamp;
        t["updated_at"] = stamp;
        std::lock_guard lock(fake.mu);
        reply(res, 200, {{"template", store->add(t)}});
    });
    server.Delete(R"(/goal-templates/(.+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        if (!store->remove(req.matches[1])) return not_found(res, "template");
        reply(res, 200, {{"deleted", true}});
    });
}

void install_scheduled_tasks(httplib::Server& server, Fake& fake) {
    auto store = std::make_shared<Store>("task");
    keep(fake, "tasks", store);
    // Seeds are stored as given apart from the id: status and run_count are not filled in here as
    // they are for a POST.
    for (const auto& t : fake.scenario.value("tasks", json::array())) store->add(t);

    server.Get("/tasks", [&fake, store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        reply(res, 200, {{"tasks", store->items}});
    });
    server.Post("/tasks", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto t = body_of(req);
        // Only the presence of the three members is checked, not their types.
        if (!t.is_object() || !t.contains("name") || !t.contains("trigger") || !t.contains("action"))
            return reply(res, 400, {{"error", "name, trigger and action required"}});
        t.erase("id");
        // Set after the body is read, so a status or run_count sent by the client is overwritten.
        t["status"] = "active";  // the server's own lower-case status words
        t["run_count"] = 0;
        std::lock_guard lock(fake.mu);
        reply(res, 200, {{"task", store->add(t)}});
    });
    // Makes two routes: PUT /tasks/task-1/pause sets "paused", for example. The present status is
    // not checked, so pausing twice succeeds. status points at a string literal, so the handler
    // can keep the pointer.
    for (auto [verb, status] : {std::pair{"pause", "paused"}, std::pair{"resume", "active"}}) {
        server.Put(std::string(R"(/tasks/(.+)/)") + verb,
                   [&fake, store, status](const httplib::Request& req, httplib::Response& res) {
                       std::lock_guard lock(fake.mu);
                       auto* t = store->find(req.matches[1]);
                       if (!t) return not_found(res, "task");
                       (*t)["status"] = status;
                       reply(res, 200, {{"task", *t}});
                   });
    }
    server.Delete(R"(/tasks/(.+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        if (!store->remove(req.matches[1])) return not_found(res, "task");
        reply(res, 200, {{"deleted", true}});
    });
}

void install_webhook_configs(httplib::Server& server, Fake& fake) {
    auto store = std::make_shared<Store>("wh");
    keep(fake, "webhook_configs", store);
    for (const auto& w : fake.scenario.value("webhook_configs", json::array())) store->add(w);

    server.Get("/webhooks/config", [&fake, store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        reply(res, 200, {{"webhooks", store->items}});
    });
    server.Post("/webhooks/config", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto w = body_of(req);
        // A missing url falls back to null and is refused like a number; an empty string passes.
        // is_object() goes first because value() throws on other types.
        if (!w.is_object() || !w.value("url", json()).is_string()) return reply(res, 400, {{"error", "url required"}});
        w.erase("id");
        std::lock_guard lock(fake.mu);
        reply(res, 200, {{"webhook", store->add(w)}});
    });
    server.Delete(R"(/webhooks/config/(.+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        if (!store->remove(req.matches[1])) return not_found(res, "webhook");
        reply(res, 200, {{"deleted", true}});
    });
}

}  // namespace

// Must run before the saved state is loaded, because loading reaches only the families registered
// by then. Each store numbers its own items, giving tmpl-1, task-1 and wh-1.
void install_tasks(httplib::Server& server, Fake& fake) {
    install_templates(server, fake);
    install_scheduled_tasks(server, fake);
    install_webhook_configs(server, fake);
}

}  // namespace fake
