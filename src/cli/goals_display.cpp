// The plan display helpers: checklist, progress line, the created-goal view,
// step tags and action lines, and the cleaning of streamed step text.
#include <algorithm>

#include <fmt/format.h>

#include "cli/colored.hpp"
#include "cli/display.hpp"
#include "cli/goals.hpp"
#include "cli/goals_shared.hpp"
#include "colors.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::goals {

namespace {


// Counts the steps whose status equals the given one exactly. The comparison yields a bool that
// adds 1 or 0, and a goal without steps gives 0.
size_t count_status(const Goal& goal, PlanStatus status) {
    size_t n = 0;
    for (const auto& s : goal.steps) n += s.status == status;
    return n;
}

}  // namespace

// Counts characters so that a cut cannot split a multi-byte one. The dots come on top of the
// limit: with max 4, "goal" stays as it is and "goals" becomes "goal...", so a result can be max +
// 3 characters long.
std::string truncate(std::string_view text, size_t max) {
    if (text::char_count(text) <= max) return std::string(text);
    return std::string(text::prefix_chars(text, max)) + "...";
}

// Tracks brace depth from `start`, which must be the position of the opening brace. For {"a":"}"}
// the brace at offset 6 lies inside a string and is skipped, the one at offset 8 brings the depth
// back to 0, and the result is 9. Scanning by byte works for UTF-8, since no byte of a multi-byte
// character equals a quote, brace or backslash.
std::optional<size_t> object_end(std::string_view text, size_t start) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return i + 1;
        }
    }
    return std::nullopt;
}

