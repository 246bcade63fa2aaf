// cli/routes/goals.cpp — goals and plans.
#include "cli/goals.hpp"
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

namespace {

// Leaves asks at its default of No, for commands that put no question before acting.
constexpr IdWord GOAL_ID{ids::GOAL};

}  // namespace

Routes goals() {
    // The blank that ends a form keeps similar words apart: "/goals approve 7" does not begin with
    // "/goal ", so it cannot land in the detail row. "/plan " and "/goals reject " have no usage
    // text and run with an empty argument.
    return {
        {"/goals", Kind::Exact, session_command(cli::goals::cmd_goals)},
        {"/plan", Kind::Exact, session_command(cli::goals::cmd_plan_prompt)},
        {"/plan ", Kind::Arg, session_command(cli::goals::cmd_plan)},
        {"/plan-edit ", Kind::Arg,
         with_id(GOAL_ID, session_command(cli::goals::cmd_plan_edit)),
         "/plan-edit <goal_id>"},
        {"/run ", Kind::Arg, with_id(GOAL_ID, session_command(cli::goals::cmd_run_plan)), "/run <goal_id>"},
        {"/goal ", Kind::Arg, with_id(GOAL_ID, session_command(cli::goals::cmd_goal_detail)), "/goal <goal_id>"},
        {"/goals approve ", Kind::Arg, with_id(GOAL_ID, session_command(cli::goals::cmd_goal_approve)),
         "/goals approve <goal_id>"},
        {"/goals reject ", Kind::Arg, with_id(GOAL_ID, session_command(cli::goals::cmd_goal_reject_line))},
    };
}

}  // namespace vesk::cli::repl::routes
