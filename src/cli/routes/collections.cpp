// cli/routes/collections.cpp — collections and file attachments.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes collections() {
    return {
        {"/collection", Kind::Exact, nullptr},
        {"/collections", Kind::Exact, nullptr},
        {"/collection add ", Kind::Arg, nullptr},
        {"/collection remove ", Kind::Arg, nullptr},
        {"/attach list", Kind::Exact, nullptr},
        {"/attach clear", Kind::Exact, nullptr},
        {"/attach ", Kind::Arg, nullptr},
    };
}

}  // namespace vesk::cli::repl::routes
