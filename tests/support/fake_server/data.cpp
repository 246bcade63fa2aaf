// data.cpp — the fake server's collections and direct tool execution.
#include "fake.hpp"

namespace fake {

void install_data(httplib::Server&, Fake&) {}

}  // namespace fake
