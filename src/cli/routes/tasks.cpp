// cli/routes/tasks.cpp — scheduled tasks.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes tasks() {
    return {
        {"/tasks", Kind::Exact, nullptr},
        {"/task create ", Kind::Arg, nullptr},
        {"/task pause ", Kind::Arg, nullptr},
        {"/task resume ", Kind::Arg, nullptr},
        {"/task delete ", Kind::Arg, nullptr},
    };
}

}  // namespace vesk::cli::repl::routes
