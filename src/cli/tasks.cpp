// Scheduled tasks: the one-line grammar, the list rows and the commands.
#include "cli/tasks.hpp"

#include <fmt/format.h>

#include "api/event_fields.hpp"
#include "cli/ask.hpp"
#include "cli/colored.hpp"
#include "cli/goals_shared.hpp"
#include "cli/ids.hpp"
#include "cli/pick_rows.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::tasks {

using namespace colored;

namespace {

// Every text of a task from the server, and every error, is shown on one line.
std::string one_line(std::string_view s) { return render::strip_controls_one_line(s); }

// Shown both in the usage text and in the refusal of an unknown trigger. It is plain text beside
// the prefix tests in parse_task_trigger, so a new trigger form has to be added in both places.
constexpr std::string_view TRIGGER_FORMS = "cron:EXPR, interval:SECS, once:SECS, webhook:PATH";
constexpr std::string_view ACTION_FORMS = "chat:MSG, shell:CMD, tool:NAME:JSON";

// The std::unexpected converts to whichever std::expected a parser returns, so the trigger, action
// and spec parsers share this one way out.
std::unexpected<Refusal> refuse(Refusal lines) { return std::unexpected(std::move(lines)); }

Refusal usage() {
    return {{yellow, "Usage: /task create name|trigger|action"},
            {dim, fmt::format("Triggers: {}", TRIGGER_FORMS)},
            {dim, fmt::format("Actions:  {}", ACTION_FORMS)},
            {dim, "Example:  /task create backup|cron:0 2 * * *|chat:backup the database"}};
}

// Rows keep the order of `tasks`, one for one. cmd_tasks relies on that when it uses the picked
// row number as an index into the task list.
std::vector<std::string> task_rows(const std::vector<Json>& tasks) {
    std::vector<std::string> rows;
    rows.reserve(tasks.size());
    for (const auto& t : tasks) rows.push_back(pick_rows::task_row(t));
    return rows;
}

void print_lines(const Refusal& lines) {
    for (const auto& l : lines) line(l.color, l.text);
}

// A text member of a task object, "?" when missing or not a text.
std::string text_or_question(const Json& task, std::string_view key) {
    // The text comes back as the server sent it, control characters included, so it still needs
    // one_line before it is printed. The "?" also stands in for a missing status, which
    // task_actions then treats as neither active nor paused.
    return api::fields::text_of(task, key).value_or("?");
}

void error_line(std::string_view prefix, const VeskError& e) { line(red, std::string(prefix) + one_line(e.what())); }

// Runs one server call; a failure is one red line after `prefix`. True when it worked.
template <class F>
bool report_errors(std::string_view prefix, F&& call) {
    // Only a VeskError becomes a printed line; other exceptions pass through to the caller. The
    // result lets a command print its success line only after the server call has returned.
    try {
        call();
        return true;
    } catch (const VeskError& e) {
        error_line(prefix, e);
        return false;
    }
}

}  // namespace

// --- The grammar -----------------------------------------------------------------

std::expected<TaskTrigger, Refusal> parse_task_trigger(std::string_view text) {
    // Prefixes are tested in this order; the rest is used as it stands.
    if (text.size() >= 5) {
        // The expression is taken without a syntax check: "cron:0 2 * * *" yields "0 2 * * *".
        if (text.starts_with("cron:")) return TaskTrigger{TaskTrigger::Cron{std::string(text.substr(5))}};
        if (text.starts_with("interval:")) {
            // 9 is the length of "interval:", so "interval:60" leaves "60" and gives 60 seconds.
            // With "interval:abc" the number fails to parse and the refusal quotes just "abc", not
            // the whole trigger.
            auto rest = text.substr(9);
            if (auto n = text::parse_unsigned(rest)) return TaskTrigger{TaskTrigger::Interval{*n}};
            return refuse({{red, fmt::format("Invalid interval seconds: {}", rest)}});
        }
        if (text.starts_with("once:")) {
            auto rest = text.substr(5);
            if (auto n = text::parse_unsigned(rest)) return TaskTrigger{TaskTrigger::Once{*n}};
            return refuse({{red, fmt::format("Invalid delay seconds: {}", rest)}});
        }
        if (text.starts_with("webhook:")) return TaskTrigger{TaskTrigger::Webhook{std::string(text.substr(8))}};
    }
    // Reached when no prefix matched or the text is shorter than five characters. A known prefix
    // with a bad number has already returned its own message above.
    return refuse({{red, fmt::format("Unknown trigger format: {}", text)}, {dim, fmt::format("Use: {}", TRIGGER_FORMS)}});
}

