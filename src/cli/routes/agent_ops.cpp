// cli/routes/agent_ops.cpp — agent operations run through the server's tools:
// the operations of one agent, statistics, audit, customer sessions,
// schedules, triggers, webhooks, evaluations, lessons, strengths and
// agent-to-agent calls. Only the singular "/agent" takes an operation.
#include "cli/agent_ops.hpp"
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

namespace {

namespace ops = cli::agent_ops;

// A row that runs one server-tool command with the row's argument.
Handler tool(const ops::Command& command) {
    // The lambda holds a reference to the command, not a copy, and it runs long after this
    // function has returned. Pass only command objects that outlive the route table, such as the
    // named ones in ops. A temporary would also bind to the parameter and leave the handler with a
    // dangling reference.
    return [&command](Shell& s, std::string_view arg) {
        // The shell must hold an agent, since the pointer is dereferenced unchecked. Any result of
        // the run is ignored, so the outcome is Done unless an exception leaves the handler.
        ops::run(*s.agent, command, arg);
        return Outcome::Done;
    };
}

// The same with a fixed argument (the exact forms of a command that also
// takes one).
Handler tool_with(const ops::Command& command, std::string_view arg) {
    // The command is held by reference as in tool(), and the view is copied as pointer and length
    // without its text. The rows pass the literal "", which lives as long as the program; a view
    // of a local string would dangle. The handler's own argument is unnamed because it is dropped:
    // "/stats" runs with "", while the "/stats " row hands on what was typed.
    return [&command, arg](Shell& s, std::string_view) {
        ops::run(*s.agent, command, arg);
        return Outcome::Done;
    };
}

// The prefix forms end in "--"; the flag text starts there.
Outcome list_tagged(Shell& s, std::string_view after_dashes) {
    // The matched prefix has already consumed the dashes, so they are put back: "/agent list
    // --flag 5" arrives as "flag 5" and is run as "--flag 5". The joined string is a temporary
    // that lasts until the end of this statement, so no view of it may be kept after the call.
    ops::run(*s.agent, ops::agent_list, "--" + std::string(after_dashes));
    return Outcome::Done;
}

// The table uses this for its delete commands, which get the agent as mutable. They return
// nothing, so a command has to report its own failure or throw.
Handler asking(void (*command)(CliAgent&, std::string_view)) {
    // Copying the function pointer is enough here; unlike the reference in tool(), it has no
    // lifetime to watch.
    return [command](Shell& s, std::string_view arg) {
        command(*s.agent, arg);
        return Outcome::Done;
    };
}

// A command that reads the session's settings and prints through the shell.
Handler viewing(void (*command)(const CliAgent&, std::string_view, const ops::Out&)) {
    // The const applies to the agent object alone. Commands that act beyond it, such as publishing
    // an agent or registering a webhook receiver, are also routed through here.
    return [command](Shell& s, std::string_view arg) {
        // The output function is a parameter of the command, so the command itself is not tied to
        // the shell's printing.
        command(*s.agent, arg, ops::print_out);
        return Outcome::Done;
    };
}

// The id is resolved before the question how to delete.
Handler asking_about_agent(void (*command)(CliAgent&, std::string_view)) {
    // Two handlers are nested: with_id gets the typed argument first and wraps the one made by
    // asking(). The public-url and customer-token rows wrap viewing() the same way but leave out
    // the Asks value.
    return with_id({ids::AGENT, ids::Asks::Yes}, asking(command));
}

}  // namespace

