// Planning a goal, one goal's detail and actions, and the goal browser.
#include "cli/goals.hpp"

#include <fmt/format.h>

#include "cli/cancel.hpp"
#include "cli/colored.hpp"
#include "cli/goals_shared.hpp"
#include "cli/ids.hpp"
#include "cli/layout.hpp"
#include "cli/spinner.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "log.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::goals {

namespace {

void error_line(const VeskError& e) { colored::line(red, "Error: " + safe(e.what())); }

// A cancelled prompt and a blank answer both come out as "", so callers have one test for giving
// up.
std::string trimmed(const std::optional<std::string>& answer) {
    return answer ? std::string(text::trim(*answer)) : std::string();
}

// The position in `items` is the answer: 0 plans automatically, 1 asks for steps, 2 leaves the
// goal bare. plan_goal and cmd_goal_create both branch on these numbers, so a change of order here
// must be made there too.
std::optional<size_t> ask_how_to_plan() {
    return ask_choice({.title = "How would you like to plan this goal?",
                       .items = {"Auto-generate a goal plan", "Manually create a goal plan",
                                 "Continue without a goal plan"},
                       .initial = 0});
}

std::string created_line(const Goal& goal) {
    return fmt::format("{}Goal created:{} {} {}(id: {}){}\n", green, reset, safe(goal.title), dim, id_or_question(goal),
                       reset);
}

std::string no_plan_yet_line(std::string_view title) {
    return fmt::format("{}No plan yet. Generate one with: {}/plan {}{}\n", dim, yellow, safe(title), reset);
}

// The browser's way of reporting a creation: logged, then printed with the
// line that says what comes next.
void report_created(const Goal& goal, size_t steps, std::string_view next) {
    vesk_log(log::INFO, "goal",
             fmt::format("created id={} steps={} title={}", goal.id.value_or("?"), steps, debug_quote(goal.title)));
    render::print(created_line(goal) + std::string(next), true);
}

std::string run_hint(std::string_view lead, const Goal& goal) {
    return fmt::format("{}{}{}/run {}{}\n", dim, lead, yellow, id_or_question(goal), reset);
}

}  // namespace

// --- Planning ------------------------------------------------------------------

std::pair<std::string, std::string> split_plan_text(std::string_view text) {
    // Without a colon the same untrimmed text serves as title and description. Only the first
    // colon splits: "Ship: docs: all" gives "Ship" and "docs: all", and a leading colon gives an
    // empty title.
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return {std::string(text), std::string(text)};
    return {std::string(text::trim(text.substr(0, colon))), std::string(text::trim(text.substr(colon + 1)))};
}

// None means that the prompt was cancelled, which drops the steps already typed; an empty vector
// means that the first answer was blank, and callers accept it as a goal without steps. An empty
// `ask` falls back to ask_text.
std::optional<std::vector<std::string>> ask_steps(
    const std::function<std::optional<std::string>(std::string title)>& ask) {
    colored::line(dim, "Enter steps one per line (empty line to finish):");
    std::vector<std::string> steps;
    for (;;) {
        auto title = fmt::format("  Step {}", steps.size() + 1);
        auto answer = ask ? ask(std::move(title)) : ask_text({.title = std::move(title), .allow_empty = true});
        if (!answer) return std::nullopt;
        auto step = trimmed(answer);
        if (step.empty()) return steps;
        steps.push_back(std::move(step));
    }
}

void cmd_plan_prompt(CliAgent& agent) {
    auto title = trimmed(ask_text({.title = "Goal title (required, empty to cancel)", .allow_empty = true}));
    if (title.empty()) {
        colored::line(dim, "Cancelled.");
        return;
    }
    auto description = trimmed(ask_text({.title = "Goal description (required, empty to cancel)", .allow_empty = true}));
    if (description.empty()) {
        colored::line(dim, "No description entered.");
        return;
    }
    // The two answers go on as they are: joined into one text and split again
    // at its first colon, a title with a colon in it would lose its tail.
    plan_goal(agent, title, description);
}

void cmd_plan(CliAgent& agent, std::string_view text) {
    auto [title, description] = split_plan_text(text);
    plan_goal(agent, title, description);
}

