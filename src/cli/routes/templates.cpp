// cli/routes/templates.cpp — goal templates.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes templates() {
    return {
        {"/templates", Kind::Exact, nullptr},
        {"/template use ", Kind::Arg, nullptr},
        {"/template save ", Kind::Arg, nullptr},
        {"/template delete ", Kind::Arg, nullptr},
        {"/template info ", Kind::Arg, nullptr},
    };
}

}  // namespace vesk::cli::repl::routes
