#include "platform/term/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/term/line_editor.hpp"

namespace vesk::platform::term {

namespace {

// What we changed, readable from a signal handler. `saved_termios` is written
// before `raw_fd` is published and only read while it is set.
struct termios saved_termios;
std::atomic<int> raw_fd{-1};
int raw_depth = 0;  // guarded by state_mutex
std::atomic<int> alt_screen_fd{-1};
std::atomic<int> hidden_cursor_fd{-1};
std::atomic<int> paste_fd{-1};
std::atomic<int> keyboard_fd{-1};
std::atomic<int> keyboard_pushes{0};
std::mutex state_mutex;

constexpr int FATAL_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous_actions[NSIG];
bool atexit_installed = false;

void write_raw(int fd, const char* s, size_t n) noexcept {
    while (n > 0) {
        auto w = ::write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void on_fatal_signal(int sig) {
    int saved_errno = errno;
    restore_terminal_now();
    // Hand the signal to whoever had it before us (by default: die), so the
    // exit status and core dump stay what they would have been.
    ::sigaction(sig, &previous_actions[sig], nullptr);
    ::raise(sig);
    errno = saved_errno;
}

void restore_at_exit() { restore_terminal_now(); }

std::terminate_handler previous_terminate = nullptr;
std::atomic<bool> terminate_installed{false};

[[noreturn]] void on_terminate() {
    restore_terminal_now();
    if (previous_terminate) previous_terminate();
    std::abort();
}

// Installs the fatal-signal handlers (again, if someone replaced them since).
// The interrupt is different: it is taken only while nobody handles it. The
// interactive shell handles it for its whole life (a Ctrl-C there cancels a
// wait, never the process), a request's cancel listener while it runs; what
// remains is a Ctrl-C where ending the process is what the user asks for
// (signing in, a one-shot run), and that still leaves the terminal as it was.
// Called with state_mutex held, whenever the terminal is about to change.
void ensure_restore_hooks() {
    struct sigaction interrupt {};
    ::sigaction(SIGINT, nullptr, &interrupt);
    if (!(interrupt.sa_flags & SA_SIGINFO) && interrupt.sa_handler == SIG_DFL) {
        struct sigaction ours {};
        ours.sa_handler = on_fatal_signal;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &ours, &previous_actions[SIGINT]);
    }
    for (int sig : FATAL_SIGNALS) {
        struct sigaction current {};
        ::sigaction(sig, nullptr, &current);
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == on_fatal_signal) continue;
        if (current.sa_handler == SIG_IGN && !(current.sa_flags & SA_SIGINFO)) continue;  // ignored on purpose
        struct sigaction ours {};
        ours.sa_handler = on_fatal_signal;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        if (::sigaction(sig, &ours, &previous_actions[sig]) != 0) continue;
    }
    if (!atexit_installed) {
        std::atexit(restore_at_exit);
        atexit_installed = true;
    }
}

[[noreturn]] void throw_errno(const char* what) {
    throw TermError(TermError::Kind::Io, fmt::format("{}: {}", what, std::strerror(errno)));
}

}  // namespace

bool is_tty(int fd) { return ::isatty(fd) == 1; }

std::optional<Size> terminal_size(int fd) {
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
    return Size{ws.ws_col, ws.ws_row};
}

std::optional<Size> terminal_size() {
    for (int fd : {STDOUT_FD, STDERR_FD, STDIN_FD})
        if (auto s = terminal_size(fd)) return s;
    return std::nullopt;
}

int terminal_width(int fallback) {
    auto s = terminal_size();
    return s ? s->cols : fallback;
}

namespace {

struct termios raw_of(const struct termios& original) {
    struct termios raw = original;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

}  // namespace

void enable_raw_mode(int fd) {
    std::lock_guard lock(state_mutex);
    if (raw_depth > 0 && raw_fd.load() >= 0) {
        ++raw_depth;
        return;
    }
    if (!is_tty(fd)) throw TermError(TermError::Kind::NotATerminal, "not a terminal");
    struct termios original {};
    if (::tcgetattr(fd, &original) != 0) throw_errno("cannot read terminal mode");
    struct termios raw = raw_of(original);
    ensure_restore_hooks();
    saved_termios = original;
    raw_fd.store(fd);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        raw_fd.store(-1);
        throw_errno("cannot set raw mode");
    }
    raw_depth = 1;
}

void disable_raw_mode() {
    std::lock_guard lock(state_mutex);
    if (raw_depth == 0) return;
    if (--raw_depth > 0) return;
    int fd = raw_fd.exchange(-1);
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &saved_termios);
}

