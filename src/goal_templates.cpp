/*
 * Turns goal templates into concrete goals and supplies the built-in ones.
 * GoalTemplate::instantiate checks the given values, builds a table of the declared variables and
 * passes the title, the description and each task through the interpolate functions, which replace
 * {{name}} markers. Actions go through interpolate_action, which hands tool parameters to
 * interpolate_value and plain texts to interpolate_str. The built-in templates are made anew on
 * each call of builtin_templates, and their tasks are chat messages whose later steps often refer
 * to things that earlier steps create.
 */
#include "goal_templates.hpp"

#include <algorithm>

#include "error.hpp"
#include "rfc3339.hpp"

namespace vesk {

// Api is spelled out here because its display form is all capitals; the other categories show the
// name that rec::name_of gives.
std::string_view to_string(TemplateCategory c) {
    return c == TemplateCategory::Api ? "API" : rec::name_of(c);
}

std::string_view debug_string(TemplateSource s) { return rec::name_of(s); }

// Replaces {{name}} markers in one pass from left to right. Inserted values are not scanned again,
// so a value that itself contains {{x}} stays as it is. A marker whose name is not in the table is
// copied literally and raises no error. Names must match exactly: {{ a }} does not find a variable
// called a.
std::string interpolate_str(std::string_view text, const TemplateValues& table) {
    // The longest declared name limits how far the search for a closing pair has to look from each
    // opening pair.
    size_t longest = 0;
    for (const auto& [name, _] : table) longest = std::max(longest, name.size());
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, 2) == "{{") {
            // The shortest declared name that "}}" closes.
            auto found = table.end();
            size_t len = 0;
            // The 4 counts both brace pairs, so the closing pair is looked for only where it still
            // fits in the text. An opening pair near the end simply fails the condition and is
            // copied.
            for (; len <= longest && i + 4 + len <= text.size(); ++len) {
                // A closing pair around an unknown name does not end the search, because a
                // declared name may itself contain braces and close further on.
                if (text.substr(i + 2 + len, 2) != "}}") continue;
                found = table.find(text.substr(i + 2, len));
                if (found != table.end()) break;
            }
            if (found != table.end()) {
                out += found->second;
                // Skips the name and both brace pairs: {{ab}} has len 2 and takes 6 characters.
                i += len + 4;
                continue;
            }
        }
        // Advances by one character only, even after a failed opening pair. With a set to x, the
        // text {{{a}} first copies one brace and then matches at the next position, giving {x.
        out += text[i++];
    }
    return out;
}

// Walks a JSON value recursively and returns a new one, with strings and object keys interpolated.
// Numbers, booleans and null are returned unchanged. A replaced string remains a string: "{{n}}"
// with n set to 5 becomes "5", not the number 5.
Json interpolate_value(const Json& value, const TemplateValues& table) {
    switch (value.type()) {
    case Json::value_t::string: return interpolate_str(value.get_ref<const std::string&>(), table);
    case Json::value_t::array: {
        auto out = Json::array();
        for (const auto& e : value) out.push_back(interpolate_value(e, table));
        return out;
    }
    case Json::value_t::object: {
        // Keys are visited in ascending order, so on a clash the last one stays.
        auto out = Json::object();
        // Two different keys can become equal here. With x set to a, the keys "a" and "{{x}}" both
        // end as "a", and the value of "{{x}}" stays because it sorts after "a".
        for (const auto& [k, v] : value.items()) out[interpolate_str(k, table)] = interpolate_value(v, table);
        return out;
    }
    default: return value;
    }
}

TaskAction interpolate_action(const TaskAction& action, const TemplateValues& table) {
    return std::visit(
        [&](const auto& a) -> TaskAction {
            using A = std::decay_t<decltype(a)>;
            // The tool name is taken over as written; only its parameters are interpolated.
            if constexpr (std::is_same_v<A, TaskAction::Tool>)
                return TaskAction::tool(a.tool, interpolate_value(a.params, table));
            else if constexpr (std::is_same_v<A, TaskAction::Chat>)
                return TaskAction::chat(interpolate_str(a.message, table));
            else
                return TaskAction::shell(interpolate_str(a.command, table));
        },
        action.value);
}

