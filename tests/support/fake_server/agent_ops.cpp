// agent_ops.cpp — the fake server's the server tools behind the agent-operation commands.
#include "fake.hpp"

namespace fake {

void install_agent_ops(httplib::Server&, Fake&) {}

}  // namespace fake
