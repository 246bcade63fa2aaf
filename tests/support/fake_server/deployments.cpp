// deployments.cpp — the fake server's deployment platform (the control plane
// under /auth/): deployments and their tasks, backups, nodes and node
// presets (listed, created, read and deleted), API keys, managed disks,
// modules, zones and machine tiers. The
// store starts from the scenario's "deployments" (a list of records) or from
// a small fixed set, and keeps what the client creates: a queued deploy is
// listed, a restore or restart shows among the deployment's tasks, a created
// key or backup is listed until it is revoked or deleted.
#include <atomic>
#include <map>
#include <vector>

#include "fake.hpp"

namespace fake {

namespace {

// One deployment and what hangs off it. The lists are JSON arrays from the start because handlers
// push to them, walk them and return them as they are: an empty one is answered as [] and not as
// null.
struct Deployment {
    json record;                 // as the list shows it
    json tasks = json::array();  // newest first
    json backups = json::array();
    json nodes = json::array();
    json keys = json::array();
    json disks = json::array();
    // This is the second entry of VERSIONS, so a new deployment reports is_latest as false until a
    // client posts version 1.5.0 for it.
    std::string module_version = "1.4.0";
};

// What the routes below read and change, held by one shared_ptr that the handlers and the save and
// load functions share. It has no lock of its own: once the server runs, whoever touches it holds
// Fake::mu.
struct Store {
    std::vector<Deployment> deployments;
    json presets = json::array();
    // One counter serves deployments, tasks, backups, keys and presets, so numbers run on across
    // prefixes. On a fresh store a deploy takes dep-new-1 for the deployment and task-2 for its
    // task.
    int next = 1;

