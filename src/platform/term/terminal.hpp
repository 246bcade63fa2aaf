// platform/term/terminal.hpp — the terminal itself: is it one, how big is it,
// raw mode and the alternate screen as guards, cursor and erase sequences.
//
// Every change made to the terminal here is also undone when the process dies
// of a fatal signal (SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, ..., and
// SIGINT while nobody else handles it) or calls exit() with a guard still
// alive, so the user's shell is never left raw, on the alternate screen, with
// the keyboard flags pushed or the cursor hidden.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::platform::term {

class TermError : public std::runtime_error {
public:
    enum class Kind {
        NotATerminal,  // stdin or the output is not a terminal
        Interrupted,   // Ctrl-C while a prompt waited
        Closed,        // the terminal went away (end of input, hang-up)
        Io,            // any other system call failure
    };
    TermError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

inline constexpr int STDIN_FD = 0;
inline constexpr int STDOUT_FD = 1;
inline constexpr int STDERR_FD = 2;

bool is_tty(int fd);
inline bool stdin_is_tty() { return is_tty(STDIN_FD); }
inline bool stdout_is_tty() { return is_tty(STDOUT_FD); }
inline bool stderr_is_tty() { return is_tty(STDERR_FD); }

struct Size {
    int cols = 0;
    int rows = 0;
    bool operator==(const Size&) const = default;
};

// Size of the terminal behind `fd`; none when it is no terminal or reports 0.
std::optional<Size> terminal_size(int fd);
// Size of the first of stdout, stderr, stdin that is a terminal.
std::optional<Size> terminal_size();
// Columns of the terminal (stdout, stderr, stdin in that order); `fallback`
// when none reports a usable size.
int terminal_width(int fallback = 80);

// Raw input: no line buffering, no echo, no signal keys (Ctrl-C arrives as a
// key), no flow control or CR translation. Output processing is left on, so
// text printed meanwhile (a streamed reply, a tool's output) still turns "\n"
// into a new line instead of a staircase.
//
// enable/disable nest: the terminal is restored when the last user disables.
// Throws TermError when `fd` is not a terminal or its mode cannot be set.
void enable_raw_mode(int fd = STDIN_FD);
void disable_raw_mode();  // never throws; a no-op when raw mode is off
bool is_raw_mode();
// How many users hold raw mode now (0: the terminal is as the user had it).
int raw_mode_depth();
// What Ctrl-C and Ctrl-Z do where the terminal is not raw, for a key
// reader that took them as keys: the interrupt signal to this process, or
// its process group stopped with the user's terminal mode back for the stop
// (the cursor shown, bracketed paste off), all taken again on continuing.
void send_interrupt();
// True once continued after the stop; false when nothing stopped it (no
// shell with job control above this process: the stop passes it by).
bool stop_like_ctrl_z();

class RawMode {
public:
    explicit RawMode(int fd = STDIN_FD) { enable_raw_mode(fd); }
    ~RawMode() { disable_raw_mode(); }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
};

// Writes all of `data` to `fd`, retrying short writes and EINTR. Throws
// TermError on failure.
void write_all(int fd, std::string_view data);
// As write_all, but failures are ignored (restoring paths, best-effort UI).
void write_quietly(int fd, std::string_view data) noexcept;

// Alternate screen ("\e[?1049h" / "\e[?1049l") on `fd`.
void enter_alternate_screen(int fd = STDOUT_FD);
void leave_alternate_screen(int fd = STDOUT_FD) noexcept;

class AlternateScreen {
public:
    explicit AlternateScreen(int fd = STDOUT_FD) : fd_(fd) { enter_alternate_screen(fd); }
    ~AlternateScreen() { leave_alternate_screen(fd_); }
    AlternateScreen(const AlternateScreen&) = delete;
    AlternateScreen& operator=(const AlternateScreen&) = delete;

private:
    int fd_;
};

// Hides the cursor on `fd` ("\e[?25l") and shows it again when dropped.
void hide_cursor(int fd);
void show_cursor(int fd) noexcept;

class HiddenCursor {
public:
    explicit HiddenCursor(int fd) : fd_(fd) { hide_cursor(fd); }
    ~HiddenCursor() { show_cursor(fd_); }
    HiddenCursor(const HiddenCursor&) = delete;
    HiddenCursor& operator=(const HiddenCursor&) = delete;

private:
    int fd_;
};

// Progressive keyboard enhancement. The query writes "\e[?u\e[c" and waits
// (at most `timeout_ms`) for the answer; a terminal that answers the device
// attributes but not the flags does not support it. Needs raw mode on `in_fd`.
bool query_keyboard_enhancement(int in_fd = STDIN_FD, int out_fd = STDOUT_FD, int timeout_ms = 500);
// Pushes the given flags ("\e[>{flags}u"); flag 1 disambiguates escape codes.
void push_keyboard_enhancement(int fd = STDOUT_FD, int flags = 1);
// Pops one level ("\e[<1u").
void pop_keyboard_enhancement(int fd = STDOUT_FD) noexcept;

// Undoes everything the functions above changed (keyboard flags, alternate
// screen, hidden cursor, bracketed paste, raw mode). Async-signal-safe: the
// fatal-signal handler and a crash handler call it. Safe to call twice.
void restore_terminal_now() noexcept;

// Installs the crash handling ahead of any change to the terminal: the
// fatal-signal handlers above, and a terminate handler (an uncaught
// exception) that restores the terminal and then calls the handler that was
// installed before it, so the report lands on the normal screen. Idempotent.
void install_crash_handler();

// Bracketed paste ("\e[?2004h" / "\e[?2004l"), tracked so that a crash turns
// it off again.
void enable_bracketed_paste(int fd);
void disable_bracketed_paste(int fd) noexcept;

// Escape sequences for cursor moves and erasing. A count of 0 gives "".
namespace ansi {
inline constexpr std::string_view hide_cursor = "\x1b[?25l";
inline constexpr std::string_view show_cursor = "\x1b[?25h";
inline constexpr std::string_view clear_line = "\x1b[2K";           // whole row
inline constexpr std::string_view clear_to_line_end = "\x1b[K";
inline constexpr std::string_view clear_below = "\x1b[J";           // cursor to screen end
inline constexpr std::string_view reset = "\x1b[0m";
std::string cursor_up(int n);
std::string cursor_down(int n);
std::string cursor_forward(int n);
std::string cursor_back(int n);
std::string cursor_to_column(int col);  // 0-based
std::string cursor_to(int row, int col);  // 0-based
}  // namespace ansi

}  // namespace vesk::platform::term
