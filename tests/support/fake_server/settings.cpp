// settings.cpp — the fake server's configuration, providers, models, tools and functions.
#include "fake.hpp"

namespace fake {

void install_settings(httplib::Server&, Fake&) {}

}  // namespace fake
