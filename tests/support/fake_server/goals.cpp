// goals.cpp — the fake server's goals, plans and their streams.
//
// A goal store seeded from the scenario's "goals" (a list of goal objects; a
// missing id, status or field is filled in). Creating without a step list,
// or through the planning stream, gets a generated three-step plan. A plan
// run (POST /goals/{id}/step/stream) runs every step not yet completed: a
// step whose description mentions "fail" fails on its first run, one that
// mentions "review" ends waiting for review; the events are paced by the
// scenario's "goal_step_delay_ms" (default 300).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "fake.hpp"

namespace fake {

namespace {

// Case-insensitive substring test; word has to be lower case, because only the text is lowered. It
// doesn't look for word borders, so "Preview the page" mentions "review". The unsigned char
// parameter matters: tolower is undefined for negative values, which bytes of non-ASCII text can
// be.
bool mentions(const std::string& text, std::string_view word) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(word) != std::string::npos;
}

// The full shape of a step, pending and without result. GoalStore::add also uses it as the source
// of defaults for steps that arrive incomplete.
json step(size_t index, std::string description, json action) {
    return {{"index", index}, {"description", std::move(description)}, {"action", std::move(action)},
            {"status", "pending"}, {"result", nullptr}, {"error", nullptr}, {"depends_on", json::array()}};
}

json chat_action(const std::string& message) { return {{"type", "Chat"}, {"message", message}}; }

// What the planner of a real server might come up with.
json generated_plan(const std::string& title) {
    auto plan = json::array();
    plan.push_back(step(0, "Recall what is known about: " + title,
                        {{"type", "Tool"}, {"tool", "recall"}, {"params", {{"key", "notes:" + title}}}}));
    plan.push_back(step(1, "Draft an approach", chat_action("Draft a step-by-step approach for: " + title)));
    plan.push_back(step(2, "Check the workspace", {{"type", "Shell"}, {"command", "ls -la"}}));
    // Refers to the draft step by its index. run_plan doesn't read depends_on: it goes through the
    // steps in list order.
    plan[2]["depends_on"] = json::array({1});
    return plan;
}

struct GoalStore {
    std::vector<json> goals;  // in creation order
    int next_id = 1;

    // Returns a pointer into the vector, or nullptr. Adding or deleting a goal may invalidate it,
    // so callers use it only under the lock they searched with.
    json* find(const std::string& id) {
        for (auto& g : goals)
            if (g.value("id", "") == id) return &g;
        return nullptr;
    }