// Makes a goal from the template without changing the template itself. Throws VeskError::Agent
// before anything is built when a variable has neither a default nor a given value.
Goal GoalTemplate::instantiate(const TemplateValues& values) const {
    // Reports the first missing variable in declaration order. Only presence counts: an empty
    // string passed by the caller is accepted as a value.
    for (const auto& v : variables)
        if (!v.default_ && !values.contains(v.name))
            throw VeskError::agent(fmt::format("missing required variable: {}", v.name));

    // The table holds declared variables only, so extra entries in values have no effect and their
    // markers stay in the text.
    TemplateValues table;
    for (const auto& v : variables) {
        auto given = values.find(v.name);
        // A given value wins over the default, even when it is empty. The check above has already
        // rejected a variable with neither, so the empty fallback is not reached. Should a name be
        // declared twice, the later declaration decides.
        table.insert_or_assign(v.name, given != values.end() ? given->second : v.default_.value_or(""));
    }

    Plan steps;
    steps.reserve(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
        PlanTask step;
        // The step index is the zero-based position in the template, so reordering tasks renumbers
        // the steps. The dependencies are copied as they stand and have to agree with the order.
        step.index = i;
        step.description = interpolate_str(tasks[i].description, table);
        step.action = interpolate_action(tasks[i].action, table);
        step.status = PlanStatus::Pending;
        step.depends_on = tasks[i].depends_on;
        steps.push_back(std::move(step));
    }
    auto goal = Goal::make_new(interpolate_str(title, table), interpolate_str(description, table));
    goal.steps = std::move(steps);
    return goal;
}

// Builds a task that sends a message to the agent. The last member is left empty, so the task
// names no dependencies.
TemplateTask chat_task(std::string description, std::string message) {
    return TemplateTask{std::move(description), TaskAction::chat(std::move(message)), {}};
}