std::expected<ScheduledTaskAction, Refusal> parse_task_action(std::string_view text) {
    using Action = ScheduledTaskAction;
    // The shortest prefixes, "chat:" and "tool:", have five characters, so shorter text cannot
    // match. Exactly five can: "chat:" alone is accepted with an empty message.
    if (text.size() >= 5) {
        if (text.starts_with("chat:")) return Action{Action::Chat{std::string(text.substr(5))}};
        if (text.starts_with("shell:")) return Action{Action::Shell{std::string(text.substr(6))}};
        if (text.starts_with("tool:")) {
            auto rest = text.substr(5);
            // Only the first colon after the prefix separates, because JSON has colons of its own.
            // For tool:file_read:{"path":"/tmp"} it is found at 9 in `rest`, giving the name
            // file_read and the parameters {"path":"/tmp"}.
            auto colon = rest.find(':');
            if (colon == std::string_view::npos)
                return refuse({{red, R"(Tool action needs name:json - e.g. tool:file_read:{"path":"/tmp"})"}});
            try {
                // The parameters are parsed here, not passed on as text, so malformed JSON is
                // refused before a request is made.
                return Action{Action::Tool{std::string(rest.substr(0, colon)), parse_json(rest.substr(colon + 1))}};
            } catch (const JsonError& e) {
                return refuse({{red, fmt::format("Invalid JSON params: {}", e.what())}});
            }
        }
    }
    return refuse({{red, fmt::format("Unknown action format: {}", text)}, {dim, fmt::format("Use: {}", ACTION_FORMS)}});
}

std::expected<TaskSpec, Refusal> parse_task_spec(std::string_view spec) {
    // Only the first two bars separate: a shell pipeline in the action stays whole.
    auto first = spec.find('|');
    // Without a first bar, `second` becomes npos too, so the single test below covers both missing
    // bars. Searching anyway would start at npos + 1, which wraps round to 0.
    auto second = first == std::string_view::npos ? first : spec.find('|', first + 1);
    if (second == std::string_view::npos) return refuse(usage());
    auto name = text::trim(spec.substr(0, first));
    // In "backup|cron:0 2 * * *|chat:hi" the bars are at 6 and 21, so the trigger is the 14
    // characters from position 7. Trimming comes first because the parsers test prefixes at the
    // very start of the text.
    auto trigger = parse_task_trigger(text::trim(spec.substr(first + 1, second - first - 1)));
    // The trigger is judged before the action, so when both are wrong only the trigger's refusal
    // is reported.
    if (!trigger) return refuse(std::move(trigger.error()));
    auto action = parse_task_action(text::trim(spec.substr(second + 1)));
    if (!action) return refuse(std::move(action.error()));
    return TaskSpec{std::string(name), std::move(*trigger), std::move(*action)};
}

Json create_task(const api::VeskClient& client, const TaskSpec& spec) {
    // A complete task record is built on the client from the three parsed parts and sent as JSON.
    // Errors are not caught here; cmd_task_create turns a VeskError into its red line.
    auto task = ScheduledTask::make_new(spec.name, spec.trigger, spec.action);
    return client.create_task(Json(rec::write(task)));
}

// --- The action menu -------------------------------------------------------------------

