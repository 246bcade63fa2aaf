// cli/tui/terminal.hpp — taking the terminal over for the full-screen view
// and giving it back: raw mode, the alternate screen, bracketed paste and,
// where the terminal speaks it, the keyboard protocol that tells Shift+Enter
// from Enter. Every change goes through the terminal layer's guards, so a
// crash restores the terminal too. Stop and continue signals are turned into
// requests the view carries out itself.
#pragma once
#include <memory>
#include <utility>

#include "platform/tui/terminal.hpp"

namespace vesk::cli::tui::terminal {

// Undoes the set-up once, when dropped or restored.
class TerminalGuard {
public:
    explicit TerminalGuard(bool keyboard_pushed) : keyboard_pushed_(keyboard_pushed) {}
    ~TerminalGuard() { restore(); }
    TerminalGuard(TerminalGuard&& o) noexcept
        : keyboard_pushed_(o.keyboard_pushed_), active_(std::exchange(o.active_, false)) {}
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;
    TerminalGuard& operator=(TerminalGuard&&) = delete;

    // Pops the keyboard flags (when pushed), ends bracketed paste, leaves the
    // alternate screen, ends raw mode. Never fails; later calls do nothing.
    void restore() noexcept;
    bool keyboard_pushed() const { return keyboard_pushed_; }

private:
    bool keyboard_pushed_;
    bool active_ = true;
};

// Restores the terminal before a crash is reported (fatal signals, an
// uncaught exception), then lets the earlier handler act.
void install_panic_hook();

struct Setup {
    std::unique_ptr<platform::tui::Terminal> terminal;
    TerminalGuard guard;
};

// Raw mode, the alternate screen, bracketed paste, the keyboard flags when
// supported, and a toolkit terminal on standard output. Throws
// platform::term::TermError; whatever was already changed is restored first.
Setup setup();

// While alive, a stop signal (SIGTSTP) no longer stops the process at once
// and a continue (SIGCONT) is noted: the view learns of both through
// `take_stop` and `take_continue`, gives the terminal back and calls
// `stop_now`. The earlier handlers come back when it is dropped.
class JobSignals {
public:
    JobSignals();
    ~JobSignals();
    JobSignals(const JobSignals&) = delete;
    JobSignals& operator=(const JobSignals&) = delete;

    // Whether such a signal arrived since the last call.
    static bool take_stop();
    static bool take_continue();
    // False when the process started with stops ignored (no job control).
    bool can_stop() const;
    // Stops the process group as Ctrl-Z at a shell would; returns once
    // continued (or soon, when no shell can continue it and the stop is
    // discarded).
    void stop_now();
};

}  // namespace vesk::cli::tui::terminal
