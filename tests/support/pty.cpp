#include "support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/fork_gate.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define VESK_TEST_SANITIZED 1
#endif

#if defined(__SANITIZE_THREAD__)
// A child forked from a test that runs a loopback server has a parent with
// threads; the code under test starts threads of its own in the child, which
// the thread sanitizer would otherwise answer by ending the child at once.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

namespace vesk::test {

namespace {

using Clock = std::chrono::steady_clock;

// A sanitizer report of the child would go to the terminal, where it garbles
// the screen the test reads and no one sees it: it goes to a file instead,
// which the test reports as a failure. A program started by exec reads the
// file's name from the options variables.
void send_reports_to(const std::string& prefix) {
    for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        std::string value = std::getenv(var) ? std::getenv(var) : "";
        if (!value.empty()) value += ':';
        value += "log_path=" + prefix;
        ::setenv(var, value.c_str(), 1);
    }
#ifdef VESK_TEST_SANITIZED
    __sanitizer_set_report_path(prefix.c_str());
#endif
}

std::string make_report_dir() {
    std::string dir = (std::filesystem::temp_directory_path() / "vesk-pty-XXXXXX").string();
    if (!::mkdtemp(dir.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    return dir;
}

std::pair<int, pid_t> fork_on_pty(int cols, int rows, const std::string& report_dir) {
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    std::fflush(nullptr);
    pid_t pid = -1;
    try {
        fork_gate::Forking forking;
        pid = ::fork();
    } catch (...) {
        ::close(master);
        ::close(slave);
        throw;
    }
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(master);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        send_reports_to(report_dir + "/report");
        // A question takes the keys that choose as soon as it shows, so a
        // test answers it without waiting out the hold; the tests of the
        // hold set the variable themselves.
        ::setenv("VESK_ANSWER_HOLD_MS", "0", 0);
        // Tests run under a harness that may ignore or block these.
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGWINCH, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        return {-1, 0};
    }
    ::close(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    return {master, pid};
}

}  // namespace

Pty::Pty(int master, pid_t pid, int cols, int rows, std::string report_dir)
    : master_(master), pid_(pid), screen_(cols, rows), report_dir_(std::move(report_dir)) {}

std::unique_ptr<Pty> Pty::spawn(std::function<int()> fn, int cols, int rows) {
    auto report_dir = make_report_dir();
    auto [master, pid] = fork_on_pty(cols, rows, report_dir);
    if (pid == 0) {
#ifdef __SANITIZE_ADDRESS__
        // Leaks cannot be judged in a forked child: what the parent's other
        // threads held looks unreachable here, as those threads were not
        // copied. Handlers run in reverse order of registration, so this one
        // runs after those the code under test registers and ends the child,
        // with the status given to exit(), before the leak check registered
        // at start-up.
        ::on_exit([](int status, void*) {
            std::fflush(nullptr);
            ::_exit(status);
        }, nullptr);
#endif
        int code = 125;
        try {
            code = fn();
        } catch (...) {
        }
        std::fflush(nullptr);
        // exit(), not _exit(): atexit handlers are part of what is tested.
        std::exit(code);
    }
    return std::unique_ptr<Pty>(new Pty(master, pid, cols, rows, report_dir));
}

std::unique_ptr<Pty> Pty::spawn_program(const std::vector<std::string>& argv, int cols, int rows) {
    auto report_dir = make_report_dir();
    auto [master, pid] = fork_on_pty(cols, rows, report_dir);
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return std::unique_ptr<Pty>(new Pty(master, pid, cols, rows, report_dir));
}

Pty::~Pty() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    ::close(master_);
    check_reports();
    std::error_code ec;
    std::filesystem::remove_all(report_dir_, ec);
}

void Pty::check_reports() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(report_dir_, ec)) {
        if (!reported_.insert(entry.path().filename().string()).second) continue;
        std::ifstream f(entry.path());
        std::stringstream text;
        text << f.rdbuf();
        ADD_FAILURE() << "sanitizer report of the program on the terminal (" << entry.path().filename().string()
                      << "):\n" << text.str();
    }
}

void Pty::type(std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

bool Pty::read_some(std::chrono::milliseconds timeout) {
    if (closed_) return false;
    struct pollfd p {master_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) return true;
    if (r <= 0) return false;
    char buf[4096];
    auto n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {  // EIO: every copy of the child's side is closed
        closed_ = true;
        return false;
    }
    output_.append(buf, static_cast<size_t>(n));
    screen_.feed(std::string_view(buf, static_cast<size_t>(n)));
    return true;
}

bool Pty::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        auto at = output_.find(text, mark_);
        if (at != std::string::npos) {
            mark_ = at + text.size();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || closed_) return false;
        read_some(left);
    }
}

bool Pty::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (ready()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || closed_) return ready();
        read_some(std::min(left, std::chrono::milliseconds(50)));
    }
}

void Pty::drain(std::chrono::milliseconds quiet) {
    while (read_some(quiet)) {
    }
}

std::string Pty::take_output() {
    auto out = output_.substr(taken_);
    taken_ = output_.size();
    return out;
}

void Pty::resize(int cols, int rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    screen_.resize(cols, rows);
}

void Pty::signal(int sig) { ::kill(pid_, sig); }

std::optional<int> Pty::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            drain(std::chrono::milliseconds(20));
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            check_reports();
            return status_;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        // Reading keeps the child from blocking on a full terminal buffer.
        if (!read_some(std::chrono::milliseconds(20)) && closed_) {
            struct pollfd none {};
            ::poll(&none, 0, 10);  // the child's side is closed; it is about to be reaped
        }
    }
}

struct termios Pty::mode() const {
    struct termios t {};
    ::tcgetattr(master_, &t);
    return t;
}

bool Pty::is_cooked() const {
    auto t = mode();
    return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG);
}

bool Pty::cursor_shown() const {
    auto hidden = output_.rfind("\x1b[?25l");
    return hidden == std::string::npos || output_.rfind("\x1b[?25h") > hidden;
}

int run_as_job(const std::function<int()>& job) {
    std::signal(SIGTTOU, SIG_IGN);
    // The job starts once the shell has said who it is, so that nothing of
    // the job's comes before that line.
    int go[2];
    if (::pipe(go) != 0) return 122;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        char c;
        (void)!::read(go[0], &c, 1);
        ::close(go[0]);
        ::setpgid(0, 0);
        ::tcsetpgrp(STDIN_FILENO, ::getpid());
        std::signal(SIGTTOU, SIG_DFL);
        std::signal(SIGTSTP, SIG_DFL);
        ::_exit(job());
    }
    ::setpgid(pid, pid);
    ::tcsetpgrp(STDIN_FILENO, pid);
    std::printf("JOB=%d;\n", static_cast<int>(pid));
    std::fflush(stdout);
    ::close(go[0]);
    (void)!::write(go[1], "!", 1);
    ::close(go[1]);
    for (;;) {
        int st = 0;
        if (::waitpid(pid, &st, WUNTRACED) < 0) return 124;
        if (WIFEXITED(st)) return WEXITSTATUS(st);
        if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        (void)!::write(STDOUT_FILENO, "[stopped] ", 10);
        char line[64];
        if (::read(STDIN_FILENO, line, sizeof line) <= 0) return 123;
        ::tcsetpgrp(STDIN_FILENO, pid);
        ::kill(-pid, SIGCONT);
    }
}

}  // namespace vesk::test