    // Completes a goal, stores it and returns a reference to the stored one, which holds until the
    // vector next changes. Seeded and created goals both pass through here, so they start with the
    // same fields.
    json& add(json goal) {
        // A string id is kept and uses no number; an id of another type is replaced.
        if (!goal.contains("id") || !goal["id"].is_string()) goal["id"] = "goal-" + std::to_string(next_id++);
        auto stamp = now_text();
        // The first pair states its type because the values differ: deduced from the literals
        // alone it would hold a const char*, and arrays and nulls wouldn't fit.
        for (auto [key, value] : {std::pair<const char*, json>{"title", ""}, {"description", ""}, {"status", "pending"},
                                  {"steps", json::array()}, {"created_at", stamp}, {"updated_at", stamp},
                                  {"completed_at", nullptr}, {"summary", nullptr}})
            if (!goal.contains(key)) goal[key] = value;
        for (size_t i = 0; i < goal["steps"].size(); ++i) {
            auto& s = goal["steps"][i];
            // A step of just {"description": "x", "status": "completed"} keeps both fields and
            // gains its position as index, a Chat action with the message "x", and empty result,
            // error and depends_on.
            auto filled = step(i, s.value("description", ""), chat_action(s.value("description", "")));
            for (auto& [k, v] : filled.items())
                if (!s.contains(k)) s[k] = v;
        }
        goals.push_back(std::move(goal));
        return goals.back();
    }
};

// One server-sent event. dump() escapes line breaks inside strings, so the data stays on one line,
// and the blank line at the end closes the event.
std::string sse(const std::string& event, const json& data) {
    return "event: " + event + "\ndata: " + data.dump() + "\n\n";
}

// The events of one plan run, and the goal as the run leaves it.
std::vector<std::string> run_plan(json& goal) {
    std::vector<std::string> events;
    auto& steps = goal["steps"];
    goal["status"] = "in_progress";
    for (size_t i = 0; i < steps.size(); ++i) {
        auto& s = steps[i];
        // Completed steps are left alone, so a second run takes up only the failed, pending and
        // review ones.
        if (s.value("status", "") == "completed") continue;
        // Has to be read before the status is overwritten on the next line; afterwards a retry
        // would look like a first run and fail again.
        bool retry = s.value("status", "") == "failed";
        s["status"] = "in_progress";
        s["error"] = nullptr;
        events.push_back(sse("step_start", {{"step_index", i}, {"goal", goal}}));
        const auto description = s.value("description", "");
        events.push_back(sse("step_chunk", {{"step_index", i}, {"content", "Working on: " + description + "\n"}}));
        const auto& action = s["action"];
        // No tool is run: the call is echoed from the step's action and the result is a fixed
        // text. Chat and Shell actions both take the other branch, so the generated plan's command
        // isn't executed either.
        if (action.value("type", "") == "Tool") {
            auto name = action.value("tool", "tool");
            auto params = action.value("params", json::object());
            events.push_back(sse("step_tool_call", {{"step_index", i}, {"tool_name", name}, {"arguments", params}}));
            events.push_back(sse("step_tool_result", {{"step_index", i}, {"tool_name", name}, {"success", true},
                                                      {"result", "3 notes found"}}));
        } else {
            json call = {{"__tool_event", "call"}, {"name", "chat_memory_get"}, {"arguments", {{"key", "context"}}}};
            json result = {{"__tool_event", "result"}, {"name", "chat_memory_get"}, {"success", true}};
            // Puts two JSON objects back to back in the middle of the text, so a client that
            // prints chunks unchanged would show them to the user.
            events.push_back(sse("step_chunk", {{"step_index", i},
                                                {"content", "Checking the context " + call.dump() + result.dump() +
                                                                "and going on."}}));
            events.push_back(sse("step_chunk", {{"step_index", i}, {"content", "\n"}}));
        }
        // The order decides for a step that mentions both words: "Review the failure" fails on the
        // first run and waits for review on the second. A failed step doesn't end the loop; the
        // ones after it still run.
        if (mentions(description, "fail") && !retry) {
            s["status"] = "failed";
            s["error"] = "the step failed on purpose (run it again to succeed)";
        } else if (mentions(description, "review")) {
            s["status"] = "pending_review";
            s["result"] = "Waiting for a person to look at it.";
        } else {
            events.push_back(sse("step_chunk", {{"step_index", i}, {"content", "Done."}}));
            s["status"] = "completed";
            s["result"] = "**Done:** " + description;
        }
        events.push_back(sse("step", {{"step_index", i}, {"goal", goal}}));
    }
    size_t completed = 0, failed = 0, review = 0;
    for (const auto& s : steps) {
        auto st = s.value("status", "");
        completed += st == "completed";
        failed += st == "failed";
        review += st == "pending_review";
    }
    // One failed step outweighs any number of reviews. With two steps completed and one failed the
    // goal is failed and the summary reads "2 of 3 steps completed."; an empty plan counts as
    // completed with 0 of 0.
    goal["status"] = failed ? "failed" : review ? "pending_review" : "completed";
    goal["summary"] = std::to_string(completed) + " of " + std::to_string(steps.size()) + " steps completed.";
    goal["updated_at"] = now_text();
    if (!failed && !review) goal["completed_at"] = goal["updated_at"];
    events.push_back(sse("done", {{"goal", goal}}));
    return events;
}

// Sends prepared events with a pause before each. The list is moved into the provider because
// httplib calls it after the route handler has returned, when the handler's locals are gone.
void stream_events(httplib::Response& res, std::vector<std::string> events, int delay_ms) {
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream", [events = std::move(events), delay_ms](size_t, httplib::DataSink& sink) {
        for (const auto& e : events) {
            // Waits in slices of 50 ms so that a closed connection is noticed early; returning
            // false ends the stream. The delay is rounded up to whole slices: 300 takes six, 120
            // takes three (150 ms), and 0 sends without a pause.
            for (int waited = 0; waited < delay_ms; waited += 50) {
                if (!sink.is_writable()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!sink.write(e.data(), e.size())) return false;
        }
        // Ends the chunked body; without it the client would keep waiting for more.
        sink.done();
        return true;
    });
}

json goal_reply(const json& goal) { return {{"goal", goal}}; }

void not_found(httplib::Response& res) { reply(res, 404, {{"error", "goal not found"}}); }

}  // namespace

