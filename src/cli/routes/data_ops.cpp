// cli/routes/data_ops.cpp — migrations, direct tool execution and the
// application-template back end.
#include "cli/backend_ops.hpp"
#include "cli/exec_ops.hpp"
#include "cli/migration_ops.hpp"
#include "cli/routes/routes.hpp"
#include "cli_agent.hpp"

namespace vesk::cli::repl::routes {

namespace {

// A command on the session's client with the text after its word (empty for
// the bare word).
Handler client_command(void (*fn)(const api::VeskClient&, std::string_view)) {
    return [fn](Shell& s, std::string_view arg) {
        fn(s.agent->client(), arg);
        return Outcome::Done;
    };
}

}  // namespace

Routes data_ops() {
    auto migrate = client_command(cli::migration_ops::cmd_migrate);
    auto exec = client_command(cli::exec_ops::cmd_exec_dispatch);
    auto backend = client_command(cli::backend_ops::cmd_backend);
    return {
        {"/migrate", Kind::Exact, migrate},
        {"/migrate ", Kind::Arg, migrate},
        {"/exec", Kind::Exact, exec},
        {"/exec ", Kind::Arg, exec},
        {"/backend", Kind::Exact, backend},
        {"/backend ", Kind::Arg, backend},
    };
}

}  // namespace vesk::cli::repl::routes
