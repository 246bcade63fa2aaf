#include "start_sequence.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "config/core.hpp"

namespace vesk::startup {

int run_login_command(const std::string& profile) {
    std::fputs(fmt::format("tovra-vesk-cli login (profile: {})\n\n", profile).c_str(), stdout);
    std::fflush(stdout);
    auto url = config::Config::load_local_string(profile, "vesk_api_url");
    if (!url) {
        std::fputs("No vesk server configured. Run tovra-vesk-cli to discover and connect.\n", stderr);
        return 1;
    }
    throw StartError("sign-in is not available yet");
}

void run_start(const StartOptions&) { throw StartError("sign-in is not available yet"); }

}  // namespace vesk::startup