    // Linear search by id; nullptr means there is no such deployment. The pointer leads into the
    // vector, so it holds only while the caller keeps the lock and adds no deployment: a push_back
    // may move the elements.
    Deployment* find(const std::string& id) {
        for (auto& d : deployments)
            if (d.record.value("id", "") == id) return &d;
        return nullptr;
    }
    // A plain increment, so two calls without the lock could return the same id. The seeded ids
    // end in words or fixed text (task-seed-1, key-seed-1) and can't meet a generated one such as
    // task-1.
    std::string new_id(const char* prefix) { return prefix + std::to_string(next++); }
};

// The one timestamp for whatever is seeded or created here. Times therefore can't order records;
// the position in a list does.
constexpr const char* NOW = "2025-06-01T12:00:00Z";
// Zones and tiers are only listed to the client. A deploy checks that its zone and instance_type
// are non-empty strings, not that they appear here.
const json ZONES = {"eu-west-1", "us-east-1"};
const json TIERS = {"standard-1", "standard-2", "highmem-4"};
// Newest first: the module route takes element 0 as the latest, so a new version belongs in front.
const json VERSIONS = {"1.5.0", "1.4.0", "1.3.2"};

json nodes_for(int count, const std::string& config) {
    json nodes = json::array();
    for (int i = 0; i < count; ++i)
        nodes.push_back({{"node_ip", "10.0.0." + std::to_string(11 + i)}, {"status", "healthy"},
                         {"configuration_id", config}});
    return nodes;
}

// Wraps a record and fills in its two timestamps. emplace does nothing when the key exists, so a
// scenario that sets its own created_at keeps it. The lists stay empty, whatever the record holds.
Deployment seeded(json record) {
    Deployment d{std::move(record)};
    d.record.emplace("created_at", NOW);
    d.record.emplace("updated_at", NOW);
    return d;
}

// Fills a new store. The presets are set in both cases, before the early return; the scenario's
// list replaces the fixed deployments altogether, so an empty list gives a server with no
// deployments.
void seed(Store& store, const json& scenario) {
    store.presets = json::array({{{"id", "cfg-balanced"}, {"name", "balanced"}, {"access_mode", "read-write"}},
                                 {{"id", "cfg-replica"}, {"name", "read-replica"}, {"access_mode", "read-only"}}});
    // The lookup on a const json needs the key to exist, so contains has to come first.
    if (scenario.contains("deployments") && scenario["deployments"].is_array()) {
        for (const auto& r : scenario["deployments"]) store.deployments.push_back(seeded(r));
        return;
    }
    // The only fixed deployment with nodes, tasks, backups, keys and disks. The two after it stand
    // for the stopped and failed states, for which connect answers 409.
    auto demo = seeded({{"id", "dep-7f3a9c2e51b84d06"}, {"subdomain", "demo-db"}, {"status", "running"},
                        {"instance_type", "standard-2"}, {"zone", "eu-west-1"}, {"env_type", "development"},
                        {"domain", "tovra.example.invalid"}, {"module_type", "tovra-server"}, {"node_count", 3},
                        {"scaling_mode", "manual"}});
    // Must agree with the node_count of 3 in the record above, since the two are stored
    // separately.
    demo.nodes = nodes_for(3, "cfg-balanced");
    demo.tasks.push_back({{"task_id", "task-seed-1"}, {"task_type", "deploy"}, {"status", "completed"},
                          {"message", "deployment ready"}, {"created_at", NOW}});
    demo.backups.push_back({{"backup_id", "bk-20250601-nightly"}, {"type", "scheduled"}, {"status", "completed"},
                            {"created_at", NOW}});
    demo.keys.push_back({{"id", "key-seed-1"}, {"label", "ci"}, {"is_admin", false}, {"created_at", NOW},
                         {"key_preview", "tvk_3f9a…"}});
    // One attached and one detached disk, so both outcomes of the disk delete route can be
    // reached: 409 for the first, removal for the second.
    demo.disks.push_back({{"disk_id", "disk-demo-data-0"}, {"size_gb", 20}, {"status", "attached"}});
    demo.disks.push_back({{"disk_id", "disk-old-snapshot"}, {"size_gb", 5}, {"status", "detached"}});
    store.deployments.push_back(std::move(demo));
    store.deployments.push_back(seeded({{"id", "dep-2c81e0f4a6d9b713"}, {"subdomain", "analytics"},
                                        {"status", "stopped"}, {"instance_type", "standard-1"},
                                        {"zone", "us-east-1"}, {"env_type", "production"}}));
    store.deployments.push_back(seeded({{"id", "dep-broken"}, {"subdomain", "broken"}, {"status", "failed"},
                                        {"instance_type", "standard-1"}, {"zone", "us-east-1"}}));
}

// Returns n lower-case hex digits from a counter that is mixed into 64-bit words. The start value
// is fixed, so the sequence is the same in each run of the process: it gives distinct-looking test
// keys, not unpredictable ones.
std::string random_hex(size_t n) {
    static std::atomic<uint64_t> state{0x9e3779b97f4a7c15ull};
    std::string out;
    while (out.size() < n) {
        // fetch_add hands each caller a different counter value even when threads race, so this
        // function needs no lock of its own.
        uint64_t x = state.fetch_add(0x9e3779b97f4a7c15ull);
        x ^= x >> 31;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        static const char* digits = "0123456789abcdef";
        // Takes four bits at a time from the low end, up to 16 digits a word. For n = 32 the outer
        // loop runs twice; for n = 20 the second word gives only 4 digits.
        for (int i = 0; i < 16 && out.size() < n; ++i, x >>= 4) out.push_back(digits[x & 15]);
    }
    return out;
}

// Puts the task in front, which keeps the list newest first, and returns just its id as the answer
// for the client. No route here moves a task on from pending. The deployment need not be in the
// store yet, which the deploy branch relies on.
json add_task(Store& store, Deployment& d, const std::string& type, const std::string& message) {
    auto id = store.new_id("task-");
    d.tasks.insert(d.tasks.begin(), json{{"task_id", id}, {"task_type", type}, {"status", "pending"},
                                         {"message", message}, {"created_at", NOW}});
    return {{"task_id", id}};
}

void not_found(httplib::Response& res, const char* what) { reply(res, 404, {{"error", std::string(what) + " not found"}}); }

}  // namespace

// The store is seeded before any route is registered. Handlers hold the shared_ptr by value, which
// keeps the store alive after this function returns; the Fake is held by reference and must
// outlive the server.
void install_deployments(httplib::Server& server, Fake& fake) {
    auto store = std::make_shared<Store>();
    seed(*store, fake.scenario);
    fake.kept["deployments"] = {
        [store] {
            json list = json::array();
            for (const auto& d : store->deployments)
                list.push_back({{"record", d.record}, {"tasks", d.tasks}, {"backups", d.backups}, {"nodes", d.nodes},
                                {"keys", d.keys}, {"disks", d.disks}, {"module_version", d.module_version}});
            // The counter is saved with the lists, so ids created after a reload go on from the
            // old ones and don't repeat them.
            return json{{"deployments", list}, {"presets", store->presets}, {"next", store->next}};
        },
        [store](const json& j) {
            // Loading replaces the seeded deployments and doesn't merge with them. A list missing
            // from the saved value becomes an empty array, while missing presets, counter or
            // module version keep their present value.
            store->deployments.clear();
            for (const auto& d : j.value("deployments", json::array())) {
                Deployment kept{d.value("record", json::object())};
                // The first pair spells out its type and the braces after it take the same one.
                // Each pointer leads to a member of kept, so the loop has to end before kept is
                // moved into the store.
                for (auto [key, field] : {std::pair{"tasks", &kept.tasks}, {"backups", &kept.backups},
                                          {"nodes", &kept.nodes}, {"keys", &kept.keys}, {"disks", &kept.disks}})
                    *field = d.value(key, json::array());
                kept.module_version = d.value("module_version", kept.module_version);
                store->deployments.push_back(std::move(kept));
            }
            store->presets = j.value("presets", store->presets);
            store->next = j.value("next", store->next);
        }};
    // Names the Fake's own mutex, so handlers that capture it by reference stay valid after this
    // function has returned.
    auto& mu = fake.mu;

    // Runs `fn` with the deployment named by the path's first group, under the store lock.
    auto with_deployment = [store, &mu](auto fn) {
        // Wraps fn as a route handler. The path's first group must be the deployment id, and an
        // unknown id is answered with 404 before fn runs. The lock is held until fn returns, so fn
        // must not lock mu again: the mutex isn't recursive.
        return [store, &mu, fn](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            auto* d = store->find(req.matches[1]);
            if (!d) return not_found(res, "deployment");
            fn(*d, req, res);
        };
    };

    server.Get("/auth/deployments", [store, &mu](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu);
        json list = json::array();
        for (const auto& d : store->deployments) list.push_back(d.record);
        reply(res, 200, {{"deployments", list}});
    });
    server.Post(R"(/auth/deployments/([^/]+)/connect)",
                with_deployment([&fake](Deployment& d, const httplib::Request&, httplib::Response& res) {
                    // Any status but running is refused, so a deployment just created through
                    // /auth/tasks, which stays at deploying, can't be connected to.
                    if (d.record.value("status", "") != "running")
                        return reply(res, 409, {{"error", "deployment is not running"}});
                    // The address is built from the subdomain: demo-db gives the server's base
                    // followed by /db/demo-db. The key comes from the id, so connecting twice
                    // gives the same answer unless the model settings changed in between.
                    auto sub = d.record.value("subdomain", "db");
                    reply(res, 200, {{"tovra_url", fake.base + "/db/" + sub}, {"subdomain", sub},
                                     {"llm_provider", fake.config.value("llm_provider", "openai")},
                                     {"llm_model", fake.config.value("llm_model", "gpt-4o")},
                                     {"api_key", "db-key-" + d.record.value("id", "")}});
                }));
    server.Get(R"(/auth/deployments/([^/]+)/tasks)",
               with_deployment([](Deployment& d, const httplib::Request&, httplib::Response& res) {
                   reply(res, 200, {{"tasks", d.tasks}});
               }));
    server.Post("/auth/tasks", [store, &mu](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        auto body = body_of(req);
        auto type = body.value("task_type", "");
        // A deploy names no existing deployment, so it is handled before the lookup that the other
        // task types share.
        if (type == "deploy") {
            // Stops at the first missing, non-string or empty field and names it. These checks and
            // the subdomain check come before new_id, so a refused deploy uses up no number and
            // leaves the store as it was.
            for (const char* key : {"subdomain", "instance_type", "module_type", "zone", "env_type"})
                if (!body.contains(key) || !body[key].is_string() || body[key].get<std::string>().empty())
                    return reply(res, 400, {{"error", std::string("missing ") + key}});
            // A subdomain counts as taken as long as its record is listed, even when that
            // deployment is stopped, failed or deleting.
            for (const auto& d : store->deployments)
                if (d.record.value("subdomain", "") == body["subdomain"])
                    return reply(res, 409, {{"error", "subdomain already taken"}});
            auto d = seeded({{"id", store->new_id("dep-new-")}, {"subdomain", body["subdomain"]},
                             {"status", "deploying"}, {"instance_type", body["instance_type"]},
                             {"zone", body["zone"]}, {"env_type", body["env_type"]},
                             {"module_type", body["module_type"]}});
            // The task is added while d is still a local; after the move below d must not be used,
            // so the answer is kept first.
            auto answer = add_task(*store, d, "deploy", "queued");
            store->deployments.push_back(std::move(d));
            return reply(res, 200, answer);
        }
        // An empty body ends here as well, since its task_type reads as the empty string.
        if (type != "restart" && type != "delete") return reply(res, 400, {{"error", "unknown task_type"}});
        auto* d = store->find(body.value("deployment_id", ""));
        if (!d) return not_found(res, "deployment");
        // Only the status changes: the deployment stays in the list with its backups, keys and
        // disks. A restart leaves the status alone and just adds a task.
        if (type == "delete") d->record["status"] = "deleting";
        reply(res, 200, add_task(*store, *d, type, "queued"));
    });
    server.Get("/auth/zones", [](const httplib::Request&, httplib::Response& res) { reply(res, 200, {{"zones", ZONES}}); });
    server.Get("/auth/machines",
               [](const httplib::Request&, httplib::Response& res) { reply(res, 200, {{"machine_tiers", TIERS}}); });

