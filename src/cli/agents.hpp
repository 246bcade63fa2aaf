// cli/agents.hpp — making a saved agent profile the session's active agent.
#pragma once

// The domain record's header by path: a plain "agents.hpp" from this folder
// would name this file.
#include "../agents.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::agents {

// The server activates the agent and opens a chat for it; then the session
// takes over the server's configuration, and the agent's name and the new
// chat are committed together (session, config.toml and the chat-state file)
// only once every step has succeeded. Prints its outcome; never throws.
void switch_agent(CliAgent& agent, const AgentProfile& profile);

}  // namespace vesk::cli::agents
