// goals.cpp — the fake server's goals, plans and their streams.
#include "fake.hpp"

namespace fake {

void install_goals(httplib::Server&, Fake&) {}

}  // namespace fake
