// platform/interrupt.hpp — the user's "stop waiting" for the work a thread
// does in the foreground. The shell opens a scope around each input with a
// stop token that Ctrl-C stops; every wait of the HTTP client (and the few
// other waits the shell can sit in) looks at the scope of its thread and,
// once the token is stopped, drops what it waited for and throws
// `Interrupted`. Threads that wait on the caller's behalf take the scope
// with them (`cancel::race`); background tasks have none and never stop so.
//
//     platform::InterruptScope scope(token);
//     try { run_command(); } catch (const platform::Interrupted&) { say("(cancelled)"); }
#pragma once
#include <stop_token>

namespace vesk::platform {

// Not a std::exception on purpose: the per-command handlers that turn a
// failure into one line must let it through to the shell, which abandons the
// whole command.
struct Interrupted {};

// Sets this thread's interrupt token for its lifetime (the previous one
// comes back after).
class InterruptScope {
public:
    explicit InterruptScope(std::stop_token token);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    std::stop_token previous_;
};

// This thread's token; one that never stops outside any scope.
std::stop_token interrupt_token();
// Throws Interrupted when this thread's token is stopped.
void throw_if_interrupted();

}  // namespace vesk::platform
