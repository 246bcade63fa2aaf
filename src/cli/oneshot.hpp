// cli/oneshot.hpp — one message answered without the shell: a new chat, the
// streamed answer on standard output, tool activity on standard error (each
// client tool named before it runs), and every tool confirmation approved
// without asking. Server and model text loses its control characters.
#pragma once
#include <cstdio>
#include <string_view>

namespace vesk {
class CliAgent;
}

namespace vesk::cli::oneshot {

// Runs the turn and returns the exit status: 0 once the answer has ended (a
// done event, or the events simply stopping), 1 after an error event, which
// is printed as "Error: {}" on `err`. Creating the chat or opening the stream
// throws VeskError (no re-login, no blocking fall-back).
int run(CliAgent& agent, std::string_view message, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace vesk::cli::oneshot
