// cli/routes/data_ops.cpp — migrations, direct tool execution and the
// application-template back end.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes data_ops() {
    return {
        {"/migrate", Kind::Exact, nullptr},
        {"/migrate ", Kind::Arg, nullptr},
        {"/exec", Kind::Exact, nullptr},
        {"/exec ", Kind::Arg, nullptr},
        {"/backend", Kind::Exact, nullptr},
        {"/backend ", Kind::Arg, nullptr},
    };
}

}  // namespace vesk::cli::repl::routes
