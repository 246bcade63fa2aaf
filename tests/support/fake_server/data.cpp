// data.cpp — the fake server's collections, its two tool catalogues and their
// execute routes.
//
// Collections come from the scenario's "collections" (name → {"schema"?,
// "records"}) or a built-in set: "customers" (23 records, a schema),
// "orders" (exactly 20) and "notes" (no schema). POST /collections and DELETE
// /collections/{name} change the active list that every answer carries.
//
// The Vesk server's own tools (GET /tools, POST /tools/execute) answer in an
// envelope {"success", "result", "error"}; a migration tool given a path or
// goal it does not know fails inside a 200 answer. The database server's
// tools (GET /tools/server, POST /tovra/tools/execute) are those of
// Fake::server_tools: every family may register some; the ones here are
// query_collection, insert_record, list_audit_log and app_template.
#include <algorithm>
#include <memory>
#include <set>

#include "fake.hpp"

namespace fake {

namespace {

// Serves paged collections and two sets of callable tools from one in-memory state that is shared
// by pointer among the routes, the tool functions and the save and load pair. install_data fills
// that state from the scenario or the built-in set, registers the database tools, then adds the
// routes. A call to a local tool is checked against the catalogue and goes to run_local with
// fake.mu already held, whereas each database tool takes that lock itself. Inserted records,
// environment variables, applied templates and the audit log therefore carry over from one request
// to the next.
struct DataStore {
    json collections = json::object();  // name → {"schema"?, "records"}
    // Filled once at install and afterwards replaced only by a loaded state; activating a
    // collection does not change it.
    std::vector<std::string> order;     // listing order
    // Names only, in the order they were activated. POST /collections does not add a name twice.
    std::vector<std::string> active;
    std::map<std::string, std::string> env;  // set_env_var
    std::set<std::string> applied;           // app_template "prefix/name" already created
    // Only insert_record appends here, and list_audit_log returns the array as it is.
    json audit = json::array();
};

json field(const char* type) { return {{"field_type", type}, {"required", false}}; }

json default_collections() {
    json customers = json::array();
    // Picked by i % 3, so customer 1 is on team, 2 on enterprise and 3 on free.
    const char* plans[] = {"free", "team", "enterprise"};
    for (int i = 1; i <= 23; ++i) {
        // The join date stays valid for every i: the month is 1 + i % 9, a single digit after the
        // 0, and the day runs from 10 to 19. Customer 23 gives 2024-06-13. The plan is wrapped in
        // a type and value pair, while the other fields are plain strings.
        customers.push_back({{"id", "cus-" + std::to_string(i)},
                             {"name", i == 2 ? "Zoë Ångström-Łukasiewicz the Third" : "Customer " + std::to_string(i)},
                             {"email", "c" + std::to_string(i) + "@example.invalid"},
                             {"plan", {{"type", "String"}, {"value", plans[i % 3]}}},
                             {"joined", "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10)}});
    }
    json orders = json::array();
    // Twenty records are exactly one default page of the records route, so a second page is empty,
    // whereas the 23 customers leave three for theirs. Totals rise by 12.5 per order, and the
    // even-numbered orders are paid.
    for (int i = 1; i <= 20; ++i)
        orders.push_back({{"id", "ord-" + std::to_string(i)}, {"customer", "cus-" + std::to_string(i)},
                          {"total", i * 12.5}, {"paid", i % 2 == 0}, {"items", json::array({"widget", "gadget"})}});
    // The records differ in shape on purpose of the data itself: fields present in one are absent
    // in another, one value is null, and the last record is a bare string. Code that walks these
    // records cannot assume an object with an id.
    json notes = json::array({
        {{"id", "n-1"}, {"title", "Kick-off"}, {"body", "First meeting.\nAgreed on scope."}},
        {{"id", "n-2"}, {"title", "Review"}, {"tags", json::array({"q3", "design"})}, {"owner", nullptr}},
        "a record that is not an object",
    });
    return {
        {"customers",
         {{"schema", {{"fields", {{"name", field("String")}, {"email", field("String")}, {"plan", field("String")},
                                  {"joined", field("Date")}}},
                      {"version", 3}}},
          {"records", customers}}},
        {"orders",
         {{"schema", {{"fields", {{"customer", field("String")}, {"total", field("Float")}, {"paid", field("Bool")},
                                  {"items", json::object()}}},
                      {"version", 1}}},
          {"records", orders}}},
        {"notes", {{"records", notes}}},
    };
}

// Every route that lists or changes the active collections answers with this, so a client sees the
// full state after each change.
json collections_answer(const DataStore& d) { return {{"available", d.order}, {"active", d.active}}; }

json tool(const std::string& name, const std::string& description, json parameters) {
    return {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}};
}

// Without a second argument, required is an empty array and not absent.
json object_schema(json properties, json required = json::array()) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

json str_prop(const char* description) { return {{"type", "string"}, {"description", description}}; }

// The Vesk server's own tools.
json local_tools() {
    // Serves both as the answer of GET /tools and as the list of names that /tools/execute
    // accepts. A tool added here can be called at once: until run_local has a branch for it, the
    // call echoes its parameters.
    return json::array({
        tool("file_read", "Read a text file inside the allowed directories",
             object_schema({{"path", str_prop("File to read")},
                            {"max_bytes", {{"type", "integer"}, {"description", "Stop after this many bytes"}}}},
                           {"path"})),
        tool("dir_list", "List a directory", object_schema({{"path", str_prop("Directory")}}, {"path"})),
        tool("shell_exec", "Run a shell command from the allowed list, with a 30 s time-out",
             object_schema({{"command", str_prop("The command line")}}, {"command"})),
        tool("repo_scan", "Inventory a repository for Tovra-migration candidates",
             object_schema({{"path", str_prop("Root directory")}, {"language", str_prop("Language")},
                            {"max_files", {{"type", "integer"}}}, {"categories", {{"type", "array"}}},
                            {"exclude_patterns", {{"type", "array"}}}},
                           {"path"})),
        tool("repo_analyze", "Detail per-file migration suggestions", object_schema({{"file", str_prop("File")}})),
        tool("schema_migrate", "Translate a schema file\ninto Tovra collections",
             object_schema({{"file", str_prop("Schema file")}, {"create", {{"type", "boolean"}}}}, {"file"})),
        tool("generate_tovra_resource", "Generate a stored function, script or schedule", object_schema({})),
        tool("generate_client_code", "Emit Tovra client code for an operation", object_schema({})),
        tool("ingest_api", "Ingest an HTTP API into Tovra", object_schema({{"url", str_prop("URL")}}, {"url"})),
        tool("migrate_with_plan", "Execute a migration plan end-to-end", object_schema({})),
        tool("undo_migration", "Roll back a migration plan by its goal id", object_schema({})),
        tool("set_env_var", "Set, list or delete a server-side environment variable", object_schema({})),
    });
}

std::pair<int, json> ok(json result) { return {200, {{"success", true}, {"result", std::move(result)}}}; }
// The HTTP status is 200 here as well, so a caller must look at success to notice the failure.
// Unlike ok, this sets error and makes result null.
std::pair<int, json> failed(std::string error) {
    return {200, {{"success", false}, {"error", std::move(error)}, {"result", nullptr}}};
}

// Takes no lock although it changes d.env, so the caller must hold fake.mu. It does not check the
// name either; an unknown one would reach the echo at the end.
std::pair<int, json> run_local(DataStore& d, const std::string& name, const json& p) {
    // Gives an empty string when the parameters are not an object, the key is missing or the value
    // is not a string, so the checks below treat all of these like an empty value.
    auto str = [&](const char* key) { return p.is_object() && p.contains(key) && p[key].is_string() ? p[key].get<std::string>() : std::string(); };
    // No disk is touched: every non-empty path yields the same content.
    if (name == "file_read") {
        if (str("path").empty()) return failed("path is required");
        return ok({{"path", str("path")}, {"content", "hello from the fake server\n"}});
    }
    if (name == "repo_scan") {
        auto path = str("path");
        // The path decides the outcome: one that is empty or contains "missing", such as
        // /tmp/missing-repo, fails, and every other path reports the same 42 files and single
        // match.
        if (path.empty() || path.find("missing") != std::string::npos) return failed("path not found: " + path);
        return ok({{"path", path}, {"files_scanned", 42}, {"params", p},
                   {"matches", json::array({{{"file", "src/db.ts"}, {"category", "crud"}}})}});
    }
    if (name == "undo_migration") {
        // One goal id is known, and undoing it changes no state, so it succeeds again each time.
        if (str("goal_id") != "goal-1") return failed("no migration run with goal_id '" + str("goal_id") + "'");
        return ok({{"goal_id", "goal-1"}, {"deleted", json::array({"fn_sync", "col_items"})}});
    }
    if (name == "set_env_var") {
        // The modes are tried in the order list, delete, set, so a call that asks for several gets
        // only the first. Listing returns names without their values.
        if (p.value("list", false)) {
            json names = json::array();
            for (const auto& [k, v] : d.env) names.push_back(k);
            return ok({{"names", names}});
        }
        if (!str("delete").empty()) {
            // erase returns 0 for a name that was not set, which becomes a failure inside the
            // envelope.
            if (!d.env.erase(str("delete"))) return failed("no such variable: " + str("delete"));
            return ok({{"deleted", str("delete")}});
        }
        if (str("name").empty()) return failed("name is required");
        // An existing variable is overwritten. If no string value is given, an empty one is
        // stored, and stored in the answer tells whether the call had a value key at all.
        d.env[str("name")] = str("value");
        return ok({{"name", str("name")}, {"stored", p.contains("value")}});
    }
    // Everything else echoes what it was given.
    return ok({{"tool", name}, {"params", p}});
}

// Applies the same rule as the str helper in run_local, for the database tools below.
std::string str_param(const json& p, const char* key) {
    return p.is_object() && p.contains(key) && p[key].is_string() ? p[key].get<std::string>() : std::string();
}

json templates() {
    // The entries are uneven: the last one has no category, collections or variables, so readers
    // must fetch these with a default.
    return json::array({
        {{"name", "crud-api"}, {"category", "api"}, {"description", "Collections and functions for a CRUD service"},
         {"collections", json::array({"{{prefix}}_items"})}, {"functions", json::array({"{{prefix}}_list"})},
         {"variables", json::array({"prefix"})}},
        {{"name", "auth-basic"}, {"category", "auth"}, {"description", "Users, sessions and a login function"},
         {"collections", json::array({"{{prefix}}_users", "{{prefix}}_sessions"})}, {"variables", json::array({"prefix"})}},
        {{"name", "scratch"}, {"description", ""}},
    });
}

// Each function holds its own reference to d, which keeps the data alive as long as the tool is
// registered, and locks fake.mu itself, so it must be called without that lock. Registering under
// a name that is already taken replaces the earlier tool.
void register_server_tools(Fake& fake, const std::shared_ptr<DataStore>& d) {
    auto& tools = fake.server_tools;
    tools["query_collection"] = {
        "Query the records of a collection",
        object_schema({{"collection", str_prop("Collection name")}, {"limit", {{"type", "integer"}}}}, {"collection"}),
        [&fake, d](const json& p) -> std::pair<int, json> {
            std::lock_guard lock(fake.mu);
            auto name = str_param(p, "collection");
            if (!d->collections.contains(name))
                return {200, {{"success", false}, {"error", "collection not found: " + name}}};
            auto records = d->collections[name]["records"];
            // Only a non-negative integer counts as a limit; anything else, a negative number
            // included, falls back to 5. A limit of 0 gives an empty page. The count in the answer
            // is the size of the page, not of the collection.
            size_t limit = p.is_object() && p.contains("limit") && p["limit"].is_number_unsigned() ? p["limit"].get<size_t>() : 5;
            json page = json::array();
            for (size_t i = 0; i < records.size() && i < limit; ++i) page.push_back(records[i]);
            return {200, {{"success", true}, {"result", {{"records", page}, {"count", page.size()}}}}};
        }};
    tools["insert_record"] = {
        "Insert a record into a collection",
        object_schema({{"collection", str_prop("Collection name")}, {"record", {{"type", "object"}}}}, {"collection", "record"}),
        [&fake, d](const json& p) -> std::pair<int, json> {
            std::lock_guard lock(fake.mu);
            auto name = str_param(p, "collection");
            if (!d->collections.contains(name))
                return {200, {{"success", false}, {"error", "collection not found: " + name}}};
            json record = p.value("record", json::object());
            // A reference, where query_collection works on a copy, because the new record must end
            // up in the store. If the collection has no records yet, this is null, which has size
            // 0 and becomes an array on the first push_back.
            auto& records = d->collections[name]["records"];
            // Overwrites an id sent by the client. The number is the record count plus one, so the
            // first insert into the 23 built-in customers gets customers-new-24. No route here
            // removes records, so the count keeps rising.
            record["id"] = name + "-new-" + std::to_string(records.size() + 1);
            records.push_back(record);
            d->audit.push_back({{"action", "insert"}, {"collection", name}, {"id", record["id"]}});
            return {200, {{"success", true}, {"result", {{"id", record["id"]}}}}};
        }};
    // Takes no parameters, so its schema is null in the catalogue, and its answer has no success
    // member.
    tools["list_audit_log"] = {"List recent audit-log entries", nullptr, [&fake, d](const json&) -> std::pair<int, json> {
                                   std::lock_guard lock(fake.mu);
                                   return {200, {{"entries", d->audit}}};
                               }};
    tools["app_template"] = {
        "Application templates: list, get, apply",
        object_schema({{"op", str_prop("list | get | apply")}, {"name", str_prop("Template")}}, {"op"}),
        [&fake, d](const json& p) -> std::pair<int, json> {
            std::lock_guard lock(fake.mu);
            auto op = str_param(p, "op");
            auto all = templates();
            // Returns a copy of the template, or null when the name is unknown.
            auto find = [&](const std::string& name) -> json {
                for (const auto& t : all)
                    if (t["name"] == name) return t;
                return nullptr;
            };
            if (op == "list") {
                json out = json::array();
                // Without a category every template is listed; with one, only exact matches are.
                for (const auto& t : all)
                    if (!p.contains("category") || t.value("category", "") == p["category"]) out.push_back(t);
                return {200, {{"templates", out}}};
            }
            auto name = str_param(p, "name");
            auto t = find(name);
            // The name is checked before the operation, so an unknown template answers 404
            // whatever op says, and an unknown op answers 400 only with a valid name. Both are
            // real HTTP statuses, unlike the failures of the collection tools.
            if (t.is_null()) return {404, {{"error", "unknown template: " + name}}};
            if (op == "get") return {200, t};
            if (op != "apply") return {400, {{"error", "unknown op: " + op}}};
            auto vars = p.value("variables", json::object());
            // A prefix that is missing or not a string becomes app.
            auto prefix = vars.contains("prefix") && vars["prefix"].is_string() ? vars["prefix"].get<std::string>() : "app";
            bool dry = p.value("dry_run", false);
            auto key = prefix + "/" + name;
            json created = json::array();
            for (const auto& c : t.value("collections", json::array())) {
                auto text = c.get<std::string>();
                // The 10 is the length of {{prefix}}: with the prefix shop, {{prefix}}_users
                // becomes shop_users. Only the first occurrence is replaced, and a name without
                // the placeholder stays as it is.
                if (auto at = text.find("{{prefix}}"); at != std::string::npos) text.replace(at, 10, prefix);
                created.push_back(text);
            }
            // A conflict means the same template was applied before with the same prefix; another
            // prefix is free to use it. The check comes before the dry-run test, so a dry run
            // reports conflicts too.
            if (d->applied.contains(key))
                return {200, {{"has_conflicts", true}, {"dry_run", dry}, {"conflicts", created}}};
            // Only this key is remembered; the names in the answer are not added to the
            // collections. A dry run skips it, so a real apply can still follow.
            if (!dry) d->applied.insert(key);
            return {200, {{"has_conflicts", false}, {"dry_run", dry}, {"variables", vars},
                          {dry ? "would_create" : "created", created}}};
        }};
}

std::string member_of(const httplib::Request& req, std::string_view key) {
    auto j = body_of(req);
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

}  // namespace

void install_data(httplib::Server& server, Fake& fake) {
    auto d = std::make_shared<DataStore>();
    // Collections in the scenario replace the built-in set as a whole; the two are not merged.
    d->collections = fake.scenario.value("collections", default_collections());
    for (const auto& [name, _] : d->collections.items()) d->order.push_back(name);
    // Entries that are not strings are skipped, but names are not compared with the existing
    // collections.
    for (const auto& name : fake.scenario.value("active_collections", json::array()))
        if (name.is_string()) d->active.push_back(name);
    register_server_tools(fake, d);
    fake.kept["data"] = {
        [d] {
            return json{{"collections", d->collections}, {"order", d->order}, {"active", d->active},
                        {"env", d->env}, {"applied", d->applied}, {"audit", d->audit}};
        },
        [d](const json& j) {
            // Each part that is missing from j keeps its present value, whereas load in chats.cpp
            // starts from an empty store.
            d->collections = j.value("collections", d->collections);
            d->order = j.value("order", d->order);
            d->active = j.value("active", d->active);
            d->env = j.value("env", d->env);
            d->applied = j.value("applied", d->applied);
            d->audit = j.value("audit", d->audit);
        }};

    server.Get("/collections", [&fake, d](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        reply(res, 200, collections_answer(*d));
    });
    server.Post("/collections", [&fake, d](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto name = member_of(req, "name");
        if (!d->collections.contains(name)) return reply(res, 404, {{"error", "collection not found: " + name}});
        // Activating a collection that is already active changes nothing and still answers 200.
        if (std::find(d->active.begin(), d->active.end(), name) == d->active.end()) d->active.push_back(name);
        reply(res, 200, collections_answer(*d));
    });
    server.Delete(R"(/collections/([^/]+))", [&fake, d](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        // A name that is not active, or does not exist at all, is no error: the answer is the
        // unchanged list.
        std::erase(d->active, req.matches[1].str());
        reply(res, 200, collections_answer(*d));
    });
    server.Get(R"(/collections/([^/]+)/schema)", [&fake, d](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto name = req.matches[1].str();
        // An unknown collection and one without a schema, such as the built-in notes, get the same
        // 404. Testing contains first also matters because operator[] would add an empty entry for
        // an unknown name.
        if (!d->collections.contains(name) || !d->collections[name].contains("schema"))
            return reply(res, 404, {{"error", "no schema for " + name}});
        reply(res, 200, d->collections[name]["schema"]);
    });
    server.Get(R"(/collections/([^/]+)/records)", [&fake, d](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto name = req.matches[1].str();
        if (!d->collections.contains(name)) return reply(res, 404, {{"error", "collection not found: " + name}});
        // stoul throws on text that does not start with a number, and the fallback then stands in,
        // so a malformed parameter does not fail the request. Trailing text is ignored: 12abc
        // reads as 12.
        auto number = [&](const char* key, size_t fallback) {
            try {
                return req.has_param(key) ? std::stoul(req.get_param_value(key)) : fallback;
            } catch (const std::exception&) {
                return fallback;
            }
        };
        size_t limit = number("limit", 20), skip = number("skip", 0);
        const auto& records = d->collections[name]["records"];
        json page = json::array();
        // With skip=20 and the default limit, the customers yield indexes 20 to 22. A skip past
        // the end gives an empty array with status 200, and the answer carries no total.
        for (size_t i = skip; i < records.size() && i < skip + limit; ++i) page.push_back(records[i]);
        reply(res, 200, page);
    });

    server.Get("/tools", [](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"tools", local_tools()}});
    });
    server.Post("/tools/execute", [&fake, d](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        auto name = body.value("tool", std::string());
        bool known = false;
        for (const auto& t : local_tools()) known = known || t["name"] == name;
        // Must come before run_local, whose final echo would otherwise report success for any
        // name.
        if (!known) return reply(res, 404, {{"error", "unknown tool: " + name}});
        // Held across run_local, which reads and writes the shared state without locking.
        std::lock_guard lock(fake.mu);
        auto [status, answer] = run_local(*d, name, body.value("params", json::object()));
        reply(res, status, answer);
    });
    server.Get("/tools/server", [&fake](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        // The function of a tool stays out of the listing. The answer is a bare array, while GET
        // /tools wraps its list in an object.
        for (const auto& [name, t] : fake.server_tools)
            list.push_back({{"name", name}, {"description", t.description}, {"parameters", t.parameters}});
        reply(res, 200, list);
    });
    server.Post("/tovra/tools/execute", [&fake](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        auto name = body.value("tool", std::string());
        auto it = fake.server_tools.find(name);
        if (it == fake.server_tools.end()) return reply(res, 404, {{"error", "unknown tool: " + name}});
        // Called without fake.mu because the tools registered above lock it themselves; taking a
        // plain mutex here as well would deadlock. The tool also chooses the HTTP status, so an
        // unknown template reaches the client as a 404.
        auto [status, answer] = it->second.run(body.value("params", json::object()));
        reply(res, status, answer);
    });
}

}  // namespace fake
