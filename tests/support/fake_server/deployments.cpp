// deployments.cpp — the fake server's the deployment platform's control plane under /auth/.
#include "fake.hpp"

namespace fake {

void install_deployments(httplib::Server&, Fake&) {}

}  // namespace fake
