#include "support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vesk::test {

namespace {

using Clock = std::chrono::steady_clock;

std::pair<int, pid_t> fork_on_pty(int cols, int rows) {
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(master);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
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

Pty::Pty(int master, pid_t pid, int cols, int rows) : master_(master), pid_(pid), screen_(cols, rows) {}

std::unique_ptr<Pty> Pty::spawn(std::function<int()> fn, int cols, int rows) {
    auto [master, pid] = fork_on_pty(cols, rows);
    if (pid == 0) {
        int code = 125;
        try {
            code = fn();
        } catch (...) {
        }
        std::fflush(nullptr);
        // exit(), not _exit(): atexit handlers are part of what is tested.
        std::exit(code);
    }
    return std::unique_ptr<Pty>(new Pty(master, pid, cols, rows));
}

std::unique_ptr<Pty> Pty::spawn_program(const std::vector<std::string>& argv, int cols, int rows) {
    auto [master, pid] = fork_on_pty(cols, rows);
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return std::unique_ptr<Pty>(new Pty(master, pid, cols, rows));
}

Pty::~Pty() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    ::close(master_);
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

}  // namespace vesk::test
