// cli/routes/deployments.cpp — deployment commands; they run without a
// connected deployment (most pick one first).
#include "cli/deployments.hpp"
#include "cli/routes/routes.hpp"
#include "cli_agent.hpp"

namespace vesk::cli::repl::routes {

namespace {

// A command on the session's client; `tight`: no empty line follows.
template <auto Command>
Handler on_client(bool tight = true) {
    return [tight](Shell& s, std::string_view) {
        Command(s.agent->client());
        return tight ? Outcome::DoneTight : Outcome::Done;
    };
}

template <auto Command>
Handler on_session() {
    return [](Shell& s, std::string_view) {
        Command(*s.agent);
        return Outcome::DoneTight;
    };
}

void deployments(CliAgent& agent) { cli::deployments::cmd_deployments(agent); }

}  // namespace

Routes deployments_ungated() {
    namespace d = cli::deployments;
    return {
        {"/keys", Kind::Exact, on_client<d::cmd_keys>()},
        {"/usage", Kind::Exact, on_client<d::cmd_usage>()},
        {"/disks", Kind::Exact, on_client<d::cmd_disks>(false)},
        {"/metrics", Kind::Exact, on_client<d::cmd_metrics>()},
        {"/inactivity", Kind::Exact, on_client<d::cmd_inactivity>()},
        {"/backups", Kind::Exact, on_client<d::cmd_backups>()},
        {"/cluster", Kind::Exact, on_client<d::cmd_cluster>()},
        {"/deploy", Kind::Exact, on_session<d::cmd_deploy>()},
        {"/deployments", Kind::Exact, on_session<deployments>()},
    };
}

}  // namespace vesk::cli::repl::routes