// Makes the goal in one of three ways, chosen by index: a cancellable request to the planner,
// steps typed by hand, or no steps at all. A dismissed choice returns without a word, and a
// VeskError that reaches this function is printed, not passed on.
void plan_goal(CliAgent& agent, const std::string& title, const std::string& description) {
    auto how = ask_how_to_plan();
    if (!how) return;
    try {
        if (*how == 0) {
            // A cancel abandons the request; the stop token ends its wait too,
            // so the abandoned worker does not linger for a day. The label is
            // the only progress line, and it is gone before the result.
            std::stop_source abandon;
            // The lambda owns copies of both texts because an abandoned worker can still be
            // running after this function has returned. `agent` is held by pointer only, so it has
            // to outlive that worker.
            auto goal = cancel::run_cancellable("Planning — press Esc, q, or Ctrl+C to cancel",
                                                [a = &agent, title, description, stop = abandon.get_token()] {
                                                    return a->plan(title, description, std::nullopt, stop);
                                                });
            if (!goal) abandon.request_stop();
            if (goal) print_goal_plan(*goal);
        } else if (*how == 1) {
            auto steps = ask_steps();
            if (!steps) return colored::line(dim, "Cancelled.");
            print_goal_plan(agent.create_goal_with_steps(title, description, *steps));
        } else {
            auto goal = agent.create_goal_with_steps(title, description, std::vector<std::string>{});
            render::print(created_line(goal) + no_plan_yet_line(title), true);
        }
    } catch (const VeskError& e) {
        error_line(e);
    }
}

void report_not_created(const VeskError& e) {
    vesk_log(log::ERROR, "goal", fmt::format("create failed: {}", e.what()));
    colored::line(yellow, "Could not create goal: " + safe(e.what()));
}

void create_goal_by_hand(CliAgent& agent, const std::string& title, const std::string& description,
                         std::optional<std::vector<std::string>> steps) {
    // Steps handed in by the caller skip the prompts, even when the list is empty; only an absent
    // list is asked for. If it is still absent afterwards, the prompt was cancelled and no goal is
    // created.
    if (!steps) steps = ask_steps();
    if (!steps) return colored::line(dim, "Cancelled.");
    try {
        auto goal = agent.create_goal_with_steps(title, description, *steps);
        // Counts the steps of the goal that came back, not those typed, so the hint matches what
        // the agent returned.
        auto n = goal.steps.size();
        report_created(goal, n, n ? run_hint(fmt::format("{} steps. Run with: ", n), goal)
                                  : fmt::format("{}No steps added.{}\n", dim, reset));
    } catch (const VeskError& e) {
        report_not_created(e);
    }
}

// The planner is not called: an empty step list is passed. The next line names the title and not
// the id, since /plan takes a text.
void create_goal_without_plan(CliAgent& agent, const std::string& title, const std::string& description) {
    try {
        auto goal = agent.create_goal_with_steps(title, description, std::vector<std::string>{});
        report_created(goal, 0, no_plan_yet_line(title));
    } catch (const VeskError& e) {
        report_not_created(e);
    }
}

void report_planned(const Goal& goal) {
    auto n = goal.steps.size();
    report_created(goal, n, run_hint(fmt::format("{} steps planned. Run with: ", n), goal));
}

void cmd_goal_create(CliAgent& agent) {
    auto title = trimmed(ask_text({.title = "Goal title (empty to cancel)", .allow_empty = true}));
    std::string description;
    if (!title.empty())
        description = trimmed(ask_text({.title = "Goal description (empty to cancel)", .allow_empty = true}));
    // An empty title skips the second prompt and an empty description skips the choice, so `how`
    // has no value on each way out and one "Cancelled." covers them.
    auto how = description.empty() ? std::nullopt : ask_how_to_plan();
    if (!how) {
        colored::line(dim, "Cancelled.");
        return;
    }
    if (*how == 1) return create_goal_by_hand(agent, title, description);
    if (*how == 2) return create_goal_without_plan(agent, title, description);
    try {
        // Esc, q or Ctrl-C abandon the planning (its token stops the request)
        // and leave the shell running.
        auto goal = spinner::with_cancellable_wave_spinner(
            "Planning...", [a = &agent, title, description](spinner::Shared&, std::stop_token stop) {
                return a->plan(title, description, std::nullopt, stop);
            });
        if (!goal) {
            colored::line(dim, "(cancelled)");
            return;
        }
        report_planned(*goal);
    } catch (const VeskError& e) {
        report_not_created(e);
    }
}

// --- One goal ------------------------------------------------------------------

std::optional<Goal> find_goal(const CliAgent& agent, std::string_view id) {
    // Only NotFound becomes an empty result. Other kinds are rethrown as they were, so the caller
    // can tell a goal that does not exist from a request that failed.
    try {
        return agent.get_goal(id);
    } catch (const VeskError& e) {
        if (e.kind() == VeskError::Kind::NotFound) return std::nullopt;
        throw;
    }
}

