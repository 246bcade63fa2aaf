// agent_session.hpp — a CliAgent on a loopback server, with the client home in
// a temporary directory and the log file off; the client holds the token "tok".
#pragma once
#include <memory>

#include "cli_agent.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vesk::test {

struct AgentSession {
    TempDir home;
    ScopedEnv home_env{"TOVRA_CLIENT_HOME", home.path().string()};
    ScopedEnv log_env{"LOG_FILE", "off"};
    LoopbackServer server;
    std::shared_ptr<CliAgent> agent;  // shared, as background tasks hold it

    AgentSession() {
        api::VeskClient client(server.base_url());
        client.set_token("tok");
        agent = std::make_shared<CliAgent>(client, config::Config::make_new("", ""));
    }
};

}  // namespace vesk::test