bool is_raw_mode() { return raw_fd.load() >= 0; }

int raw_mode_depth() {
    std::lock_guard lock(state_mutex);
    return raw_fd.load() >= 0 ? raw_depth : 0;
}

void send_interrupt() { ::kill(::getpid(), SIGINT); }

namespace {

std::atomic<int> continued{0};
void on_continue(int) { continued.fetch_add(1); }

}  // namespace

bool stop_like_ctrl_z() {
    int fd = -1;
    {
        std::lock_guard lock(state_mutex);
        fd = raw_fd.load();
        if (fd >= 0) ::tcsetattr(fd, TCSADRAIN, &saved_termios);
    }
    // The shell gets its terminal as it left it: the cursor shown and a
    // paste plain text; both come back on continuing.
    const int paste = paste_fd.load(), cursor = hidden_cursor_fd.load();
    if (paste >= 0) write_raw(paste, "\x1b[?2004l", 8);
    if (cursor >= 0) write_raw(cursor, "\x1b[?25h", 6);
    struct sigaction ours {}, previous {};
    ours.sa_handler = on_continue;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &ours, &previous);
    int before = continued.load();
    // The whole group, as the terminal would stop it. Another thread may
    // take the signal, so the stop can come a moment after this returns:
    // wait for the continue, or a little while where nothing stops this
    // group (an orphaned one).
    ::kill(0, SIGTSTP);
    for (int i = 0; i < 50 && continued.load() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool stopped = continued.load() != before;
    ::sigaction(SIGCONT, &previous, nullptr);
    if (paste >= 0 && paste_fd.load() == paste) write_raw(paste, "\x1b[?2004h", 8);
    if (cursor >= 0 && hidden_cursor_fd.load() == cursor) write_raw(cursor, "\x1b[?25l", 6);
    std::lock_guard lock(state_mutex);
    if (fd >= 0 && raw_fd.load() == fd) {
        struct termios raw = raw_of(saved_termios);
        ::tcsetattr(fd, TCSANOW, &raw);
    }
    return stopped;
}

