// cli/routes/settings.cpp — status, turn inspection, configuration, model and
// provider pickers, the log viewer and the tool list.
#include "cli/inspect.hpp"
#include "cli/log_view.hpp"
#include "cli/routes/routes.hpp"
#include "cli/settings.hpp"

namespace vesk::cli::repl::routes {

Routes settings_ungated() {
    auto status = session_command(cli::settings::cmd_status);
    // Works on the inspection module alone and leaves the shell unused. The bare "/expand" calls
    // it with an empty argument.
    auto expand = [](Shell&, std::string_view arg) {
        inspect::cmd_expand(arg);
        return Outcome::DoneTight;
    };
    // These rows need no connection, so a handler added here must not rely on a deployment being
    // there.
    return {
        {"/s", Kind::Exact, status},
        {"/status", Kind::Exact, status},
        {"/expand", Kind::Exact, expand},
        {"/expand ", Kind::Prefix, expand},
        {"/last", Kind::Exact,
         [](Shell&, std::string_view) {
             inspect::cmd_last();
             return Outcome::DoneTight;
         }},
    };
}

Routes settings() {
    auto config = [](Shell& s, std::string_view) {
        // Without parts an empty std::function is passed, which keeps the null pointer from being
        // read. The command must therefore test the browser before it calls it.
        cli::settings::cmd_config(*s.agent, s.parts ? s.parts->agent_browser : std::function<void(CliAgent&)>{});
        return Outcome::Done;
    };
    auto models = session_command(cli::settings::cmd_models_interactive);
    auto providers = session_command(cli::settings::cmd_providers_interactive);
    auto log = [](Shell&, std::string_view arg) {
        log_view::cmd_log(arg);
        return Outcome::Done;
    };
    // The bare "/model" and "/provider" open a picker, while the forms with a blank set the typed
    // name directly. "/log" and "/log " share one handler, which gets an empty argument from the
    // bare form.
    return {
        {"/c", Kind::Exact, config},
        {"/config", Kind::Exact, config},
        {"/model", Kind::Exact, models},
        {"/models", Kind::Exact, models},
        {"/model ", Kind::Arg, session_command(cli::settings::cmd_set_model)},
        {"/provider", Kind::Exact, providers},
        {"/providers", Kind::Exact, providers},
        {"/provider ", Kind::Arg, session_command(cli::settings::cmd_set_provider)},
        {"/log", Kind::Exact, log},
        {"/log ", Kind::Arg, log},
        {"/tools", Kind::Exact, session_command(cli::settings::cmd_tools)},
    };
}

}  // namespace vesk::cli::repl::routes
