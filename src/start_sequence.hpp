// start_sequence.hpp — everything after the command line: sign-in, server
// choice, the session, the saved connection, and the hand-over to the
// one-shot turn or the shell. Messages go to standard error.
#pragma once
#include <string>

#include "startup.hpp"

namespace vesk::startup {

// The `login` subcommand: signs in once against the profile's vesk_api_url
// and stores nothing. Returns the exit status; failures throw.
int run_login_command(const std::string& profile);

// The start-up sequence; returns normally for exit status 0.
void run_start(const StartOptions& opts);

}  // namespace vesk::startup
