// agents.cpp — the fake server's agents, memory and permissions.
#include "fake.hpp"

namespace fake {

void install_agents(httplib::Server&, Fake&) {}

}  // namespace fake
