// Goal endpoints and the two goal event streams' openers.
#include <fmt/format.h>

#include "api/client.hpp"
#include "api/goal_streams.hpp"
#include "planner.hpp"

namespace vesk::api {

namespace {

// The answer of every single-goal method.
struct GoalResponse {
    Json goal;
};
inline auto record_fields(rec::Tag<GoalResponse>) { return std::tuple{rec::field("goal", &GoalResponse::goal)}; }
inline std::string_view record_name(rec::Tag<GoalResponse>) { return "struct GoalResponse"; }

// The answer of GET /goals.
struct GoalListResponse {
    std::vector<Json> goals;
};
inline auto record_fields(rec::Tag<GoalListResponse>) {
    return std::tuple{rec::field("goals", &GoalListResponse::goals)};
}
inline std::string_view record_name(rec::Tag<GoalListResponse>) { return "struct GoalListResponse"; }

// Only the id is encoded. The rest is appended unchanged and must already be fit for a path: id
// "g1" with "/plan" gives /goals/g1/plan.
std::string goal_path(std::string_view id, std::string_view rest = {}) {
    return fmt::format("/goals/{}{}", encode(id), rest);
}

Json plan_json(const std::vector<PlanTask>& tasks) {
    // Starts as an array so that an empty task list is sent as [] and not as null.
    Json list = Json::array();
    for (const auto& t : tasks) list.push_back(Json(rec::write(t)));
    return list;
}

// Sends the request and takes the goal out of its {"goal": …} wrapper, so the single-goal methods
// return the bare goal.
Json goal_of(const platform::http::RequestBuilder& request, std::string_view what) {
    return VeskClient::call_json<GoalResponse>(request, what).goal;
}

}  // namespace

// The response is opened in the caller's own thread; the channel and the reader task come after
// it. Dropping the returned receiver is the way to stop early: the reader finds out at its next
// send or idle tick.
platform::Receiver<GoalCreateEvent> VeskClient::create_goal_stream(
    std::string_view title, std::string_view description, const std::optional<std::vector<std::string>>& steps) const {
    Json body = {{"title", title}, {"description", description}};
    // No steps leaves the key out, while an empty list is sent as "steps":[]; the server can tell
    // the two apart.
    if (steps) body["steps"] = *steps;
    auto request = auth_post("/goals/stream");
    // This time-out is what bounds the stream, since the goal readers set no idle limit.
    request.json(body).timeout(std::chrono::milliseconds(STREAM_TIMEOUT));
    auto resp = open_stream(request, "create goal stream");
    auto [tx, rx] = platform::channel<GoalCreateEvent>(GOAL_CREATE_CHANNEL_CAPACITY);
    parse_goal_create_sse(resp.body_stream(), std::move(tx));
    // The move is needed because a structured binding is not moved implicitly on return.
    return std::move(rx);
}

// Runs one step of the plan per call and sends no body; the goal is named by the path alone. The
// receiver works as in create_goal_stream.
platform::Receiver<GoalStepEvent> VeskClient::execute_plan_stream(std::string_view goal_id) const {
    auto request = auth_post(goal_path(goal_id, "/step/stream"));
    request.timeout(std::chrono::milliseconds(STREAM_TIMEOUT));
    auto resp = open_stream(request, "execute plan stream");
    // This channel has room for 64 events, against 8 for the planning stream.
    auto [tx, rx] = platform::channel<GoalStepEvent>(GOAL_STEP_CHANNEL_CAPACITY);
    parse_goal_step_sse(resp.body_stream(), std::move(tx));
    return std::move(rx);
}

std::vector<Json> VeskClient::list_goals() const {
    return call_json<GoalListResponse>(auth_get("/goals"), "list goals").goals;
}

Json VeskClient::create_goal(std::string_view title, std::string_view description) const {
    // Passing nullopt keeps "steps" out of the body altogether.
    return create_goal_with_steps(title, description, std::nullopt);
}

Json VeskClient::create_goal_with_steps(std::string_view title, std::string_view description,
                                        const std::optional<std::vector<std::string>>& steps) const {
    Json body = {{"title", title}, {"description", description}};
    if (steps) body["steps"] = *steps;
    auto request = auth_post("/goals");
    // The calls that create a goal set SLOW_TIMEOUT; the other non-streaming goal calls set no
    // time-out here.
    request.json(body).timeout(std::chrono::milliseconds(SLOW_TIMEOUT));
    return goal_of(request, "create goal");
}

Json VeskClient::create_goal_with_tasks(std::string_view title, std::string_view description,
                                        const std::vector<PlanTask>& tasks) const {
    auto request = auth_post("/goals");
    // A braced list of pairs that begin with a string becomes a JSON object. "tasks" is present
    // even when the list is empty.
    request.json({{"title", title}, {"description", description}, {"tasks", plan_json(tasks)}})
        .timeout(std::chrono::milliseconds(SLOW_TIMEOUT));
    return goal_of(request, "create goal with tasks");
}

Json VeskClient::get_goal(std::string_view id) const { return goal_of(auth_get(goal_path(id)), "get goal"); }

Json VeskClient::update_goal(std::string_view id, std::optional<std::string_view> title,
                             std::optional<std::string_view> description) const {
    // Starts as an object so that a call with neither value sends {} and not null. An absent value
    // is left out, while an empty string is sent as "".
    Json body = Json::object();
    if (title) body["title"] = *title;
    if (description) body["description"] = *description;
    return goal_of(auth_put(goal_path(id)).json(body), "update goal");
}

// The answer is not returned, unlike in the other single-goal methods.
void VeskClient::delete_goal(std::string_view id) const { call(auth_delete(goal_path(id)), "delete goal"); }

Json VeskClient::approve_goal(std::string_view id) const {
    return goal_of(auth_put(goal_path(id, "/approve")), "approve goal");
}

Json VeskClient::reject_goal(std::string_view id, std::string_view reason) const {
    return goal_of(auth_put(goal_path(id, "/reject")).json({{"reason", reason}}), "reject goal");
}

// The list goes out whole and in the given order; nothing is merged with the goal's present plan
// on this side.
Json VeskClient::update_goal_plan(std::string_view id, const std::vector<PlanTask>& tasks) const {
    return goal_of(auth_put(goal_path(id, "/plan")).json({{"tasks", plan_json(tasks)}}), "update goal plan");
}

}  // namespace vesk::api