std::vector<TaskMenuAction> task_actions(std::string_view status) {
    using enum TaskMenuAction;
    // The comparison is exact, and a status other than these two offers only Delete and Back.
    // cmd_tasks shows the labels in this order and indexes the same vector with the answer.
    if (status == "active") return {Pause, Delete, Back};
    if (status == "paused") return {Resume, Delete, Back};
    return {Delete, Back};
}

std::string_view task_action_label(TaskMenuAction action) {
    switch (action) {
        case TaskMenuAction::Pause: return "Pause";
        case TaskMenuAction::Resume: return "Resume";
        case TaskMenuAction::Delete: return "Delete";
        case TaskMenuAction::Back: return "Back";
    }
    // For a value outside the enumerators. The switch has no default, which lets a compiler warn
    // when a new action lacks a label.
    return "Back";
}

// --- Commands ------------------------------------------------------------------------

void cmd_tasks(CliAgent& agent) {
    std::vector<Json> tasks;
    try {
        tasks = agent.client().list_tasks();
    } catch (const VeskError& e) {
        return error_line("Error: ", e);
    }
    // Returning here keeps the picker from being opened with no rows.
    if (tasks.empty()) return render::empty_state_with_hint("No scheduled tasks.", "Use /task create to add one.");
    auto picked = goals::ask_choice(
        {.title = fmt::format("Tasks ({})", tasks.size()), .items = task_rows(tasks), .initial = 0});
    if (!picked) return;
    // A reference into `tasks`, which must stay unchanged until the chosen action has finished.
    const auto& task = tasks[*picked];
    auto id = text_or_question(task, "id");
    auto actions = task_actions(text_or_question(task, "status"));
    std::vector<std::string> labels;
    for (auto a : actions) labels.emplace_back(task_action_label(a));
    auto chosen = goals::ask_choice({.title = "Action", .items = std::move(labels), .initial = 0});
    if (!chosen) return;
    switch (actions[*chosen]) {
        case TaskMenuAction::Pause: return cmd_task_pause(agent.client(), id);
        case TaskMenuAction::Resume: return cmd_task_resume(agent.client(), id);
        case TaskMenuAction::Delete:
            // The menu choice alone deletes nothing: cmd_task_delete still asks for confirmation,
            // naming the task by this subject.
            return cmd_task_delete(agent.client(), id, ids::Found{id, text_or_question(task, "name"), true}.shown());
        case TaskMenuAction::Back: return;
    }
}

void cmd_task_create(CliAgent& agent, std::string_view spec) {
    // Parsing happens entirely before the server is contacted, so a refused spec creates nothing.
    auto parsed = parse_task_spec(spec);
    if (!parsed) return print_lines(parsed.error());
    try {
        auto task = create_task(agent.client(), *parsed);
        // Name and id are read from the server's answer, not from the typed spec. The arguments
        // are numbered because the reset sequence, {2}, is used twice.
        render::print(fmt::format("{0}Task created: {1}{2} {3}(id: {4}){2}\n", green, one_line(text_or_question(task, "name")),
                                  reset, dim, one_line(text_or_question(task, "id"))),
                      true);
    } catch (const VeskError& e) {
        error_line("Error creating task: ", e);
    }
}

void cmd_task_pause(const api::VeskClient& client, std::string_view id) {
    if (report_errors("Error: ", [&] { client.pause_task(id); })) line(green, "Task paused.");
}

void cmd_task_resume(const api::VeskClient& client, std::string_view id) {
    if (report_errors("Error: ", [&] { client.resume_task(id); })) line(green, "Task resumed.");
}

void cmd_task_delete(const api::VeskClient& client, std::string_view id, std::string_view subject) {
    // A declined confirmation returns before the request is made.
    if (!confirm_or_cancel(fmt::format("Delete task {}?", subject))) return;
    if (report_errors("Error deleting task: ", [&] { client.delete_task(id); })) line(green, "Task deleted.");
}

}  // namespace vesk::cli::tasks