// Each spelling needs its own row, so a change to one command may touch several: "/trigger",
// "/trigger list", "/triggers" and "/triggers list" all run triggers_list. A bare "/sessions",
// "/schedule", "/lessons" or "/strengths" prints its usage, whereas a bare "/stats" or "/audit"
// runs with an empty argument.
Routes agent_ops() {
    // Keep longer forms above the shorter ones they overlap. "/agent trace tree 42" also starts
    // with "/agent trace ", which would take "tree 42" as its argument; likewise "/lessons
    // dismiss" without arguments fits "/lessons " with "dismiss" in place of an agent id. The
    // space ending each Arg pattern separates the command from its argument, so "/statsx" does not
    // begin with "/stats ".
    return {
        {"/agent list", Kind::Exact, tool_with(ops::agent_list, "")},
        {"/agents list", Kind::Exact, tool_with(ops::agent_list, "")},
        {"/agent list --", Kind::Prefix, list_tagged},
        {"/agents list --", Kind::Prefix, list_tagged},
        {"/agent show ", Kind::Arg, tool(ops::agent_show)},
        {"/agent usage ", Kind::Arg, tool(ops::agent_usage)},
        {"/agent trace tree ", Kind::Arg, tool(ops::agent_trace_tree)},
        {"/agent trace ", Kind::Arg, tool(ops::agent_trace)},
        {"/agent set-limits ", Kind::Arg, tool(ops::agent_set_limits)},
        {"/agent set-capabilities ", Kind::Arg, tool(ops::agent_set_capabilities)},
        {"/agent pause ", Kind::Arg, tool(ops::agent_pause)},
        {"/agent resume ", Kind::Arg, tool(ops::agent_resume)},
        {"/agent rename ", Kind::Arg, tool(ops::agent_rename)},
        {"/agent update ", Kind::Arg, tool(ops::agent_update)},
        {"/agent delete ", Kind::Arg, asking_about_agent(ops::cmd_agent_delete)},
        {"/agent publish ", Kind::Arg, viewing(ops::cmd_agent_publish)},
        {"/agent unpublish ", Kind::Arg, tool(ops::agent_unpublish)},
        {"/agent public-url ", Kind::Arg, with_id({ids::AGENT}, viewing(ops::cmd_agent_public_url))},
        {"/agent customer-token ", Kind::Arg, with_id({ids::AGENT}, viewing(ops::cmd_customer_token))},
        {"/stats", Kind::Exact, tool_with(ops::deployment_stats, "")},
        {"/deployment-stats", Kind::Exact, tool_with(ops::deployment_stats, "")},
        {"/stats ", Kind::Arg, tool(ops::deployment_stats)},
        {"/deployment-stats ", Kind::Arg, tool(ops::deployment_stats)},
        {"/audit", Kind::Exact, tool_with(ops::audit_log, "")},
        {"/audit ", Kind::Arg, tool(ops::audit_log)},
        {"/sessions", Kind::Exact,
         print_lines({"Usage:", "  /sessions list <agent-id> [--limit N] [--since-hours N]",
                      "  /sessions messages <agent-id> <customer-id> [--limit N]"})},
        {"/sessions list ", Kind::Arg, tool(ops::sessions_list)},
        {"/sessions messages ", Kind::Arg, tool(ops::sessions_messages)},
        {"/schedule", Kind::Exact,
         print_lines({"Usage:", "  /schedule list",
                      "  /schedule create <name> --cron \"...\" --function <label> [--description D] [--timezone TZ] "
                      "[--params-json '{\"days\":30}']",
                      "  /schedule update <id> [--cron ...] [--function L] [--enabled on|off] ...",
                      "  /schedule pause <id>", "  /schedule resume <id>", "  /schedule delete <id>"})},
        {"/schedule list", Kind::Exact, tool(ops::schedules_list)},
        {"/schedules", Kind::Exact, tool(ops::schedules_list)},
        {"/schedule create ", Kind::Arg, tool(ops::schedule_create)},
        {"/schedule update ", Kind::Arg, tool(ops::schedule_update)},
        {"/schedule pause ", Kind::Arg, tool(ops::schedule_pause)},
        {"/schedule resume ", Kind::Arg, tool(ops::schedule_resume)},
        {"/schedule delete ", Kind::Arg, asking(ops::cmd_schedule_delete)},
        {"/trigger", Kind::Exact, tool(ops::triggers_list)},
        {"/trigger list", Kind::Exact, tool(ops::triggers_list)},
        {"/triggers", Kind::Exact, tool(ops::triggers_list)},
        {"/triggers list", Kind::Exact, tool(ops::triggers_list)},
        {"/trigger create ", Kind::Arg, tool(ops::trigger_create)},
        {"/trigger update ", Kind::Arg, tool(ops::trigger_update)},
        {"/trigger delete ", Kind::Arg, asking(ops::cmd_trigger_delete)},
        {"/webhook", Kind::Exact, tool(ops::webhooks_list)},
        {"/webhook list", Kind::Exact, tool(ops::webhooks_list)},
        {"/webhooks", Kind::Exact, tool(ops::webhooks_list)},
        {"/webhooks list", Kind::Exact, tool(ops::webhooks_list)},
        {"/webhook receiver", Kind::Exact, tool(ops::webhook_receivers_list)},
        {"/webhook receiver list", Kind::Exact, tool(ops::webhook_receivers_list)},
        {"/webhook receiver register ", Kind::Arg, viewing(ops::cmd_webhook_receiver_register)},
        {"/webhook receiver delete ", Kind::Arg, asking(ops::cmd_webhook_receiver_delete)},
        {"/webhook register ", Kind::Arg, tool(ops::webhook_register)},
        {"/webhook update ", Kind::Arg, tool(ops::webhook_update)},
        {"/webhook test ", Kind::Arg, tool(ops::webhook_test)},
        {"/webhook delete ", Kind::Arg, asking(ops::cmd_webhook_delete)},
        {"/eval", Kind::Exact, tool(ops::evals_list)},
        {"/eval list", Kind::Exact, tool(ops::evals_list)},
        {"/evals", Kind::Exact, tool(ops::evals_list)},
        {"/evals list", Kind::Exact, tool(ops::evals_list)},
        {"/evals runs", Kind::Exact, tool_with(ops::evals_runs, "")},
        {"/evals runs ", Kind::Arg, tool(ops::evals_runs)},
        {"/eval create ", Kind::Arg, tool(ops::eval_create)},
        {"/eval run ", Kind::Arg, tool(ops::eval_run)},
        {"/eval delete ", Kind::Arg, asking(ops::cmd_eval_delete)},
        {"/lessons", Kind::Exact, print_lines({"Usage: /lessons <agent-id> [--include-dismissed] [--limit N]"})},
        {"/lessons dismiss", Kind::Exact, print_lines({"Usage: /lessons dismiss <eval-id> <case-index>"})},
        {"/lessons dismiss ", Kind::Arg, tool(ops::lesson_dismiss)},
        {"/lessons ", Kind::Arg, tool(ops::lessons_list)},
        {"/strengths", Kind::Exact, print_lines({"Usage: /strengths <agent-id> [--validated-only] [--limit N]"})},
        {"/strengths ", Kind::Arg, tool(ops::strengths_list)},
        {"/call-agent ", Kind::Arg, tool(ops::call_agent), "/call-agent <agent-id> <prompt...>"},
        {"/export-session ", Kind::Arg, tool(ops::export_session)},
    };
}

}  // namespace vesk::cli::repl::routes
