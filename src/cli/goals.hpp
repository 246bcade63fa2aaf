// cli/goals.hpp — goals and their plans in line mode: the browser (/goals),
// planning a new goal (/plan and the browser's "+ New goal"), the plan run
// (/run), one goal's detail and actions, and the plan editor (/plan-edit).
//
// The commands print their outcome and never throw. What they show is built
// by the `*_text` functions and the plan-run view below, and the changes to a
// plan by the pure step-list operations, so another front end can reuse both
// without the printing. Titles, step texts and server errors lose their
// control characters before they reach the terminal.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "planner.hpp"

namespace vesk {
class CliAgent;
class VeskError;
namespace api {
struct GoalStepEvent;
}
}  // namespace vesk

namespace vesk::cli::goals {

// --- Display helpers -----------------------------------------------------------

// The text cut to `max` characters (not bytes) followed by "...", unchanged
// when it is no longer than that.
std::string truncate(std::string_view text, size_t max);

// The text without the tool-activity objects ({"__tool_event": …}) that
// streamed step text may embed; an object left open drops the rest.
std::string strip_tool_events(std::string_view text);

// The end (one past the closing brace) of the JSON object that opens at
// `start`, braces inside strings ignored; none when the text ends first.
std::optional<size_t> object_end(std::string_view text, size_t start);

// The checklist of a goal's steps, the step at position `current` marked as
// running; empty for a goal without steps.
std::string checklist_text(const Goal& goal, std::optional<size_t> current = std::nullopt);
void render_checklist(const Goal& goal, std::optional<size_t> current = std::nullopt);

// "→ progress: ██░░ N%  (✓done, ✗failed, N pending)"; empty without steps.
std::string progress_line_text(const Goal& goal);
void render_live_progress_line(const Goal& goal);

// A newly created goal with its numbered plan and the /run hint.
std::string goal_plan_text(const Goal& goal);
void print_goal_plan(const Goal& goal);

// The goal's id, or "?" when the server gave none.
std::string id_or_question(const Goal& goal);
// The fixed colour of a status word.
std::string_view status_color(PlanStatus status);
// "[done]", "[fail]", "[review]", … in the status colour.
std::string step_tag(PlanStatus status);
// The dim "▸ …" line that says what a step does (no line end).
std::string action_line(const TaskAction& action);

// --- Planning ------------------------------------------------------------------

// "/plan <text>": the title before the first colon and the description after
// it, both trimmed; without a colon both are the whole text.
std::pair<std::string, std::string> split_plan_text(std::string_view text);

// "/plan": asks for a title and a description, then plans the goal.
void cmd_plan_prompt(CliAgent& agent);
// "/plan <text>".
void cmd_plan(CliAgent& agent, std::string_view text);
// Asks how to plan the goal (server, typed steps, none), creates it and shows it.
void plan_goal(CliAgent& agent, const std::string& title, const std::string& description);
// The browser's "+ New goal".
void cmd_goal_create(CliAgent& agent);

// Steps typed one per line until an empty one; none when a step's question
// was left (Esc, Ctrl-C, not askable): the goal is then abandoned. `ask` puts
// one question (its title) and gives the answer; without it the shared
// prompt does, which takes a Ctrl-C for no answer.
std::optional<std::vector<std::string>> ask_steps(
    const std::function<std::optional<std::string>(std::string title)>& ask = {});

// The browser's creations (also the first-run wizard's): each logged under
// "goal" and printed with the line that says what comes next; a failure is
// one yellow "Could not create goal:" line.
// `steps` none: asked for here (leaving a step's question sends nothing).
void create_goal_by_hand(CliAgent& agent, const std::string& title, const std::string& description,
                         std::optional<std::vector<std::string>> steps = std::nullopt);
void create_goal_without_plan(CliAgent& agent, const std::string& title, const std::string& description);
// A goal the server planned: "Goal created:" and "N steps planned. Run with: /run <id>".
void report_planned(const Goal& goal);
void report_not_created(const VeskError& error);

// --- Running a plan --------------------------------------------------------------

// What one run prints, event by event; it keeps the steps' start times.
class PlanRunView {
public:
    using Clock = std::chrono::steady_clock;

    explicit PlanRunView(std::string goal_id);

