// Scheduled-task, goal-template and webhook-configuration endpoints.
#include <fmt/format.h>

#include "api/client.hpp"
#include "goal_templates.hpp"

namespace vesk::api {

namespace http = platform::http;

namespace {

// The answer of GET /tasks.
struct TaskListResponse {
    std::vector<Json> tasks;
};
// Ties the key "tasks" to the member, so call_json can fill the struct and list_tasks can hand out
// the bare array.
inline auto record_fields(rec::Tag<TaskListResponse>) {
    return std::tuple{rec::field("tasks", &TaskListResponse::tasks)};
}
inline std::string_view record_name(rec::Tag<TaskListResponse>) { return "struct TaskListResponse"; }

// The answer of creating, pausing and resuming a task.
struct TaskResponse {
    Json task;
};
inline auto record_fields(rec::Tag<TaskResponse>) { return std::tuple{rec::field("task", &TaskResponse::task)}; }
inline std::string_view record_name(rec::Tag<TaskResponse>) { return "struct TaskResponse"; }

// Only `id` goes through encode; `rest` is appended as it stands, so it must bring its own slash.
// With id "42" and rest "/pause" the path is "/tasks/42/pause"; with no rest it is "/tasks/42".
std::string task_path(std::string_view id, std::string_view rest = {}) {
    return fmt::format("/tasks/{}{}", encode(id), rest);
}

}  // namespace

std::vector<Json> VeskClient::list_tasks() const {
    return call_json<TaskListResponse>(auth_get("/tasks"), "list tasks").tasks;
}

// The task is sent bare, but the answer holds it under "task". What comes back is the server's
// copy, not the argument.
Json VeskClient::create_task(const Json& task) const {
    return call_json<TaskResponse>(auth_post("/tasks").json(task), "create task").task;
}

// The new state is carried by the path alone: the PUT is given no body. Resuming works the same
// way with the other suffix.
Json VeskClient::pause_task(std::string_view id) const {
    return call_json<TaskResponse>(auth_put(task_path(id, "/pause")), "pause task").task;
}

Json VeskClient::resume_task(std::string_view id) const {
    return call_json<TaskResponse>(auth_put(task_path(id, "/resume")), "resume task").task;
}

// Goes through call rather than call_json, as there is no value to hand back.
void VeskClient::delete_task(std::string_view id) const { call(auth_delete(task_path(id)), "delete task"); }

std::vector<GoalTemplate> VeskClient::list_goal_templates() const {
    return call_json<GoalTemplateListResponse>(auth_get("/goal-templates"), "list goal templates").templates;
}

// Callers get the record from the server's answer, so they should keep that one rather than
// `tmpl`.
GoalTemplate VeskClient::create_goal_template(const GoalTemplate& tmpl) const {
    // The record's own member order, as its writer makes it.
    return call_json<GoalTemplateResponse>(auth_post("/goal-templates").json_ordered(rec::write(tmpl)), "create goal template")
        .goal_template;
}

void VeskClient::delete_goal_template(std::string_view id) const {
    // Its own status test: every failure, 401 and 404 included, is the one text.
    auto resp = send(auth_delete(fmt::format("/goal-templates/{}", encode(id))), "delete goal template");
    // send hands the response back with its status still to be tested, so without this check a
    // refused delete would look like a success.
    if (!resp.is_success())
        throw VeskError::agent(fmt::format("delete goal template failed: {}", http::status_text(resp.status())));
}

// Read as plain Json, so the answer is passed on whole with no wrapper key taken off.
Json VeskClient::list_webhook_configs() const { return call_json<Json>(auth_get("/webhooks/config"), "list webhook configs"); }

Json VeskClient::add_webhook_config(const Json& config) const {
    return call_json<Json>(auth_post("/webhooks/config").json(config), "add webhook config");
}

void VeskClient::remove_webhook_config(std::string_view id) const {
    call(auth_delete(fmt::format("/webhooks/config/{}", encode(id))), "remove webhook config");
}

}  // namespace vesk::api