// The texts are instructions for the agent and are sent as they stand.
std::vector<GoalTemplate> builtin_templates() {
    // Taken once, so that the templates of one call share the same creation and update time. A
    // later call gives new times.
    const std::string now = now_rfc3339();
    std::vector<GoalTemplate> all;
    // Room for the five templates below, so adding them does not move the vector's elements while
    // make hands out references. Each reference is used only inside its own block, before the next
    // make call.
    all.reserve(5);
    // Appends a template with the common fields filled in and returns a reference to it, through
    // which the caller adds variables and tasks.
    auto make = [&](std::string name, std::string title, std::string description,
                    TemplateCategory category) -> GoalTemplate& {
        auto& t = all.emplace_back();
        t.name = std::move(name);
        t.title = std::move(title);
        t.description = std::move(description);
        t.category = category;
        t.source = TemplateSource::BuiltIn;
        t.created_at = now;
        t.updated_at = now;
        return t;
    };

    // crud-api: 7 tasks
    {
        // With collection_name set to products the title becomes "CRUD API: products". Each marker
        // used in the texts needs a variable of exactly that name below, otherwise the braces
        // reach the agent unreplaced.
        auto& t = make("crud-api", "CRUD API: {{collection_name}}",
                       "Build a complete CRUD API backend for the {{collection_name}} collection using Tovra stored functions, schemas, and indexes.",
                       TemplateCategory::Api);
        t.variables.push_back({"collection_name", "Name of the collection (e.g. products, users, orders)", std::nullopt});
        // No default, so instantiate throws unless the caller supplies it. The text goes into the
        // messages as given and is not parsed here.
        t.variables.push_back({"fields", "Comma-separated field definitions (e.g. name:string, price:number, in_stock:boolean)", std::nullopt});
        // The function name in the third task and the one called in the sixth must stay the same:
        // for products both read list_products.
        t.tasks = {
            chat_task("Create collection with schema",
                      "Create a collection called '{{collection_name}}' with schema fields: {{fields}}. Use appropriate field types (String, Number, Boolean) and add required constraints on the key fields. Use insert_record to create the collection with schema validation."),
            chat_task("Add text indexes",
                      "Create a text index on the '{{collection_name}}' collection covering the primary text fields for full-text search."),
            chat_task("Create list stored function",
                      "Create a stored function labeled 'list_{{collection_name}}' that does a FindAll on '{{collection_name}}' with Sort by created_at descending, Limit 50."),
            chat_task("Create search stored function",
                      "Create a stored function labeled 'search_{{collection_name}}' that does a TextSearch on '{{collection_name}}' with the search query parameter, Limit 20."),
            chat_task("Insert sample records",
                      "Insert 3 sample records into '{{collection_name}}' with realistic data matching the schema: {{fields}}."),
            chat_task("Verify the API",
                      "Verify the API by calling the 'list_{{collection_name}}' stored function and confirming it returns the sample records."),
            chat_task("Summarize the API",
                      "Summarize what was built: the collection schema, indexes, stored functions, and how to use them via the Tovra REST API. Store this as a memory note under 'api:{{collection_name}}'."),
        };
    }
    // blog-backend: 10 tasks
    {
        // Declares no variables, so it can be instantiated with an empty table of values.
        auto& t = make("blog-backend", "Blog/CMS Backend",
                       "Build a complete blog backend with posts, comments, text search, stored functions, and webhooks using only Tovra.",
                       TemplateCategory::Api);
        // The stored functions rely on fields from the first two tasks: published_posts filters on
        // status and sorts by published_at, and post_comments matches post_slug. Renaming a field
        // means changing those messages too.
        t.tasks = {
            chat_task("Create posts collection",
                      "Create a 'posts' collection with schema: title (string, required), slug (string, required, unique), content (string, required), author (string, required), status (string, enum: draft/published/archived, default: draft), tags (array of strings), created_at (string), updated_at (string), published_at (string)."),
            chat_task("Create comments collection",
                      "Create a 'comments' collection with schema: post_slug (string, required), author (string, required), body (string, required), status (string, enum: pending/approved/spam, default: pending), created_at (string)."),
            chat_task("Add text indexes",
                      "Create a text index on 'posts' covering title, content, and tags. Create a text index on 'comments' covering body."),
            chat_task("Create published_posts function",
                      "Create a stored function 'published_posts' that does FindAll on 'posts', Filter where status Eq 'published', Sort by published_at descending, Limit 20."),
            chat_task("Create post_by_slug function",
                      "Create a stored function 'post_by_slug' that does FindAll on 'posts', Filter where slug Eq the slug parameter, Limit 1."),
            chat_task("Create post_comments function",
                      "Create a stored function 'post_comments' that does FindAll on 'comments', Filter where post_slug Eq the slug parameter and status Eq 'approved', Sort by created_at ascending."),
            chat_task("Create search_posts function",
                      "Create a stored function 'search_posts' that does TextSearch on 'posts' with the query parameter, Filter where status Eq 'published', Limit 10."),
            chat_task("Set up timestamp webhook",
                      "Create a BeforeInsert webhook on 'posts' that sets created_at and updated_at to the current timestamp, and generates a slug from the title if slug is not provided."),
            chat_task("Insert sample data",
                      "Insert 2 sample published posts and 3 sample approved comments with realistic blog content."),
            chat_task("Summarize the blog API",
                      "Summarize the blog API: collections, schemas, stored functions, webhooks, and usage examples. Store as memory under 'api:blog'."),
        };
    }
    // auth-system: 6 tasks
    {
        auto& t = make("auth-system", "API Key Auth Setup",
                       "Set up an authentication system with users, sessions, API keys, and per-collection permissions using Tovra.",
                       TemplateCategory::Auth);
        // The active_sessions message filters on expires_at, which the sessions schema in the
        // second task defines as a required string.
        t.tasks = {
            chat_task("Create users collection",
                      "Create a 'users' collection with schema: username (string, required, unique), email (string, required, unique), role (string, enum: admin/editor/viewer, default: viewer), api_key (string, unique), created_at (string), last_login (string)."),
            chat_task("Create sessions collection",
                      "Create a 'sessions' collection with schema: user_id (string, required), token (string, required, unique), expires_at (string, required), created_at (string)."),
            chat_task("Configure permissions",
                      "Set up per-collection permissions: 'users' collection should have read=allow for authenticated users, write=confirm, delete=deny. Use the Tovra auth API to configure this."),
            chat_task("Create active_sessions function",
                      "Create a stored function 'active_sessions' that does FindAll on 'sessions', Filter where expires_at Gt current time, Sort by created_at descending."),
            chat_task("Insert sample users",
                      "Insert a sample admin user and a sample viewer user with generated API keys."),
            chat_task("Summarize auth setup",
                      "Summarize the auth setup: collections, schemas, permissions, and how to authenticate via API keys. Store as memory under 'api:auth'."),
        };
    }
    // scheduled-pipeline: 6 tasks
    {
        // Both names are needed: orders and totals give "Data Pipeline: orders > totals".
        auto& t = make("scheduled-pipeline", "Data Pipeline: {{source_collection}} > {{target_collection}}",
                       "Build a scheduled data pipeline that aggregates data from {{source_collection}} into {{target_collection}} using Tovra stored functions and cron scheduling.",
                       TemplateCategory::Automation);
        t.variables.push_back({"source_collection", "Source collection to read from", std::nullopt});
        t.variables.push_back({"target_collection", "Target collection to write aggregated data to", std::nullopt});
        // The default makes this variable optional. It is plain text pasted into the scheduling
        // message; no cron syntax is checked here.
        t.variables.push_back({"schedule", "Cron expression for scheduling (e.g. '0 */6 * * *' for every 6 hours)", "0 */6 * * *"});
        // The function is created before it is scheduled and run. Its name joins both collections,
        // as in pipeline_orders_to_totals.
        t.tasks = {
            chat_task("Verify source collection",
                      "Check if the '{{source_collection}}' collection exists and describe its schema. If it doesn't exist, create it with a reasonable default schema."),
            chat_task("Create target collection",
                      "Create the '{{target_collection}}' collection with schema fields for aggregated/processed data from '{{source_collection}}' - include computed fields like count, sum, or latest values as appropriate."),
            chat_task("Create pipeline function",
                      "Create a stored function 'pipeline_{{source_collection}}_to_{{target_collection}}' that does FindAll on '{{source_collection}}', Group by an appropriate field, AddFields with Count, then upserts results into '{{target_collection}}'."),
            chat_task("Schedule the pipeline",
                      "Create a scheduled task with cron expression '{{schedule}}' that calls the pipeline stored function."),
            chat_task("Run pipeline manually",
                      "Run the pipeline manually once to verify it works and check the results in '{{target_collection}}'."),
            chat_task("Summarize the pipeline",
                      "Summarize the pipeline: source, target, function, schedule, and how to monitor. Store as memory under 'pipeline:{{source_collection}}'."),
        };
    }
    // kv-cache-layer: 4 tasks
    {
        auto& t = make("kv-cache-layer", "KV Cache Layer: {{collection_name}}",
                       "Add a KV-based caching layer to the {{collection_name}} collection with automatic cache invalidation via webhooks.",
                       TemplateCategory::Data);
        t.variables.push_back({"collection_name", "Name of the collection to cache", std::nullopt});
        // Values are text, so the default is the string "3600"; the last task appends its own unit
        // and reads "3600s".
        t.variables.push_back({"ttl_seconds", "Cache TTL in seconds", "3600"});
        // The webhooks in the third task call the function made in the second, so both messages
        // must build the name the same way, such as invalidate_cache_products.
        t.tasks = {
            chat_task("Create cached query function",
                      "Create a stored function 'cached_query_{{collection_name}}' that first checks kv_get for a cache key, and if missing, does a FindAll on '{{collection_name}}', stores the result via kv_set with TTL {{ttl_seconds}} seconds, and returns it."),
            chat_task("Create cache invalidation function",
                      "Create a stored function 'invalidate_cache_{{collection_name}}' that deletes the cache key via kv_delete."),
            chat_task("Set up invalidation webhooks",
                      "Create AfterInsert and AfterUpdate webhooks on '{{collection_name}}' that call 'invalidate_cache_{{collection_name}}' to bust the cache on writes."),
            chat_task("Summarize caching layer",
                      "Summarize the caching layer: how to query (via the cached function), cache invalidation strategy, TTL of {{ttl_seconds}}s, and manual cache-bust. Store as memory under 'cache:{{collection_name}}'."),
        };
    }

    return all;
}

}  // namespace vesk
