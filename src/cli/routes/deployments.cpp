// cli/routes/deployments.cpp — deployment commands; they run without a
// connected deployment (most pick one first).
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes deployments_ungated() {
    return {
        {"/keys", Kind::Exact, nullptr},
        {"/usage", Kind::Exact, nullptr},
        {"/disks", Kind::Exact, nullptr},
        {"/metrics", Kind::Exact, nullptr},
        {"/inactivity", Kind::Exact, nullptr},
        {"/backups", Kind::Exact, nullptr},
        {"/cluster", Kind::Exact, nullptr},
        {"/deploy", Kind::Exact, nullptr},
        {"/deployments", Kind::Exact, nullptr},
    };
}

}  // namespace vesk::cli::repl::routes
