// start_sequence.hpp — everything after the command line: sign-in, server
// choice, the session, the saved connection, and the hand-over to the
// one-shot turn or the shell. Messages go to standard error.
#pragma once
#include <cstdio>
#include <string>

#include "startup.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::startup {

// The `login` subcommand: signs in once against the profile's vesk_api_url
// and stores nothing. Returns the exit status; failures throw.
int run_login_command(const std::string& profile);

// The saved connection of the session's profile: reconnects the last
// deployment (unless none, empty or "local" is saved), then chooses the agent
// and saves the connection once one is applied. A failed reconnect, or an
// answer without a database URL, clears the saved deployment. Messages go to
// `err`. Returns whether a deployment is connected.
bool restore_connection(CliAgent& agent, std::FILE* err = stderr);

// The start-up sequence; returns normally for exit status 0.
void run_start(const StartOptions& opts);

// Whether the shell's parts include the full-screen view. Until they do, a
// start that would take it runs exactly as one with --classic.
bool full_screen_available();

}  // namespace vesk::startup
