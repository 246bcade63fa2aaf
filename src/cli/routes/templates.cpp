// cli/routes/templates.cpp — goal templates.
#include "cli/routes/routes.hpp"
#include "cli/templates.hpp"

namespace vesk::cli::repl::routes {

namespace {

// A template command: the session and the argument, then the usual empty line.
Handler template_command(void (*fn)(CliAgent&, std::string_view)) {
    return [fn](Shell& s, std::string_view arg) {
        fn(*s.agent, arg);
        return Outcome::Done;
    };
}

}  // namespace

Routes templates() {
    return {
        {"/templates", Kind::Exact, [](Shell& s, std::string_view) {
             cli::templates::cmd_templates(*s.agent);
             return Outcome::Done;
         }},
        {"/template use ", Kind::Arg, template_command(cli::templates::cmd_template_use)},
        {"/template save ", Kind::Arg, template_command(cli::templates::cmd_template_save)},
        {"/template delete ", Kind::Arg, template_command(cli::templates::cmd_template_delete)},
        {"/template info ", Kind::Arg, template_command(cli::templates::cmd_template_info)},
    };
}

}  // namespace vesk::cli::repl::routes
