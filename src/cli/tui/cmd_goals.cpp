/*
 * Goal, task and template commands arrive through run_goal_command, which calls the agent or its
 * client and posts the outcome to the view as a system line. Creating a goal or task and using a
 * template need more input, so they open a form or prefill the input line instead. A plan run
 * streams: run_goal_plan hands each server event to one PlanRunLines, which turns it into lines
 * and carries the step's text from event to event, so events must reach it in stream order.
 * Failures are reported as system lines too, and the success line is posted only when the call
 * went through.
 */
#include "cli/tui/cmd_goals.hpp"

#include <optional>

#include <fmt/format.h>

#include "api/goal_streams.hpp"
#include "cli/display.hpp"
#include "cli/goals.hpp"
#include "cli/tui/report.hpp"
#include "cli_agent.hpp"
#include "files.hpp"
#include "goal_templates.hpp"
#include "planner.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {

using K = CommandKind;

namespace {

// Posts a line before the request as well as after it, since planning happens within the call and
// the view would otherwise show nothing until it returns.
void goal_create(Agent& agent, UiSender& tx, const std::string& title) {
    sys(tx, fmt::format("Planning goal '{}'…", title));
    // No steps: the server plans the goal itself.
    if (attempt(tx, "Failed to create goal", [&] { agent->client().create_goal(title, ""); }))
        sys(tx, fmt::format("Goal '{}' created (auto-planned).", title));
}

// Takes the unsplit argument "<id> <tasks-json-file>". The file is read and parsed in full before
// the server is called, so an unreadable or malformed file ends in a message and leaves the goal's
// present plan as it was.
void goal_plan(Agent& agent, UiSender& tx, const std::string& arg) {
    auto [id, path] = sub2(arg);
    if (id.empty() || path.empty()) return sys(tx, "Usage: /goals plan <id> <tasks-json-file>");
    auto bytes = files::read_file_text(path);
    if (!bytes) return sys(tx, fmt::format("Failed to read '{}': {}", path, bytes.error()));
    std::vector<PlanTask> tasks;
    try {
        tasks = rec::parse<std::vector<PlanTask>>(*bytes);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("File is not a valid task list: {}", e.what()));
    }
    if (attempt(tx, "Failed to update plan", [&] { agent->update_goal_plan(id, tasks); }))
        sys(tx, fmt::format("Goal {} plan updated.", id));
}

void goal_update(Agent& agent, UiSender& tx, const std::string& arg) {
    auto [id, title] = sub2(arg);
    if (id.empty() || title.empty()) return sys(tx, "Usage: /goals update <id> <new title>");
    // Only the title is sent; the nullopt stands for the optional field this command has no
    // argument for.
    if (attempt(tx, "Failed to update goal", [&] { agent->update_goal(id, title, std::nullopt); }))
        sys(tx, fmt::format("Goal {} updated.", id));
}

// The template of that exact name as the server lists it now; none after
// saying why.
std::optional<GoalTemplate> listed_template(Agent& agent, UiSender& tx, const std::string& name) {
    std::vector<GoalTemplate> templates;
    if (!attempt(tx, "Failed to load templates", [&] { templates = agent->list_goal_templates(); })) return std::nullopt;
    // The match is exact, case included, and the first one wins if a name occurs twice. Moving out
    // of the vector is fine because it is local and dropped on return.
    for (auto& t : templates)
        if (t.name == name) return std::move(t);
    sys(tx, fmt::format("Template '{}' no longer exists.", name));
    return std::nullopt;
}

// The id comes resolved (cli/ids): a built-in template, which has none, was
// refused there.
void template_delete(Agent& agent, UiSender& tx, const std::string& id) {
    if (attempt(tx, "Failed to delete template", [&] { agent->delete_goal_template(id); }))
        sys(tx, fmt::format("Template {} deleted.", id));
}