// `width` is used only for the Markdown of the step results; title, descriptions and summary are
// not wrapped here. A step's error and result are shown independently, so it can have both, one or
// neither.
std::string goal_detail_text(const Goal& goal, size_t width) {
    std::string out = fmt::format("{}{}{}  {}[{}]{}\n{}{}{}\n\n", bold, safe(goal.title), reset,
                                  status_color(goal.status), to_string(goal.status), reset, dim,
                                  safe(goal.description), reset);
    if (goal.steps.empty()) out += "  No steps yet.\n";
    for (const auto& step : goal.steps) {
        out += fmt::format("  {} {}. {}\n{}\n", step_tag(step.status), step.index + 1, safe(step.description),
                           action_line(step.action));
        if (step.error) out += fmt::format("       {}{}{}\n", red, safe(*step.error), reset);
        if (!step.result) continue;
        auto result = strip_tool_events(*step.result);
        // `shown` is a view into `result`, which therefore needs a name of its own. Tool events go
        // first and the trim second, so a result of nothing but events adds no line.
        auto shown = text::trim(result);
        if (shown.empty()) continue;
        out += "       ";
        out += render::render_markdown_to_string(render::brand_skin(), render::sanitize_for_terminal(shown), width);
    }
    if (goal.summary) out += fmt::format("\n{}Summary:{} {}\n", bold, reset, safe(*goal.summary));
    return out;
}

void cmd_goal_detail(CliAgent& agent, std::string_view id) {
    // Two layers of optional keep two outcomes apart: the outer one is empty when the user
    // cancelled the load, the inner one when the goal does not exist. The worker gets its own copy
    // of `id`, since the caller's view may be gone if the load is abandoned.
    std::optional<std::optional<Goal>> loaded;
    try {
        loaded = cancel::run_cancellable("Loading goal — press Esc, q, or Ctrl+C to cancel",
                                         [a = &agent, id = std::string(id)] { return find_goal(*a, id); });
    } catch (const VeskError& e) {
        error_line(e);
        return;
    }
    if (!loaded) return;  // "(cancelled)" is already on the screen
    if (!*loaded) {
        render::print(fmt::format("Goal '{}' not found.\n", safe(id)), true);
        return;
    }
    // The seven columns are the indent that goal_detail_text puts before a result. A 120-column
    // terminal is capped to 100 and gives 93; at 7 or fewer the width becomes 0, since the
    // unsigned subtraction could wrap round to a huge number.
    size_t width = std::min<size_t>(layout::term_width(), 100);
    render::print(goal_detail_text(**loaded, width > 7 ? width - 7 : 0), true);
}

// `listed` supplies both the starting texts and the comparison, so an unchanged field is passed as
// none. The new values are views into `title` and `description`, which must live until update_goal
// returns. Cancelling the second prompt drops a title already edited.
void cmd_goal_edit(CliAgent& agent, std::string_view id, const Goal& listed) {
    auto title = ask_text({.title = "Title", .allow_empty = false, .initial_text = listed.title});
    if (!title) return;
    auto description = ask_text({.title = "Description", .allow_empty = false, .initial_text = listed.description});
    if (!description) return;
    std::optional<std::string_view> new_title, new_description;
    if (*title != listed.title) new_title = *title;
    if (*description != listed.description) new_description = *description;
    if (!new_title && !new_description) {
        colored::line(dim, "No changes made.");
        return;
    }
    try {
        agent.update_goal(id, new_title, new_description);
        colored::line(green, "Goal updated.");
    } catch (const VeskError& e) {
        error_line(e);
    }
}

void cmd_goal_delete(CliAgent& agent, std::string_view id, std::string_view subject) {
    if (!ask_yes(fmt::format("Delete goal {}? This cannot be undone.", subject))) {
        colored::line(dim, "Cancelled.");
        return;
    }
    try {
        agent.delete_goal(id);
        colored::line(green, "Goal deleted.");
    } catch (const VeskError& e) {
        error_line(e);
    }
}

// The goal's status is not looked at here; in the browser it is action_menu that limits approval
// to PendingReview.
void cmd_goal_approve(CliAgent& agent, std::string_view id) {
    try {
        agent.client().approve_goal(id);
        colored::line(green, "Goal approved and marked completed.");
    } catch (const VeskError& e) {
        error_line(e);
    }
}

