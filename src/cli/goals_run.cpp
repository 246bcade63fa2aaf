// /run: a goal's plan executed on the server, shown live step by step, with a
// closing summary and the outcome stored under "goal:last_run".
#include <fmt/format.h>

#include "api/goal_streams.hpp"
#include "cli/colored.hpp"
#include "cli/display.hpp"
#include "cli/goals.hpp"
#include "cli/goals_shared.hpp"
#include "cli/time_text.hpp"
#include "cli_agent.hpp"
#include "log.hpp"
#include "platform/interrupt.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::goals {

namespace {

// Counted in bytes of UTF-8, not in characters or columns. It bounds the text taken from the
// result; the ellipsis result_preview puts behind a cut comes on top of it.
constexpr size_t PREVIEW_BYTES = 120;

// Streamed text, dim and as received. White space is kept too: a lone line
// feed between two chunks is what keeps their lines apart.
std::string dimmed(std::string_view s) {
    if (s.empty()) return {};
    return fmt::format("{}{}{}", dim, safe(s), reset);
}

// A missing member and one that is not a string both give the fallback, so an activity object with
// odd members still gets its row, with "?" for the name for instance.
std::string string_member(const Json& obj, const char* key, std::string_view fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// The indented row of one embedded tool-activity object; empty for an object
// that is not one.
std::string tool_event_row(const Json& obj) {
    auto kind = obj.find("__tool_event");
    if (kind == obj.end() || !kind->is_string()) return {};
    auto name = safe(string_member(obj, "name", "?"));
    if (*kind == "call") {
        // The check comes before the [] because obj is const, and reading an absent key of a const
        // Json object that way is undefined. Absent arguments become JSON null, so the summary is
        // asked for either way.
        auto args = obj.contains("arguments") ? obj["arguments"] : Json(nullptr);
        return fmt::format("         {}↳ {}  {}{}\n", dim, name, safe(display::tool_call_summary(name, args)), reset);
    }
    if (*kind == "result") {
        auto success = obj.find("success");
        // Nothing but a boolean true earns the tick. An absent "success", or one of another type,
        // falls through to the cross, with "failed" as the text when there is no error string.
        if (success != obj.end() && success->is_boolean() && success->get<bool>())
            return fmt::format("         {}✓{} {}{}{}\n", green, reset, dim, name, reset);
        return fmt::format("         {}✗{} {}{}: {}{}\n", red, reset, dim, name,
                           safe(string_member(obj, "error", "failed")), reset);
    }
    return {};
}

// A goal that does not read as one becomes an empty optional, so a malformed event costs its own
// rows while the run goes on being followed. Exceptions other than JsonError pass through.
std::optional<Goal> goal_of(const Json& value) {
    try {
        return rec::read<Goal>(value);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

}  // namespace

// Text up to a marker is added dim, the object behind it is replaced by its row, and the scan
// resumes after the object. line_open is both input and output: it tells whether the last thing
// shown left its line unfinished, and the caller carries it from chunk to chunk. With it false, a
// chunk of "ab", a call object and "cd" gives dim "ab", a line feed, the row, then dim "cd", and
// leaves it true.
std::string step_chunk_text(std::string_view content, bool& line_open) {
    std::string out;
    auto text = [&](std::string_view s) {
        if (s.empty()) return;
        out += dimmed(s);
        // Asked of the raw text and not of out, because what dimmed() adds ends with the colour
        // reset and so never with the line feed itself.
        line_open = !s.ends_with('\n');
    };
    auto row = [&](const std::string& r) {
        if (r.empty()) return;
        if (line_open) out += '\n';  // a row never starts behind the text
        out += r;
        line_open = false;
    };
    size_t pos = 0;
    for (;;) {
        auto at = content.find(TOOL_EVENT_MARKER, pos);
        if (at == std::string_view::npos) {
            text(content.substr(pos));
            return out;
        }
        text(content.substr(pos, at - pos));
        auto end = object_end(content, at);
        // Without the object's end there is no place to resume from; the text before the marker
        // has already been added and is what the chunk yields.
        if (!end) return out;
        auto obj = try_parse_json(content.substr(at, *end - at));
        if (obj && obj->is_object()) row(tool_event_row(*obj));
        // Moves on even when the object did not parse or gave no row. That keeps its JSON off the
        // screen, and the loop would find the same marker for ever without it.
        pos = *end;
    }
}

// For a chunk that stands alone: it begins as at the start of a line, so a leading row gets no
// line feed before it, and the final state is dropped.
std::string step_chunk_text(std::string_view content) {
    bool line_open = false;
    return step_chunk_text(content, line_open);
}

// Trimming comes before measuring, so surrounding white space does not use up the limit, and a
// result of nothing but white space gives an empty preview, which lines_for shows as the bare tool
// name.
std::string result_preview(std::string_view result) {
    auto trimmed = text::trim(result);
    if (trimmed.size() <= PREVIEW_BYTES) return safe(trimmed);
    // Steps back while the byte at the cut is a UTF-8 continuation byte, so that no character is
    // split. A three-byte character at bytes 119 to 121 has a continuation byte at 120; the cut
    // moves to 119 and the character is left out whole. Reading trimmed[cut] is in range because
    // the text is longer than the limit here.
    size_t cut = PREVIEW_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
    return safe(trimmed.substr(0, cut)) + "…";
}

Json last_run_value(const Goal& goal) {
    // nlohmann's objects keep their members sorted: completed, id, status, title, total.
    return Json{{"completed", goal.completed_count()},
                {"id", goal.id.value_or("")},
                {"status", to_string(goal.status)},
                {"title", goal.title},
                {"total", goal.steps.size()}};
}

// tag_ is made from the member goal_id_, as the parameter has been moved from by then. Members are
// initialised in the order the class declares them, so goal_id_ has to stay declared before tag_.
PlanRunView::PlanRunView(std::string goal_id)
    : goal_id_(std::move(goal_id)), tag_("plan:" + std::string(text::prefix_chars(goal_id_, 8))) {}

std::string PlanRunView::on_event(const api::GoalStepEvent& event, Clock::time_point now) {
    if (const auto* chunk = event.get_if<api::GoalStepEvent::StepChunk>())
        return step_chunk_text(chunk->content, line_open_);
    // Everything else is whole lines, each starting on a line of its own.
    auto text = lines_for(event, now);
    // After an open chunk a tool row gets a line feed put in front, while the text of a finished
    // step brings its own and must not get a second.
    if (!text.empty() && line_open_ && !text.starts_with('\n')) text.insert(text.begin(), '\n');
    // An event that shows nothing leaves the flag alone, since the streamed line on the screen is
    // still unfinished.
    if (!text.empty()) line_open_ = false;
    return text;
}

std::string PlanRunView::lines_for(const api::GoalStepEvent& event, Clock::time_point now) {
    if (const auto* start = event.get_if<api::GoalStepEvent::StepStart>()) {
        auto goal = goal_of(start->goal);
        // The index and the goal are separate members of the event, so the index is checked
        // against the steps before it is used.
        if (!goal || start->step_index >= goal->steps.size()) return {};
        const auto& step = goal->steps[start->step_index];
        // Keyed by the step's own index. A step that starts again overwrites its entry and is
        // timed from the latest start.
        started_[step.index] = now;
        return fmt::format("  {}▶ step {}/{}{}  {}. {}\n{}\n", dim, step.index + 1, goal->steps.size(), reset,
                           step.index + 1, safe(step.description), action_line(step.action));
    }
    if (const auto* finished = event.get_if<api::GoalStepEvent::Step>()) {
        auto goal = goal_of(finished->goal);
        if (!goal || finished->step_index >= goal->steps.size()) return {};
        const auto& step = goal->steps[finished->step_index];
        std::string elapsed;
        // A finish with no recorded start still gets its row, with the elapsed time left blank.
        // The entry is erased so that a later finish cannot be measured from an old start.
        if (auto it = started_.find(step.index); it != started_.end()) {
            elapsed = format_elapsed(now - it->second);
            started_.erase(it);
        }
        // Progress of the goal, not the number of this step: step 3 ending with two of five steps
        // completed shows "3." beside "2/5".
        auto count = fmt::format("{}/{}", goal->completed_count(), goal->steps.size());
        // Labelled by the status the step really ended with: a step waiting
        // for review has not failed.
        std::string out = fmt::format("\n  {} {}. {} {}({}  {}){}\n", step_tag(step.status), step.index + 1,
                                      safe(step.description), dim, count, elapsed, reset);
        out += progress_line_text(*goal);
        if (step.error) {
            out += fmt::format("       {}{}{}\n", red, safe(*step.error), reset);
            vesk_log(log::ERROR, tag_, fmt::format("step {} FAILED: {} elapsed={} - {}", step.index + 1,
                                                   step.description, elapsed, *step.error));
        } else {
            vesk_log(log::INFO, tag_, fmt::format("step {} done: {} elapsed={}", step.index + 1, step.description, elapsed));
        }
        return out;
    }
    if (const auto* call = event.get_if<api::GoalStepEvent::StepToolCall>()) {
        return fmt::format("       {}  ↳ {}  {}{}\n", dim, safe(call->tool_name),
                           safe(display::tool_call_summary(call->tool_name, call->arguments)), reset);
    }
    if (const auto* result = event.get_if<api::GoalStepEvent::StepToolResult>()) {
        auto name = safe(result->tool_name);
        if (!result->success)
            return fmt::format("       {}  ↳ {}✗{}{} {}: {}{}\n", dim, red, reset, dim, name,
                               safe(result->error.value_or("failed")), reset);
        auto preview = result_preview(result->result.value_or(""));
        if (preview.empty()) return fmt::format("       {}  ↳ {}✓{}{} {}{}\n", dim, green, reset, dim, name, reset);
        return fmt::format("       {}  ↳ {}✓{}{} {}: {}{}\n", dim, green, reset, dim, name, preview, reset);
    }
    return {};
}

std::string PlanRunView::summary_text(const Goal& goal) const {
    std::string out = checklist_text(goal);
    out += fmt::format("\n{}Goal {}: {}{}\n", status_color(goal.status), to_string(goal.status), safe(goal.title), reset);
    if (goal.summary) out += fmt::format("{}{}{}\n", dim, safe(*goal.summary), reset);
    std::vector<const PlanTask*> failed;
    for (const auto& s : goal.steps)
        if (s.status == PlanStatus::Failed) failed.push_back(&s);
    // The failure list and the retry hint are for goals with at least one step in status Failed;
    // steps in other unfinished states show up in the checklist alone.
    if (failed.empty()) return out;
    out += fmt::format("\n{}✗ {}/{} steps failed:{}\n", red, failed.size(), goal.steps.size(), reset);
    for (const auto* s : failed)
        out += fmt::format("  {}●{} Step {}: {} - {}{}{}\n", red, reset, s->index + 1, safe(s->description), red,
                           safe(s->error.value_or("unknown error")), reset);
    if (goal.id) {
        out += fmt::format("\n{}To retry from the first failed step, run:{}\n", dim, reset);
        out += fmt::format("  {}/run {}{}\n", bold, safe(*goal.id), reset);
        out += fmt::format("{}Failed steps will be reset to Pending and retried.{}\n", dim, reset);
    }
    return out;
}

std::string PlanRunView::failure_text(std::string_view error) {
    return fmt::format("{}✗ Plan execution failed: {}{}\n{}Re-run with /run <id> to retry from the point of failure.{}\n",
                       red, safe(error), reset, dim, reset);
}

void cmd_run_plan(CliAgent& agent, std::string_view goal_id) {
    render::print(fmt::format("{}Executing plan...{}\n\n", bold, reset), true);
    PlanRunView view{std::string(goal_id)};
    vesk_log(log::INFO, view.tag(), fmt::format("starting goal_id={}", goal_id));
    // The checklist before the run is a courtesy: without it the run is still
    // tried, and the server says what is wrong.
    try {
        if (auto goal = find_goal(agent, goal_id)) render_checklist(*goal);
    } catch (const VeskError&) {
    }
    platform::throw_if_interrupted();  // nothing sent yet: the run is simply not started
    Goal goal;
    try {
        // The callback holds view by reference and prints what each event yields as it comes in.
        // The view has to be the same one for the whole run, because it carries the open line and
        // the start times between events.
        goal = agent.execute_plan(goal_id, [&](const api::GoalStepEvent& e) { render::print(view.on_event(e), true); });
    } catch (const platform::Interrupted&) {
        // A run cannot be cancelled: Ctrl-C only stops following it.
        vesk_log(log::INFO, view.tag(), "stopped following the run");
        render::print(fmt::format("\n{}Stopped following the run; it goes on on the server. /goals shows where it is.{}\n",
                                  dim, reset),
                      true);
        return;
    } catch (const VeskError& e) {
        vesk_log(log::ERROR, view.tag(), fmt::format("execute_plan error: {}", e.what()));
        render::print(view.end_line() + PlanRunView::failure_text(e.what()), true);
        return;
    }
    // The last chunk may have left its line open, and summary_text knows nothing of that, so
    // end_line() goes in front.
    render::print(view.end_line() + view.summary_text(goal), true);
    vesk_log(log::INFO, view.tag(), fmt::format("finished status={} completed={}/{}", to_string(goal.status),
                                                goal.completed_count(), goal.steps.size()));
    // The outcome is stored under the goal's id, so a goal without one is shown but not saved.
    if (!goal.id) return;
    try {
        // Comes after the summary is on the screen; if saving fails, that goes to the log as a
        // warning and the user still has the result.
        agent.client().set_memory("goal:last_run", last_run_value(goal));
        vesk_log(log::INFO, view.tag(), "goal summary saved to memory (goal:last_run)");
    } catch (const VeskError& e) {
        vesk_log(log::WARN, view.tag(), fmt::format("failed to save goal to memory: {}", e.what()));
    }
}

}  // namespace vesk::cli::goals