// The step an event names, with the number of steps of its goal; none when
// the goal is unreadable or has no such step.
std::optional<std::pair<PlanTask, size_t>> step_of(const Json& goal_json, uint64_t index) {
    // The event carries the goal as raw JSON, so reading it can throw. That is turned into "none"
    // here, which costs the view a line but lets the run go on.
    Goal goal;
    try {
        goal = rec::read<Goal>(goal_json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The index counts from 0: a goal of 3 steps accepts 0 to 2, and one without steps accepts
    // nothing. The step is returned as a copy because the goal it sits in ends with this function.
    if (index >= goal.steps.size()) return std::nullopt;
    return std::pair{goal.steps[index], goal.steps.size()};
}

std::string_view mark(bool ok) { return ok ? "✓" : "✗"; }

}  // namespace

// Depends on the calls before it: chunks return no lines and only add to progress_, which a later
// step end prints. Use a fresh object for each run, or text left from one run would show up in the
// next. An event of a kind not tested here yields an empty list.
std::vector<std::string> PlanRunLines::lines(const api::GoalStepEvent& event) {
    using E = api::GoalStepEvent;
    std::vector<std::string> out;
    if (auto* e = event.get_if<E::StepStart>()) {
        // A start whose step cannot be read is skipped whole: the text
        // gathered so far stays.
        if (auto step = step_of(e->goal, e->step_index)) {
            progress_.clear();
            // The event's index picks the step, but the number shown comes from the step's own
            // index, raised by one for the reader: index 0 in a goal of 3 steps gives "step 1/3".
            out.push_back(fmt::format("▶ step {}/{}: {}", step->first.index + 1, step->second, step->first.description));
        }
    } else if (auto* e = event.get_if<E::StepChunk>()) {
        progress_ += e->content;
    } else if (auto* e = event.get_if<E::StepToolCall>()) {
        auto summary = display::tool_call_summary(e->tool_name, e->arguments);
        out.push_back(summary.empty() ? fmt::format("   ▸ {}", e->tool_name)
                                      : fmt::format("   ▸ {}  {}", e->tool_name, summary));
    } else if (auto* e = event.get_if<E::StepToolResult>()) {
        std::string detail;
        // An error takes precedence over a result when both are present. With neither, detail
        // stays empty and the line ends after the tool's name.
        if (e->error)
            detail = fmt::format(": {}", text::trim(*e->error));
        else if (e->result)
            detail = fmt::format(": {}", text::trim(*e->result));
        out.push_back(fmt::format("   {} {}{}", mark(e->success), e->tool_name, detail));
    } else if (auto* e = event.get_if<E::Step>()) {
        // The text stays gathered: what streams before the next step starts
        // is shown again with that step.
        if (auto step = step_of(e->goal, e->step_index)) {
            // Tool activity the server embeds in the text has lines of its own.
            auto said = goals::strip_tool_events(progress_);
            if (auto t = text::trim(said); !t.empty()) out.push_back(fmt::format("   {}", t));
            const auto& s = step->first;
            // Any status other than Completed gets the ✗, so the status is spelled out at the end
            // of the line to tell those cases apart.
            out.push_back(fmt::format("{} step {}/{} {}", mark(s.status == PlanStatus::Completed), s.index + 1,
                                      step->second, debug_string(s.status)));
        }
    }
    return out;
}

// Blocks until the server ends the run. The callback uses the local view by reference, which holds
// because execute_plan returns the finished goal only after the stream. The opening and closing
// lines go through sys, not through the try_send used for step lines.
void run_goal_plan(const std::string& goal_id, Agent& agent, UiSender& tx) {
    sys(tx, fmt::format("Running goal {} …", goal_id));
    PlanRunLines view;
    Goal done;
    try {
        done = agent->execute_plan(goal_id, [&](const api::GoalStepEvent& event) {
            // A busy screen must not hold up the stream: a line that finds
            // the channel full is dropped.
            for (auto& line : view.lines(event)) tx.try_send(UiEvent::System{std::move(line)});
        });
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Goal {} run failed: {}", goal_id, e.what()));
    }
    // "Complete" means the stream ended without an exception; whether the goal itself succeeded is
    // told by the status in brackets.
    sys(tx, fmt::format("Goal {} run complete ({}).", goal_id, debug_string(done.status)));
}

// --- templates ----------------------------------------------------------------------

namespace {

// Gives an empty string when the value is not an object, the key is absent or its value is not a
// string, so callers that must tell these from a real empty string ask has_string first.
std::string string_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_string(const Json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_string();
}

}  // namespace

FormWizard template_instantiate_form(const Json& tmpl) {
    // The fallback covers a missing or non-string name only; a name that is present but empty is
    // kept as it is.
    std::string name = has_string(tmpl, "name") ? string_member(tmpl, "name") : "template";
    std::vector<FormField> fields;
    // A template that is not an object takes end() here, so the loop is skipped and the form opens
    // without fields.
    if (auto vars = tmpl.is_object() ? tmpl.find("variables") : tmpl.end(); vars != tmpl.end() && vars->is_array()) {
        for (const auto& v : *vars) {
            // A variable without a name has no key to file its answer under, so it gets no field.
            if (!has_string(v, "name")) continue;
            auto var = string_member(v, "name");
            auto about = string_member(v, "description");
            // The label is for display, while the bare name is passed beside it as the field's
            // key. Name "city" with description "Where to look" is labelled "city — Where to
            // look"; without a description the label is just "city".
            auto label = about.empty() ? var : fmt::format("{} — {}", var, about);
            fields.push_back(FormField::with_default(std::move(label), var, true, string_member(v, "default")));
        }
    }
    return FormWizard::with_context(FormKind::Template, fmt::format("use template: {}", name), std::move(fields), tmpl);
}

// Fetches the list again instead of relying on what the screen shows, so a template deleted in the
// meantime ends in a message and no form opens.
void open_template_form(Agent& agent, UiSender& tx, const std::string& name) {
    auto t = listed_template(agent, tx, name);
    if (!t) return;
    Json tmpl;
    try {
        tmpl = Json(rec::write(*t));
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Failed to read template: {}", e.what()));
    }
    tx.send(UiEvent::OpenForm{template_instantiate_form(tmpl)});
}

// --- the executor's cases ----------------------------------------------------------------

bool is_goal_command(CommandKind kind) {
    // Keep this in step with run_goal_command: a kind added there must be listed here too. The
    // three list kinds are the exception, being true here while run_goal_command returns false for
    // them.
    switch (kind) {
    case K::GoalApprove:
    case K::GoalReject:
    case K::GoalCreate:
    case K::GoalDelete:
    case K::GoalNew:
    case K::GoalStepsNew:
    case K::GoalPlan:
    case K::GoalRun:
    case K::GoalUpdate:
    case K::TemplateDelete:
    case K::TaskNew:
    case K::TaskPause:
    case K::TaskResume:
    case K::TaskDelete:
    // the lists, which the management lists run
    case K::ListGoals:
    case K::ListTasks:
    case K::ListTemplates: return true;
    default: return false;
    }
}

// True means the kind was handled, not that it succeeded: a failed request has already been
// reported and still returns true.
bool run_goal_command(Command& c, Agent& agent, UiSender& tx) {
    // Holds an id only for the kinds that take one; for GoalCreate the same text is the title, and
    // for GoalPlan and GoalUpdate it is the whole argument, split later.
    const auto& id = c.text;
    switch (c.kind) {
    case K::GoalApprove:
        if (attempt(tx, "Failed to approve goal", [&] { agent->client().approve_goal(id); }))
            sys(tx, fmt::format("Goal {} approved.", id));
        return true;
    case K::GoalReject:
        if (attempt(tx, "Failed to reject goal", [&] { agent->client().reject_goal(id, c.rest); }))
            sys(tx, fmt::format("Goal {} rejected.", id));
        return true;
    case K::GoalCreate: goal_create(agent, tx, c.text); return true;
    case K::GoalDelete:
        if (attempt(tx, "Failed to delete goal", [&] { agent->delete_goal(id); }))
            sys(tx, fmt::format("Goal {} deleted.", id));
        return true;
    // Sends no request: it puts the command into the input line, its trailing space ready for the
    // title.
    case K::GoalNew: tx.send(UiEvent::SetInput{"/goals create "}); return true;
    case K::GoalStepsNew: tx.send(UiEvent::OpenForm{goal_steps_form()}); return true;
    case K::TaskNew: tx.send(UiEvent::OpenForm{task_form()}); return true;
    case K::GoalPlan: goal_plan(agent, tx, c.text); return true;
    case K::GoalRun: run_goal_plan(id, agent, tx); return true;
    case K::GoalUpdate: goal_update(agent, tx, c.text); return true;
    case K::TemplateDelete: template_delete(agent, tx, c.text); return true;
    case K::TaskPause:
        if (attempt(tx, "Failed", [&] { agent->client().pause_task(id); })) sys(tx, fmt::format("Task {} paused.", id));
        return true;
    case K::TaskResume:
        if (attempt(tx, "Failed", [&] { agent->client().resume_task(id); }))
            sys(tx, fmt::format("Task {} resumed.", id));
        return true;
    case K::TaskDelete:
        if (attempt(tx, "Failed", [&] { agent->client().delete_task(id); })) sys(tx, fmt::format("Task {} deleted.", id));
        return true;
    default: return false;
    }
}

}  // namespace vesk::cli::tui::commands