// Copies the text between objects and drops each object whole, so text before and after an object
// ends up joined without a separator.
std::string strip_tool_events(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string_view rest = text;
    for (;;) {
        auto at = rest.find(TOOL_EVENT_MARKER);
        if (at == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        out.append(rest.substr(0, at));
        // The depth count starts at the match itself, so the marker has to begin with the object's
        // opening brace. The end found lies beyond `at`, so each round shortens `rest` and the
        // loop terminates.
        auto end = object_end(rest, at);
        if (!end) return out;
        rest.remove_prefix(*end);
    }
}

std::string id_or_question(const Goal& goal) { return goal.id ? safe(*goal.id) : std::string("?"); }

std::string_view status_color(PlanStatus status) {
    switch (status) {
        case PlanStatus::Pending: return dim;
        case PlanStatus::InProgress: return yellow;
        case PlanStatus::PendingReview: return cyan;
        case PlanStatus::Approved:
        case PlanStatus::Completed: return green;
        case PlanStatus::Rejected:
        case PlanStatus::Failed: return red;
    }
    // Reached only by a value that no case names. step_tag has the same fallback, so such a status
    // shows as a dim "[pending]".
    return dim;
}

std::string step_tag(PlanStatus status) {
    // The lambda returns string literals, which live for the whole program, so the view stays
    // valid after the call.
    std::string_view word = [&] {
        switch (status) {
            case PlanStatus::Pending: return "pending";
            case PlanStatus::InProgress: return "running";
            case PlanStatus::PendingReview: return "review";
            case PlanStatus::Approved: return "approved";
            case PlanStatus::Rejected: return "rejected";
            case PlanStatus::Completed: return "done";
            case PlanStatus::Failed: return "fail";
        }
        return "pending";
    }();
    return fmt::format("{}[{}]{}", status_color(status), word, reset);
}

// Tests the alternatives in turn. The text is cut first and cleaned afterwards, so the limit of 60
// counts the raw characters, control characters included.
std::string action_line(const TaskAction& action) {
    if (const auto* tool = std::get_if<TaskAction::Tool>(&action.value))
        return fmt::format("       {}▸ {}  {}{}", dim, safe(tool->tool),
                           safe(display::tool_call_summary(tool->tool, tool->params)), reset);
    if (const auto* chat = std::get_if<TaskAction::Chat>(&action.value))
        return fmt::format("       {}▸ chat  {}…{}", dim, safe(truncate(chat->message, 60)), reset);
    // Shell is what remains after the two tests above; std::get would throw
    // std::bad_variant_access for any other alternative, so a new kind of action needs its own
    // branch before this line.
    const auto& shell = std::get<TaskAction::Shell>(action.value);
    return fmt::format("       {}▸ $  {}{}", dim, safe(truncate(shell.command, 60)), reset);
}

std::string checklist_text(const Goal& goal, std::optional<size_t> current) {
    if (goal.steps.empty()) return {};
    size_t total = goal.steps.size();
    size_t done = count_status(goal, PlanStatus::Completed);
    size_t failed = count_status(goal, PlanStatus::Failed);
    // Everything neither completed nor failed counts as pending here, including steps that are
    // running, in review, approved or rejected. The subtraction cannot wrap, because a step has
    // one status.
    size_t pending = total - done - failed;
    std::string out = fmt::format("{}Plan:{} {} {}({}/{} done{}{}){}\n", bold, reset, safe(truncate(goal.title, 80)), dim,
                                  done, total, failed ? fmt::format(", {} failed", failed) : "",
                                  pending ? fmt::format(", {} pending", pending) : "", reset);
    for (size_t p = 0; p < total; ++p) {
        const auto& step = goal.steps[p];
        // The default look, an empty dim box, also serves steps in review, approved or rejected. A
        // stored Completed or Failed is tested before `current`, so a finished step keeps its mark
        // even when it is the current one. An empty `current` equals no position.
        std::string_view color = dim, glyph = "☐";
        if (step.status == PlanStatus::Completed) color = green, glyph = "☑";
        else if (step.status == PlanStatus::Failed) color = red, glyph = "☒";
        else if (step.status == PlanStatus::InProgress || current == p) color = colors::amber(), glyph = "▶";
        out += fmt::format("  {}{}{} {}{}.{} {}\n", color, glyph, reset, dim, p + 1, reset,
                           safe(truncate(step.description, 100)));
    }
    out += "\n";
    return out;
}

void render_checklist(const Goal& goal, std::optional<size_t> current) {
    render::print(checklist_text(goal, current), true);
}

// Failed steps count as progress as well, because the bar measures how much of the plan is over
// and not how much succeeded.
std::string progress_line_text(const Goal& goal) {
    if (goal.steps.empty()) return {};
    size_t total = goal.steps.size();
    size_t done = count_status(goal, PlanStatus::Completed);
    size_t failed = count_status(goal, PlanStatus::Failed);
    size_t finished = done + failed;
    size_t pending = total - finished;
    auto percent = static_cast<unsigned>(static_cast<double>(finished) / static_cast<double>(total) * 100.0);
    // Rounds up to whole cells, so a single finished step lights at least one of the 20. With 1 of
    // 3 finished, (20 + 2) / 3 gives 7 cells beside 33%. The early return for an empty goal keeps
    // both divisions from having a zero total.
    size_t filled = std::min<size_t>((finished * 20 + total - 1) / total, 20);
    std::string bar = text::repeat("█", filled) + text::repeat("░", 20 - filled);
    std::string failed_part = failed ? fmt::format(", {}✗{}{}{}", red, failed, reset, dim) : "";
    // The line is dim as a whole, but each coloured count ends in a reset, so dim is switched on
    // again after it.
    return fmt::format("  {}→ progress: {} {}%  ({}✓{}{}{}{}, {} pending){}\n", dim, bar, percent, green, done, reset,
                       dim, failed_part, pending, reset);
}

void render_live_progress_line(const Goal& goal) { render::print(progress_line_text(goal), true); }

std::string goal_plan_text(const Goal& goal) {
    // The id is cleaned here once and used both in the heading and in the /run hint. A goal
    // without steps returns before the hint.
    auto id = id_or_question(goal);
    std::string out = fmt::format("{}Goal created:{} {} {}(id: {}){}\n\n", green, reset, safe(goal.title), dim, id, reset);
    if (goal.steps.empty()) return out + fmt::format("{}No steps.{}\n", dim, reset);
    out += fmt::format("{}Plan ({} steps):{}\n\n", bold, goal.steps.size(), reset);
    for (const auto& step : goal.steps) {
        // Built from raw tool names and commands; the finished label is cleaned in one go when the
        // row is formatted.
        std::string action;
        if (const auto* tool = std::get_if<TaskAction::Tool>(&step.action.value)) action = "tool:" + tool->tool;
        else if (std::holds_alternative<TaskAction::Chat>(step.action.value)) action = "chat";
        else action = "shell:" + truncate(std::get<TaskAction::Shell>(step.action.value).command, 30);
        // The number comes from the step's own 0-based index, not from the loop, so it is right
        // only while index and position agree.
        out += fmt::format("  {}. {} {}({}){}\n", step.index + 1, safe(step.description), dim, safe(action), reset);
    }
    out += fmt::format("\nRun with: {}/run {}{}\n", yellow, id, reset);
    return out;
}

void print_goal_plan(const Goal& goal) { render::print(goal_plan_text(goal), true); }

}  // namespace vesk::cli::goals
