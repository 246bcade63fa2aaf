// cli/routes/templates.cpp — goal templates.
#include "cli/routes/routes.hpp"
#include "cli/templates.hpp"

namespace vesk::cli::repl::routes {

Routes templates() {
    // Save alone takes a goal id, so it alone goes through with_id. Use, delete and info take a
    // template name and pass it on without an id lookup, and a missing argument prints the row's
    // usage.
    return {
        {"/templates", Kind::Exact, session_command(cli::templates::cmd_templates)},
        {"/template use ", Kind::Arg, session_command(cli::templates::cmd_template_use), "/template use <name>"},
        {"/template save ", Kind::Arg,
         with_id({ids::GOAL}, session_command(cli::templates::cmd_template_save)),
         "/template save <goal_id>"},
        {"/template delete ", Kind::Arg, session_command(cli::templates::cmd_template_delete),
         "/template delete <name>"},
        {"/template info ", Kind::Arg, session_command(cli::templates::cmd_template_info), "/template info <name>"},
    };
}

}  // namespace vesk::cli::repl::routes
