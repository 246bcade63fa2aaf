// cli/routes/goals.cpp — goals and plans.
#include "cli/goals.hpp"
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

namespace {

// A goal command: the session and the argument, then the usual empty line.
Handler goal_command(void (*fn)(CliAgent&, std::string_view)) {
    return [fn](Shell& s, std::string_view arg) {
        fn(*s.agent, arg);
        return Outcome::Done;
    };
}

Handler goal_command(void (*fn)(CliAgent&)) {
    return [fn](Shell& s, std::string_view) {
        fn(*s.agent);
        return Outcome::Done;
    };
}

}  // namespace

Routes goals() {
    return {
        {"/goals", Kind::Exact, goal_command(cli::goals::cmd_goals)},
        {"/plan", Kind::Exact, goal_command(cli::goals::cmd_plan_prompt)},
        {"/plan ", Kind::Arg, goal_command(cli::goals::cmd_plan)},
        {"/plan-edit ", Kind::Arg, goal_command(cli::goals::cmd_plan_edit)},
        {"/run ", Kind::Arg, goal_command(cli::goals::cmd_run_plan)},
        {"/goal ", Kind::Arg, goal_command(cli::goals::cmd_goal_detail)},
        {"/goals approve ", Kind::Arg, goal_command(cli::goals::cmd_goal_approve)},
        {"/goals reject ", Kind::Arg, goal_command(cli::goals::cmd_goal_reject_line)},
    };
}

}  // namespace vesk::cli::repl::routes