void install_goals(httplib::Server& server, Fake& fake) {
    auto store = std::make_shared<GoalStore>();
    for (const auto& g : fake.scenario.value("goals", json::array())) store->add(g);
    // next_id is kept along with the goals so that new ids don't repeat saved ones. Loading
    // replaces the seeded goals and stores them as they come, without the defaults that add fills
    // in.
    fake.kept["goals"] = {[store] { return json{{"goals", store->goals}, {"next_id", store->next_id}}; },
                          [store](const json& j) {
                              store->goals = j.value("goals", std::vector<json>{});
                              store->next_id = j.value("next_id", 1);
                          }};
    const int delay_ms = fake.scenario.value("goal_step_delay_ms", 300);

    server.Get("/goals", [&fake, store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        reply(res, 200, {{"goals", store->goals}});
    });
    server.Post("/goals", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        json goal = {{"title", body.value("title", "")}, {"description", body.value("description", "")}};
        // "tasks" wins over "steps" when both are sent. It carries step objects, whose gaps add
        // fills in, while "steps" carries plain texts.
        if (body.contains("tasks")) {
            goal["steps"] = body["tasks"];
        } else if (body.contains("steps")) {
            goal["steps"] = json::array();
            for (const auto& item : body["steps"]) {
                if (!item.is_string()) continue;
                auto text = item.get<std::string>();
                // The index is the number of steps kept so far, not the position in the request:
                // ["a", 5, "b"] gives steps 0 and 1 without a gap.
                goal["steps"].push_back(step(goal["steps"].size(), text, chat_action(text)));
            }
        } else {
            goal["steps"] = generated_plan(goal["title"].get<std::string>());
        }
        // Building the goal touches nothing shared, so the lock starts only here. It covers the
        // reply too, because add returns a reference into the store.
        std::lock_guard lock(fake.mu);
        reply(res, 200, goal_reply(store->add(goal)));
    });
    server.Post("/goals/stream", [&fake, store, delay_ms](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        std::string title = body.value("title", "");
        json created;
        {
            std::lock_guard lock(fake.mu);
            // The goal is stored before the first event goes out, so it stays even if the client
            // leaves early. created is a copy, which lets the events be built without the lock.
            created = store->add({{"title", title}, {"description", body.value("description", "")},
                                  {"steps", generated_plan(title)}});
        }
        std::vector<std::string> events{sse("planning", json::object())};
        for (const char* token : {"Looking", " at", " the", " goal", "…", " three", " steps."})
            events.push_back(sse("token", {{"content", token}}));
        events.push_back(sse("done", goal_reply(created)));
        // A third of the step delay: by default 100 ms for each of the nine events (planning,
        // seven tokens, done), about 0.9 seconds in all.
        stream_events(res, std::move(events), delay_ms / 3);
    });
    server.Get(R"(/goals/([^/]+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto* goal = store->find(req.matches[1]);
        if (!goal) return not_found(res);
        reply(res, 200, goal_reply(*goal));
    });
    server.Put(R"(/goals/([^/]+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        std::lock_guard lock(fake.mu);
        auto* goal = store->find(req.matches[1]);
        if (!goal) return not_found(res);
        // Other keys in the body are ignored, so status and steps can't be changed through this
        // route.
        for (const char* key : {"title", "description"})
            if (body.contains(key)) (*goal)[key] = body[key];
        (*goal)["updated_at"] = now_text();
        reply(res, 200, goal_reply(*goal));
    });
    server.Delete(R"(/goals/([^/]+))", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto id = std::string(req.matches[1]);
        auto before = store->goals.size();
        // The size before and after tells whether anything matched; an unchanged size means an
        // unknown id.
        std::erase_if(store->goals, [&](const json& g) { return g.value("id", "") == id; });
        if (store->goals.size() == before) return not_found(res);
        reply(res, 200, {{"deleted", true}});
    });
    server.Put(R"(/goals/([^/]+)/plan)", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        std::lock_guard lock(fake.mu);
        auto* goal = store->find(req.matches[1]);
        if (!goal) return not_found(res);
        // An unknown goal is answered first, so 404 goes before 400. The new list replaces the old
        // one as sent, and the goal's status stays as it was.
        if (!body.contains("tasks") || !body["tasks"].is_array()) return reply(res, 400, {{"error", "tasks required"}});
        (*goal)["steps"] = body["tasks"];
        (*goal)["updated_at"] = now_text();
        reply(res, 200, goal_reply(*goal));
    });
    // Registers two routes that differ in the last path part and the status they set. status
    // points to a string literal, so capturing the pointer by value is enough. Only the goal's own
    // status changes: steps waiting for review stay so and are run again by the next plan run.
    for (auto [verb, status] : {std::pair{"approve", "completed"}, std::pair{"reject", "rejected"}}) {
        server.Put(std::string(R"(/goals/([^/]+)/)") + verb,
                   [&fake, store, status](const httplib::Request& req, httplib::Response& res) {
                       auto body = body_of(req);
                       std::lock_guard lock(fake.mu);
                       auto* goal = store->find(req.matches[1]);
                       if (!goal) return not_found(res);
                       (*goal)["status"] = status;
                       if (body.contains("reason")) (*goal)["summary"] = "Rejected: " + body.value("reason", "");
                       (*goal)["updated_at"] = now_text();
                       reply(res, 200, goal_reply(*goal));
                   });
    }
    server.Post(R"(/goals/([^/]+)/step/stream)", [&fake, store, delay_ms](const httplib::Request& req,
                                                                          httplib::Response& res) {
        std::vector<std::string> events;
        {
            std::lock_guard lock(fake.mu);
            auto* goal = store->find(req.matches[1]);
            if (!goal) return not_found(res);
            // The run is finished and stored under the lock, then streamed without it, so the
            // pauses hold up no other request. A GET during the stream therefore already shows the
            // final goal, and a client that disconnects doesn't undo the run.
            events = run_plan(*goal);
        }
        stream_events(res, std::move(events), delay_ms);
    });
}

}  // namespace fake
