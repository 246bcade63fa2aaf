// cli/routes/tasks.cpp — scheduled tasks.
#include "cli/routes/routes.hpp"
#include "cli/tasks.hpp"
#include "cli_agent.hpp"

namespace vesk::cli::repl::routes {

namespace {

// A task command on the session's client, then the usual empty line.
Handler on_client(void (*fn)(const api::VeskClient&, std::string_view)) {
    // The client is taken from the session each time the command runs, not when the table is
    // built, so the handler holds no reference to a client of its own.
    return [fn](Shell& s, std::string_view id) {
        fn(s.agent->client(), id);
        return Outcome::Done;
    };
}

// Serves pause and resume, which ask nothing first. Delete does ask, so its row builds its own id
// word with Asks::Yes.
constexpr IdWord TASK_ID{ids::TASK};

}  // namespace

Routes tasks() {
    return {
        {"/tasks", Kind::Exact, session_command(cli::tasks::cmd_tasks)},
        {"/task create ", Kind::Arg, session_command(cli::tasks::cmd_task_create)},
        {"/task pause ", Kind::Arg, with_id(TASK_ID, on_client(cli::tasks::cmd_task_pause)),
         "/task pause <id>"},
        {"/task resume ", Kind::Arg, with_id(TASK_ID, on_client(cli::tasks::cmd_task_resume)),
         "/task resume <id>"},
        // Resolved before the delete asks.
        {"/task delete ", Kind::Arg,
         with_named_id({ids::TASK, ids::Asks::Yes},
                       [](Shell& s, std::string_view id, std::string_view subject) {
                           // Gets both the id, which the command acts on, and subject, which lets
                           // its question name the task.
                           cli::tasks::cmd_task_delete(s.agent->client(), id, subject);
                           return Outcome::Done;
                       }), "/task delete <id>"},
    };
}

}  // namespace vesk::cli::repl::routes
