// tasks.cpp — the fake server's goal templates and scheduled tasks.
#include "fake.hpp"

namespace fake {

void install_tasks(httplib::Server&, Fake&) {}

}  // namespace fake
