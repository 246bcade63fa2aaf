#include "cli/tui/terminal.hpp"

#include "colors.hpp"
#include "platform/term/terminal.hpp"

namespace vesk::cli::tui::terminal {

namespace term = platform::term;

void TerminalGuard::restore() noexcept {
    if (!std::exchange(active_, false)) return;
    if (std::exchange(keyboard_pushed_, false)) term::pop_keyboard_enhancement(term::STDOUT_FD);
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

}  // namespace vesk::cli::tui::terminal