    // The text for one event of the run (the final ones are not passed here);
    // logs what the run's log keeps.
    std::string on_event(const api::GoalStepEvent& event, Clock::time_point now = Clock::now());

    // The closing block after the final goal arrived.
    std::string summary_text(const Goal& goal) const;
    // The two lines after a failed run.
    static std::string failure_text(std::string_view error);

    // "plan:" and the first eight characters of the goal id.
    const std::string& tag() const { return tag_; }
    // A line feed when the streamed text left its line open, so what is
    // printed next starts on a line of its own; else nothing.
    std::string end_line() {
        bool open = std::exchange(line_open_, false);
        return open ? "\n" : "";
    }

private:
    std::string lines_for(const api::GoalStepEvent& event, Clock::time_point now);

    std::string goal_id_;
    std::string tag_;
    std::map<uint64_t, Clock::time_point> started_;
    bool line_open_ = false;  // the last text printed did not end its line
};

// The streamed text of a step with its embedded tool-activity objects turned
// into indented call and result rows; a row starts on a line of its own.
// `line_open` says whether the text before left its line open, and is kept
// up to date.
std::string step_chunk_text(std::string_view content, bool& line_open);
std::string step_chunk_text(std::string_view content);
// A successful tool result cut to 120 bytes (at a character boundary) plus "…".
std::string result_preview(std::string_view result);
// The value stored under "goal:last_run" after a run.
Json last_run_value(const Goal& goal);

// "/run <goal_id>": runs the plan on the server and shows it live; the run
// cannot be cancelled from the keyboard.
void cmd_run_plan(CliAgent& agent, std::string_view goal_id);

// --- One goal ------------------------------------------------------------------

// The goal, or none when the server does not know it (404).
std::optional<Goal> find_goal(const CliAgent& agent, std::string_view id);

// The detail view; step results are rendered as markdown `width` columns wide.
std::string goal_detail_text(const Goal& goal, size_t width);
// Loads the goal (the user may cancel) and shows it in full, each step's
// result rendered as markdown.
void cmd_goal_detail(CliAgent& agent, std::string_view id);
// Title and description, each offered for editing; only changed fields are sent.
void cmd_goal_edit(CliAgent& agent, std::string_view id, const Goal& listed);
// Asks first, naming `subject` ("Ship it (goal-12)").
void cmd_goal_delete(CliAgent& agent, std::string_view id, std::string_view subject);
void cmd_goal_approve(CliAgent& agent, std::string_view id);
void cmd_goal_reject(CliAgent& agent, std::string_view id, std::string_view reason);
// "/goals reject <id> <reason>": the usage line when no reason follows the id.
void cmd_goal_reject_line(CliAgent& agent, std::string_view rest);

// --- The browser ---------------------------------------------------------------

// A row of the goal list: "[status] title (done/total)".
std::string goal_row(const Goal& goal);

enum class GoalAction { Run, Approve, Reject, Edit, Delete, Back };
struct ActionMenu {
    std::vector<GoalAction> entries;
    size_t initial = 0;
};
// The actions offered for a goal listed with this status.
ActionMenu action_menu(PlanStatus status);
std::string_view action_label(GoalAction action);

// "/goals".
void cmd_goals(CliAgent& agent);

// --- Plan editing --------------------------------------------------------------

// The 1-based numbers of the steps (other than the one at `pos`) that depend
// on the step at 0-based position `pos`.
std::vector<size_t> dependents(const Plan& steps, size_t pos);
// The plan without the step at `pos`: positions renumbered, later
// dependencies moved down by one.
Plan without_step(const Plan& steps, size_t pos);
// The plan with a new chat step: before step `position` (1-based) when
// 1 ≤ position ≤ n, else at the end; positions renumbered and the other
// steps' dependencies at or after the insertion moved up by one.
Plan with_inserted_step(const Plan& steps, size_t position, const std::string& description);
// The plan with step `pos` described anew (a chat step's message too).
Plan with_edited_step(const Plan& steps, size_t pos, const std::string& description);

// "/plan-edit <goal-id>": every change is saved at once; the menu comes back
// until Done, Cancel or Esc.
void cmd_plan_edit(CliAgent& agent, std::string_view id);

}  // namespace vesk::cli::goals