void write_all(int fd, std::string_view data) {
    const char* p = data.data();
    size_t n = data.size();
    while (n > 0) {
        auto w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot write to the terminal");
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void write_quietly(int fd, std::string_view data) noexcept { write_raw(fd, data.data(), data.size()); }

void install_crash_handler() {
    {
        std::lock_guard lock(state_mutex);
        ensure_restore_hooks();
    }
    if (!terminate_installed.exchange(true)) previous_terminate = std::set_terminate(on_terminate);
}

void enter_alternate_screen(int fd) {
    {
        std::lock_guard lock(state_mutex);
        ensure_restore_hooks();
        alt_screen_fd.store(fd);
    }
    write_all(fd, "\x1b[?1049h");
}

void leave_alternate_screen(int fd) noexcept {
    alt_screen_fd.store(-1);
    write_quietly(fd, "\x1b[?1049l");
}

void hide_cursor(int fd) {
    {
        std::lock_guard lock(state_mutex);
        ensure_restore_hooks();
        hidden_cursor_fd.store(fd);
    }
    write_all(fd, ansi::hide_cursor);
}

void show_cursor(int fd) noexcept {
    hidden_cursor_fd.store(-1);
    write_quietly(fd, ansi::show_cursor);
}

void enable_bracketed_paste(int fd) {
    {
        std::lock_guard lock(state_mutex);
        ensure_restore_hooks();
        paste_fd.store(fd);
    }
    write_all(fd, "\x1b[?2004h");
}

void disable_bracketed_paste(int fd) noexcept {
    paste_fd.store(-1);
    write_quietly(fd, "\x1b[?2004l");
}

namespace {

// What came in while the keyboard query waited: its two answers, and the
// bytes around them (keys the user typed meanwhile).
struct QueryAnswers {
    bool flags = false;       // "\e[?{flags}u": the enhancement is supported
    bool attributes = false;  // "\e[?{...}c": always sent, so it ends the wait
    std::string typed;
};

QueryAnswers scan_answers(std::string_view got) {
    QueryAnswers a;
    size_t from = 0;
    for (size_t at = got.find("\x1b[?"); at != std::string_view::npos; at = got.find("\x1b[?", at + 1)) {
        size_t i = at + 3;
        while (i < got.size() && ((got[i] >= '0' && got[i] <= '9') || got[i] == ';')) ++i;
        if (i >= got.size() || (got[i] != 'u' && got[i] != 'c')) continue;
        (got[i] == 'u' ? a.flags : a.attributes) = true;
        a.typed.append(got.substr(from, at - from));
        from = i + 1;
    }
    a.typed.append(got.substr(from));
    return a;
}

}  // namespace

bool query_keyboard_enhancement(int in_fd, int out_fd, int timeout_ms) {
    try {
        write_all(out_fd, "\x1b[?u\x1b[c");
    } catch (const TermError&) {
        return false;
    }
    std::string got;
    // Keys typed during the wait were read here: the input's key reader gets
    // them, so none is lost.
    auto finish = [&] {
        auto a = scan_answers(got);
        if (!a.typed.empty()) reader_for(in_fd).feed(a.typed);
        return a.flags;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return finish();
        struct pollfd p {in_fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return finish();
        char buf[256];
        auto n = ::read(in_fd, buf, sizeof buf);
        if (n <= 0) return finish();
        got.append(buf, static_cast<size_t>(n));
        if (scan_answers(got).attributes) return finish();
    }
}

void push_keyboard_enhancement(int fd, int flags) {
    {
        std::lock_guard lock(state_mutex);
        ensure_restore_hooks();
    }
    write_all(fd, fmt::format("\x1b[>{}u", flags));
    keyboard_fd.store(fd);
    keyboard_pushes.fetch_add(1);
}

void pop_keyboard_enhancement(int fd) noexcept {
    write_quietly(fd, "\x1b[<1u");
    int n = keyboard_pushes.load();
    while (n > 0 && !keyboard_pushes.compare_exchange_weak(n, n - 1)) {
    }
}

void restore_terminal_now() noexcept {
    int kfd = keyboard_fd.load();
    for (int n = keyboard_pushes.exchange(0); n > 0 && kfd >= 0; --n) write_raw(kfd, "\x1b[<1u", 5);
    if (int fd = paste_fd.exchange(-1); fd >= 0) write_raw(fd, "\x1b[?2004l", 8);
    if (int fd = alt_screen_fd.exchange(-1); fd >= 0) write_raw(fd, "\x1b[?1049l", 8);
    if (int fd = hidden_cursor_fd.exchange(-1); fd >= 0) write_raw(fd, "\x1b[?25h", 6);
    if (int fd = raw_fd.exchange(-1); fd >= 0) ::tcsetattr(fd, TCSANOW, &saved_termios);
}

namespace ansi {

std::string cursor_up(int n) { return n > 0 ? fmt::format("\x1b[{}A", n) : std::string(); }
std::string cursor_down(int n) { return n > 0 ? fmt::format("\x1b[{}B", n) : std::string(); }
std::string cursor_forward(int n) { return n > 0 ? fmt::format("\x1b[{}C", n) : std::string(); }
std::string cursor_back(int n) { return n > 0 ? fmt::format("\x1b[{}D", n) : std::string(); }
std::string cursor_to_column(int col) { return fmt::format("\x1b[{}G", col + 1); }
std::string cursor_to(int row, int col) { return fmt::format("\x1b[{};{}H", row + 1, col + 1); }

}  // namespace ansi

}  // namespace vesk::platform::term