    // Modules
    server.Get(R"(/auth/deployments/([^/]+)/modules/versions)",
               with_deployment([](Deployment& d, const httplib::Request&, httplib::Response& res) {
                   // Latest means equal to the first entry of VERSIONS; the numbers themselves are
                   // not compared.
                   reply(res, 200, {{"current_version", d.module_version},
                                    {"is_latest", d.module_version == VERSIONS[0]}});
               }));
    server.Get("/auth/modules/versions",
               [](const httplib::Request&, httplib::Response& res) { reply(res, 200, {{"versions", VERSIONS}}); });
    server.Post(R"(/auth/deployments/([^/]+)/modules)",
                with_deployment([store](Deployment& d, const httplib::Request& req, httplib::Response& res) {
                    auto body = body_of(req);
                    auto version = body.value("version", "");
                    // A missing version reads as the empty string, which isn't in the list, and
                    // gets 400. Any listed version is accepted, so going from 1.4.0 to 1.3.2 works
                    // too and is also recorded as an upgrade task.
                    if (std::find(VERSIONS.begin(), VERSIONS.end(), version) == VERSIONS.end())
                        return reply(res, 400, {{"error", "unknown version"}});
                    // The version switches at once, although the task that reports it stays
                    // pending.
                    d.module_version = version;
                    reply(res, 200, add_task(*store, d, "upgrade", "upgrade to " + version));
                }));

