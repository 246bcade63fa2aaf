// cli/tasks.hpp — scheduled tasks in line mode: the /tasks browser, the
// one-line "/task create name|trigger|action" grammar, and pause, resume and
// delete. The server runs the tasks; the client only manages them.
//
// The grammar and the action menu are pure functions, apart from the commands
// that print, so another front end can reuse them (the list rows are
// cli/pick_rows'). Task objects from the server stay raw JSON; their texts
// lose control characters before they are shown.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "planner.hpp"
#include "../tasks.hpp"

namespace vesk {
class CliAgent;
namespace api {
class VeskClient;
}
}  // namespace vesk

namespace vesk::cli::tasks {

// One line of a refusal: its colour (an SGR sequence) and its text.
struct Line {
    std::string_view color;
    std::string text;
    bool operator==(const Line&) const = default;
};
// Why an input was refused, as the lines to print; nothing is sent.
using Refusal = std::vector<Line>;

struct TaskSpec {
    std::string name;
    TaskTrigger trigger;
    ScheduledTaskAction action;
    bool operator==(const TaskSpec&) const = default;
};

// "cron:EXPR", "interval:SECS", "once:SECS" or "webhook:PATH" (already trimmed).
std::expected<TaskTrigger, Refusal> parse_task_trigger(std::string_view text);
// "chat:MSG", "shell:CMD" or "tool:NAME:JSON" (already trimmed).
std::expected<ScheduledTaskAction, Refusal> parse_task_action(std::string_view text);
// "name|trigger|action": name and trigger end at the first and second bar,
// the action is everything after the second bar (bars included).
std::expected<TaskSpec, Refusal> parse_task_spec(std::string_view spec);

// Creates the parsed task on the server; the answer is the task as stored (raw JSON).
Json create_task(const api::VeskClient& client, const TaskSpec& spec);

enum class TaskMenuAction { Pause, Resume, Delete, Back };
// What a task listed with this status offers.
std::vector<TaskMenuAction> task_actions(std::string_view status);
std::string_view task_action_label(TaskMenuAction action);

// "/tasks".
void cmd_tasks(CliAgent& agent);
// "/task create name|trigger|action".
void cmd_task_create(CliAgent& agent, std::string_view spec);
void cmd_task_pause(const api::VeskClient& client, std::string_view id);
void cmd_task_resume(const api::VeskClient& client, std::string_view id);
// Asks first, naming `subject` ("nightly (task-17)"); no is the
// preselected answer.
void cmd_task_delete(const api::VeskClient& client, std::string_view id, std::string_view subject);

}  // namespace vesk::cli::tasks
