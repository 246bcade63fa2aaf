// cli/routes/goals.cpp — goals and plans.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes goals() {
    return {
        {"/goals", Kind::Exact, nullptr},
        {"/plan", Kind::Exact, nullptr},
        {"/plan ", Kind::Arg, nullptr},
        {"/plan-edit ", Kind::Arg, nullptr},
        {"/run ", Kind::Arg, nullptr},
        {"/goal ", Kind::Arg, nullptr},
        {"/goals approve ", Kind::Arg, nullptr},
        {"/goals reject ", Kind::Arg, nullptr},
    };
}

}  // namespace vesk::cli::repl::routes