void cmd_goal_reject(CliAgent& agent, std::string_view id, std::string_view reason) {
    try {
        agent.client().reject_goal(id, reason);
        // Red marks the verdict, not a failure: this line is printed once the request has gone
        // through.
        colored::line(red, "Goal rejected: " + safe(reason));
    } catch (const VeskError& e) {
        error_line(e);
    }
}

// The first blank ends the id and the rest, trimmed, is the reason: "g1  too vague" gives "g1" and
// "too vague". `rest` must not begin with a blank, or the id comes out empty.
void cmd_goal_reject_line(CliAgent& agent, std::string_view rest) {
    auto space = rest.find(' ');
    if (space == std::string_view::npos) {
        render::print("Usage: /goals reject <id> <reason>\n", true);
        return;
    }
    cmd_goal_reject(agent, rest.substr(0, space), text::trim(rest.substr(space + 1)));
}

// --- The browser ---------------------------------------------------------------

std::string goal_row(const Goal& goal) {
    return fmt::format("{}[{}]{} {} {}({}/{}){}", status_color(goal.status), to_string(goal.status), reset,
                       safe(goal.title), dim, goal.completed_count(), goal.steps.size(), reset);
}

// `initial` is an index into `entries` and has to move with them. In the default case 2 is Back,
// so accepting the preselected entry changes nothing; in the others 0 is Run or Approve.
ActionMenu action_menu(PlanStatus status) {
    using enum GoalAction;
    switch (status) {
        case PlanStatus::Pending:
        case PlanStatus::Failed: return {{Run, Edit, Delete, Back}, 0};
        case PlanStatus::PendingReview: return {{Approve, Reject, Run, Edit, Delete, Back}, 0};
        default: return {{Edit, Delete, Back}, 2};
    }
}

std::string_view action_label(GoalAction action) {
    switch (action) {
        case GoalAction::Run: return "Run";
        case GoalAction::Approve: return "Approve";
        case GoalAction::Reject: return "Reject";
        case GoalAction::Edit: return "Edit";
        case GoalAction::Delete: return "Delete";
        case GoalAction::Back: return "Back";
    }
    // Reached only by a value outside the enumerators, since the switch covers each of them and
    // has no default.
    return "Back";
}

// Loads the list, lets the user pick a goal, prints its detail and then runs one action on it. It
// goes round once: no branch here returns to the list.
void cmd_goals(CliAgent& agent) {
    std::optional<std::vector<Goal>> listed;
    try {
        listed = cancel::run_cancellable("Loading goals — press Esc, q, or Ctrl+C to cancel",
                                         [a = &agent] { return a->list_goals(); });
    } catch (const VeskError& e) {
        error_line(e);
        return;
    }
    if (!listed) return;  // "(cancelled)" is already on the screen
    const auto& goals = *listed;
    // The extra first row shifts the goals by one: row 3 is goals[2]. The cursor starts on the
    // first goal when there is one.
    std::vector<std::string> items{"+ New goal"};
    for (const auto& g : goals) items.push_back(goal_row(g));
    auto picked = ask_choice({.title = fmt::format("Goals ({})", goals.size()),
                              .items = std::move(items),
                              .initial = goals.empty() ? 0 : 1,
                              .page_length = 18});
    if (!picked) return;
    if (*picked == 0) return cmd_goal_create(agent);

    const Goal& goal = goals[*picked - 1];
    auto id = goal.id.value_or("?");
    // The detail is loaded afresh, but the menu goes by the status in the list. A cancelled or
    // failed load does not end the browser: the menu still follows.
    cmd_goal_detail(agent, id);
    auto menu = action_menu(goal.status);
    std::vector<std::string> labels;
    for (auto a : menu.entries) labels.emplace_back(action_label(a));
    auto chosen = ask_choice({.title = "Action", .items = std::move(labels), .initial = menu.initial});
    if (!chosen) return;
    switch (menu.entries[*chosen]) {
        case GoalAction::Run: return cmd_run_plan(agent, id);
        case GoalAction::Approve: return cmd_goal_approve(agent, id);
        case GoalAction::Reject: {
            auto reason = ask_text({.title = "Rejection reason (required)", .allow_empty = false});
            if (reason) cmd_goal_reject(agent, id, *reason);
            return;
        }
        case GoalAction::Edit: return cmd_goal_edit(agent, id, goal);
        case GoalAction::Delete: return cmd_goal_delete(agent, id, ids::Found{id, goal.title, true}.shown());
        case GoalAction::Back: return;
    }
}

}  // namespace vesk::cli::goals
