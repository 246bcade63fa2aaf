#include "cli/tui/terminal.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "colors.hpp"
#include "platform/term/terminal.hpp"

namespace vesk::cli::tui::terminal {

namespace term = platform::term;

void TerminalGuard::restore() noexcept {
    if (!std::exchange(active_, false)) return;
    if (std::exchange(keyboard_pushed_, false)) term::pop_keyboard_enhancement(term::STDOUT_FD);
    term::disable_bracketed_paste(term::STDOUT_FD);
    term::leave_alternate_screen(term::STDOUT_FD);
    term::disable_raw_mode();
}

void install_panic_hook() { term::install_crash_handler(); }

Setup setup() {
    term::enable_raw_mode(term::STDIN_FD);
    try {
        term::enter_alternate_screen(term::STDOUT_FD);
    } catch (...) {
        TerminalGuard(false).restore();
        throw;
    }
    try {
        term::enable_bracketed_paste(term::STDOUT_FD);
    } catch (...) {
        TerminalGuard(false).restore();
        throw;
    }
    bool pushed = false;
    if (term::query_keyboard_enhancement(term::STDIN_FD, term::STDOUT_FD)) {
        try {
            term::push_keyboard_enhancement(term::STDOUT_FD, 1);
            pushed = true;
        } catch (const term::TermError&) {
        }
    }
    TerminalGuard guard(pushed);
    auto terminal = std::make_unique<platform::tui::Terminal>(
        std::make_unique<platform::tui::FdBackend>(term::STDOUT_FD),
        platform::tui::TerminalOptions{.truecolor = colors::truecolor()});
    return {std::move(terminal), std::move(guard)};
}

// --- stop and continue ------------------------------------------------------------

namespace {

std::atomic<bool> stop_seen{false};
bool stop_ignored = false;  // started without job control: stops stay ignored
std::atomic<bool> continue_seen{false};
struct sigaction earlier_stop, earlier_continue;

void on_stop(int) { stop_seen.store(true); }
void on_continue(int) { continue_seen.store(true); }

void install(int sig, void (*handler)(int), struct sigaction* earlier) {
    struct sigaction ours {};
    ours.sa_handler = handler;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    ::sigaction(sig, &ours, earlier);
}

}  // namespace

JobSignals::JobSignals() {
    stop_seen.store(false);
    continue_seen.store(false);
    ::sigaction(SIGTSTP, nullptr, &earlier_stop);
    stop_ignored = !(earlier_stop.sa_flags & SA_SIGINFO) && earlier_stop.sa_handler == SIG_IGN;
    if (!stop_ignored) install(SIGTSTP, on_stop, nullptr);
    install(SIGCONT, on_continue, &earlier_continue);
}

JobSignals::~JobSignals() {
    if (!stop_ignored) ::sigaction(SIGTSTP, &earlier_stop, nullptr);
    ::sigaction(SIGCONT, &earlier_continue, nullptr);
}

bool JobSignals::take_stop() { return stop_seen.exchange(false); }
bool JobSignals::take_continue() { return continue_seen.exchange(false); }

bool JobSignals::can_stop() const { return !stop_ignored; }

void JobSignals::stop_now() {
    if (stop_ignored) return;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(SIGTSTP, &plain, nullptr);
    // The whole process group stops, as on Ctrl-Z at a shell, so a script
    // that started the program stops with it and its shell sees the job
    // stopped. Any thread may take the signal: wait here until continued,
    // but not forever, since a group without a shell above it is never
    // stopped (the signal is discarded).
    continue_seen.store(false);
    ::kill(0, SIGTSTP);
    for (int i = 0; i < 40 && !continue_seen.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    install(SIGTSTP, on_stop, nullptr);
}

}  // namespace vesk::cli::tui::terminal