    // Backups
    server.Get(R"(/auth/deployments/([^/]+)/backups)",
               with_deployment([](Deployment& d, const httplib::Request&, httplib::Response& res) {
                   reply(res, 200, {{"backups", d.backups}});
               }));
    server.Post(R"(/auth/deployments/([^/]+)/backup)",
                with_deployment([store](Deployment& d, const httplib::Request& req, httplib::Response& res) {
                    auto body = body_of(req);
                    auto id = store->new_id("bk-");
                    // Backups are appended, so they are listed oldest first, unlike tasks. No task
                    // is added for one, and its status stays pending.
                    d.backups.push_back({{"backup_id", id}, {"type", body.value("type", "manual")},
                                         {"status", "pending"}, {"created_at", NOW},
                                         {"description", body.value("description", "")}});
                    reply(res, 200, {{"backup_id", id}});
                }));
    server.Post(R"(/auth/deployments/([^/]+)/restore)",
                with_deployment([store](Deployment& d, const httplib::Request& req, httplib::Response& res) {
                    auto id = body_of(req).value("backup_id", "");
                    // Only this deployment's own backups are searched, so the id of another
                    // deployment's backup gives 404. The backup's status isn't looked at: a
                    // pending one can be restored from.
                    for (const auto& b : d.backups)
                        if (b.value("backup_id", "") == id)
                            return reply(res, 200, add_task(*store, d, "restore", "restore from " + id));
                    not_found(res, "backup");
                }));
    server.Delete(R"(/auth/backups/([^/]+))", [store, &mu](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        // The path carries no deployment id, so the backups of all deployments are searched, and
        // the lock is taken here instead of through with_deployment.
        for (auto& d : store->deployments)
            for (auto it = d.backups.begin(); it != d.backups.end(); ++it)
                if (it->value("backup_id", "") == req.matches[1]) {
                    // erase invalidates the iterator, so the handler has to return right away and
                    // not go on with the loop.
                    d.backups.erase(it);
                    return reply(res, 200, {{"deleted", true}});
                }
        not_found(res, "backup");
    });

