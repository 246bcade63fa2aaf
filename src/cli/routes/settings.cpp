// cli/routes/settings.cpp — status, turn inspection, configuration, model and
// provider pickers, the log viewer and the tool list.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes settings_ungated() {
    return {
        {"/s", Kind::Exact, nullptr},
        {"/status", Kind::Exact, nullptr},
        {"/expand", Kind::Exact, nullptr},
        {"/expand ", Kind::Prefix, nullptr},
        {"/last", Kind::Exact, nullptr},
    };
}

Routes settings() {
    return {
        {"/c", Kind::Exact, nullptr},
        {"/config", Kind::Exact, nullptr},
        {"/model", Kind::Exact, nullptr},
        {"/models", Kind::Exact, nullptr},
        {"/model ", Kind::Arg, nullptr},
        {"/provider", Kind::Exact, nullptr},
        {"/providers", Kind::Exact, nullptr},
        {"/provider ", Kind::Arg, nullptr},
        {"/log", Kind::Exact, nullptr},
        {"/log ", Kind::Arg, nullptr},
        {"/tools", Kind::Exact, nullptr},
    };
}

}  // namespace vesk::cli::repl::routes
