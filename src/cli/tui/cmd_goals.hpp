// cli/tui/cmd_goals.hpp — the full-screen view's goal, scheduled-task and
// template commands: approve, reject, create, retitle, replace the plan of
// and delete a goal; run its plan on the server while the steps stream in as
// system lines; pause, resume and delete a task; delete a template, and turn
// a template into a goal through a form of its variables.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/tui/commands.hpp"

namespace vesk::api {
struct GoalStepEvent;
}

namespace vesk::cli::tui::commands {

// The kinds of this family the view runs, their lists included.
bool is_goal_command(CommandKind kind);
// Runs it; false for any other kind.
bool run_goal_command(Command& c, Agent& agent, UiSender& tx);

// Runs the goal's plan, one system line per step, tool call and result.
void run_goal_plan(const std::string& goal_id, Agent& agent, UiSender& tx);

// What a plan run shows of its events. `line` gives the text to post for
// one event (none for most chunks); the run's text between a step's start
// and its end is gathered here and shown once the step ends.
class PlanRunLines {
public:
    std::vector<std::string> lines(const api::GoalStepEvent& event);

private:
    std::string progress_;
};

// The form that fills a template's variables; the template (its JSON form)
// rides along as the form's context, for the form's submission to fill the
// placeholders of its title, description and tasks.
FormWizard template_instantiate_form(const Json& tmpl);
// The templates list's "use": the form of the template named `name`.
void open_template_form(Agent& agent, UiSender& tx, const std::string& name);

}  // namespace vesk::cli::tui::commands