    // Nodes and presets
    server.Get(R"(/auth/deployments/([^/]+)/nodes)",
               with_deployment([](Deployment& d, const httplib::Request&, httplib::Response& res) {
                   reply(res, 200, {{"nodes", d.nodes}});
               }));
    server.Post(R"(/auth/deployments/([^/]+)/scale)",
                with_deployment([](Deployment& d, const httplib::Request& req, httplib::Response& res) {
                    auto count = body_of(req).value("node_count", 0);
                    // A missing node_count reads as 0 and is refused with the same message. Both
                    // bounds are allowed: 2 and 10 pass, 1 and 11 don't.
                    if (count < 2 || count > 10) return reply(res, 400, {{"error", "node_count must be 2..10"}});
                    d.record["node_count"] = count;
                    // The whole list is rebuilt, so a preset applied to a single node through
                    // nodes/configure is lost on scaling. The record's count and the list change
                    // together, which keeps them in step.
                    d.nodes = nodes_for(count, "cfg-balanced");
                    reply(res, 200, {{"status", "queued"}});
                }));
    server.Put(R"(/auth/deployments/([^/]+)/autoscaling)",
               with_deployment([](Deployment& d, const httplib::Request& req, httplib::Response& res) {
                   auto body = body_of(req);
                   // Only the record changes: the settings are stored for the list to show, and
                   // the nodes stay as they are.
                   d.record["scaling_mode"] = "auto";
                   d.record["min_nodes"] = body.value("min_nodes", 1);
                   d.record["max_nodes"] = body.value("max_nodes", 3);
                   reply(res, 200, {{"status", "updated"}});
               }));
    server.Post(R"(/auth/deployments/([^/]+)/nodes/configure)",
                with_deployment([store](Deployment& d, const httplib::Request& req, httplib::Response& res) {
                    auto body = body_of(req);
                    bool known = false;
                    // The id lookup on a const json needs the key to be there; seeded presets have
                    // one and the create route below sets one. A request without configuration_id
                    // compares as the empty string and ends as unknown.
                    for (const auto& p : store->presets) known = known || p["id"] == body.value("configuration_id", "");
                    if (!known) return not_found(res, "configuration");
                    for (auto& n : d.nodes)
                        if (n["node_ip"] == body.value("node_ip", "")) {
                            // Reached only when the id matched a preset, so the body is known to
                            // hold configuration_id here. An unknown preset or node changes
                            // nothing.
                            n["configuration_id"] = body["configuration_id"];
                            return reply(res, 200, {{"status", "applied"}});
                        }
                    not_found(res, "node");
                }));
    server.Get("/auth/node-configurations", [store, &mu](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu);
        reply(res, 200, {{"configurations", store->presets}});
    });
    server.Post("/auth/node-configurations", [store, &mu](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        auto body = body_of(req);
        // An array or a plain value couldn't take the id key below: assigning it would throw. An
        // empty request body counts as an empty object and creates a preset that holds only its
        // id.
        if (!body.is_object()) return reply(res, 400, {{"error", "a configuration is a JSON object"}});
        // Set after parsing, so an id sent by the client is overwritten. The rest of the object is
        // stored and answered as sent.
        body["id"] = store->new_id("cfg-");
        store->presets.push_back(body);
        reply(res, 200, body);
    });
    server.Get(R"(/auth/node-configurations/([^/]+))", [store, &mu](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        for (const auto& p : store->presets)
            if (p.value("id", "") == req.matches[1]) return reply(res, 200, p);
        not_found(res, "node configuration");
    });
    server.Delete(R"(/auth/node-configurations/([^/]+))",
                  [store, &mu](const httplib::Request& req, httplib::Response& res) {
                      std::lock_guard lock(mu);
                      auto& list = store->presets;
                      for (auto it = list.begin(); it != list.end(); ++it)
                          if (it->value("id", "") == req.matches[1]) {
                              // Nodes that carry this preset's id keep it; only a later configure
                              // call with the id is refused.
                              list.erase(it);
                              return reply(res, 200, {{"deleted", true}});
                          }
                      not_found(res, "node configuration");
                  });

    // API keys: the whole key is only in the create answer.
    server.Get(R"(/auth/deployments/([^/]+)/keys)",
               with_deployment([](Deployment& d, const httplib::Request&, httplib::Response& res) {
                   reply(res, 200, {{"keys", d.keys}});
               }));
    server.Post(R"(/auth/deployments/([^/]+)/keys)",
                with_deployment([store](Deployment& d, const httplib::Request& req, httplib::Response& res) {
                    auto body = body_of(req);
                    auto label = body.value("label", "");
                    if (label.empty()) return reply(res, 400, {{"error", "label is required"}});
                    // The key has 36 characters, the prefix and 32 hex digits. The preview keeps
                    // the first 8, that is the prefix and four digits.
                    auto key = "tvk_" + random_hex(32);
                    json entry = {{"id", store->new_id("key-")}, {"label", label},
                                  {"description", body.value("description", "")},
                                  {"is_admin", body.value("is_admin", false)}, {"created_at", NOW},
                                  {"key_preview", key.substr(0, 8) + "…"}};
                    // Stores a copy of the entry before the key is put into it. Swapping these two
                    // lines would show the whole key in the key list and in the saved state.
                    d.keys.push_back(entry);
                    entry["key"] = key;
                    reply(res, 200, entry);
                }));
    server.Delete(R"(/auth/deployments/([^/]+)/keys/([^/]+))",
                  with_deployment([](Deployment& d, const httplib::Request& req, httplib::Response& res) {
                      for (auto it = d.keys.begin(); it != d.keys.end(); ++it)
                          if (it->value("id", "") == req.matches[2]) {
                              d.keys.erase(it);
                              return reply(res, 200, {{"revoked", true}});
                          }
                      not_found(res, "key");
                  }));

    // Reports
    server.Get(R"(/auth/deployments/([^/]+)/usage)",
               with_deployment([](Deployment& d, const httplib::Request&, httplib::Response& res) {
                   // Fixed figures apart from nodes, which is the present length of the node list:
                   // 3 for the first seeded deployment, 5 after scaling it to 5.
                   reply(res, 200, {{"period", "2025-06"}, {"storage_gb", 12.5}, {"requests", 48210},
                                    {"nodes", d.nodes.size()}, {"cost_usd", nullptr},
                                    {"daily_requests", {1520, 1733, 1610}}});
               }));
    server.Get(R"(/auth/deployments/([^/]+)/metrics)",
               with_deployment([](Deployment&, const httplib::Request&, httplib::Response& res) {
                   // The same numbers for any deployment, but with_deployment still answers 404
                   // for an unknown id.
                   reply(res, 200, {{"cpu_percent", 23.4}, {"memory_percent", 61},
                                    {"latency_ms", {{"p50", 4}, {"p99", 38}}}});
               }));
    server.Get(R"(/auth/deployments/([^/]+)/inactivity)",
               with_deployment([](Deployment&, const httplib::Request&, httplib::Response& res) {
                   reply(res, 200, {{"enabled", true}, {"idle_minutes", 60}, {"last_activity", NOW}});
               }));

    // Managed disks: one still attached is refused, as the platform does.
    server.Get(R"(/auth/deployments/([^/]+)/managed-disks)",
               with_deployment([](Deployment& d, const httplib::Request&, httplib::Response& res) {
                   reply(res, 200, {{"managed_disks", d.disks}});
               }));
    server.Delete(R"(/auth/managed-disks/([^/]+))", [store, &mu](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        for (auto& d : store->deployments)
            for (auto it = d.disks.begin(); it != d.disks.end(); ++it)
                if (it->value("disk_id", "") == req.matches[1]) {
                    // Decided by the disk's own status, not the deployment's. The check comes
                    // before erase, so a refused disk stays listed.
                    if (it->value("status", "") == "attached")
                        return reply(res, 409, {{"error", "disk is attached to a running deployment"}});
                    d.disks.erase(it);
                    return reply(res, 200, {{"deleted", true}});
                }
        not_found(res, "disk");
    });
}

}  // namespace fake
