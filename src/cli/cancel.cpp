#include "cli/cancel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <future>
#include <vector>

#include "platform/term/line_editor.hpp"
#include "text.hpp"

namespace vesk::cli::cancel {

namespace term = platform::term;
using namespace std::chrono_literals;

namespace {

// Interrupts counted by our handler, which may do little more than this; the
// signal workers compare it with the count they started from.
std::atomic<uint64_t> interrupt_count{0};
// The write end of the shell's wake-up pipe, while it watches.
std::atomic<int> interrupt_wake_fd{-1};

void on_interrupt(int) {
    interrupt_count.fetch_add(1, std::memory_order_relaxed);
    if (int fd = interrupt_wake_fd.load(); fd >= 0) {
        int saved = errno;
        [[maybe_unused]] auto n = ::write(fd, "!", 1);
        errno = saved;
    }
}

// The handler is ours while at least one listener runs; the one from before
// is put back when the last listener ends.
std::mutex handler_mutex;
int handler_users = 0;
struct sigaction previous_handler {};

void acquire_interrupt_handler() {
    std::lock_guard lock(handler_mutex);
    if (handler_users++ > 0) return;
    struct sigaction ours {};
    ours.sa_handler = on_interrupt;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &ours, &previous_handler);
}

void release_interrupt_handler() {
    std::lock_guard lock(handler_mutex);
    if (--handler_users > 0) return;
    ::sigaction(SIGINT, &previous_handler, nullptr);
}

// Sleeps `total` in slices of at most 20 ms, ending early once `stop` is set.
void backoff(const Signal& signal, std::chrono::milliseconds total) {
    auto end = std::chrono::steady_clock::now() + total;
    while (!signal.stop.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(20ms, end - std::chrono::steady_clock::now()));
}

// Keys typed while a request runs are kept for the next prompt, whole and in
// order; only a cancel key is taken out of them.
void keyboard_loop(std::shared_ptr<Signal> signal, int fd) {
    auto& reader = term::reader_for(fd);
    int failures = 0;
    while (!signal->stop.load()) {
        bool cancel = false, suspend = false;
        // Ctrl-Z is taken out like a cancel key: it stops the client as a
        // shell's job would, and the request goes on meanwhile.
        auto takes = [&](const term::KeyEvent& key, bool typed_ahead) {
            if (key.is_char('z', term::mods::CONTROL)) return suspend = true;
            if (!cancels_wait(key, typed_ahead)) return false;
            return cancel = true;
        };
        try {
            reader.take_cancel(CancelListener::POLL, takes);
        } catch (const term::TermError&) {
            if (++failures >= CancelListener::MAX_POLL_FAILURES) return;
            backoff(*signal, CancelListener::BACKOFF);
            continue;
        }
        failures = 0;
        if (cancel) signal->cancelled.request_stop();
        if (suspend) term::stop_like_ctrl_z();
    }
}

void interrupt_loop(std::shared_ptr<Signal> signal, uint64_t seen) {
    while (!signal->stop.load()) {
        if (interrupt_count.load(std::memory_order_relaxed) != seen) {
            signal->cancelled.request_stop();
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

bool CancelHandle::cancelled(std::optional<std::chrono::milliseconds> timeout) const {
    if (is_cancelled()) return true;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    auto token = this->token();
    if (timeout) return !cv.wait_for(lock, token, *timeout, [] { return false; }) && is_cancelled();
    cv.wait(lock, token, [] { return false; });
    return true;
}

bool is_cancel_key(const term::KeyEvent& key) {
    if (key.code == term::KeyCode::Esc) return true;
    if (key.code != term::KeyCode::Char) return false;
    if (key.ch == U'q') return true;
    // A terminal sends Ctrl-C as the byte 3; the enhanced protocol as c + Control.
    return key.ch == U'c' && key.ctrl();
}

bool cancels_wait(const term::KeyEvent& key, bool typed_ahead) {
    // Once a line is being typed ahead, its q is a letter of it.
    if (typed_ahead && key.code == term::KeyCode::Char && key.ch == U'q') return false;
    return is_cancel_key(key);
}

// A worker thread that can be waited for with a time-out and left to finish
// on its own when it does not end in time.
struct CancelListener::Worker {
    std::thread thread;
    std::future<void> finished;

    template <class F>
    explicit Worker(F&& body) {
        std::promise<void> done;
        finished = done.get_future();
        thread = std::thread([body = std::forward<F>(body), done = std::move(done)]() mutable {
            body();
            done.set_value();
        });
    }
    void join_within(std::chrono::milliseconds limit) {
        if (finished.wait_for(limit) == std::future_status::ready)
            thread.join();
        else
            thread.detach();  // it sees the stop flag within one poll and ends
    }
    ~Worker() {
        if (thread.joinable()) thread.detach();
    }
};

std::unique_ptr<CancelListener> CancelListener::start(ListenerOptions options) {
    std::unique_ptr<CancelListener> l(new CancelListener());
    l->signal_ = std::make_shared<Signal>();
    if (options.keys) {
        try {
            term::enable_raw_mode(options.in_fd);
            l->raw_mode_ = true;
        } catch (const term::TermError&) {
            // Not a terminal: only the interrupt signal can cancel.
        }
    }
    if (l->raw_mode_)
        l->keyboard_ = std::make_unique<Worker>([s = l->signal_, fd = options.in_fd] { keyboard_loop(s, fd); });
    acquire_interrupt_handler();
    uint64_t seen = interrupt_count.load();
    l->interrupt_ = std::make_unique<Worker>([s = l->signal_, seen] { interrupt_loop(s, seen); });
    return l;
}

void CancelListener::shutdown() {
    if (shutdown_done_) return;
    shutdown_done_ = true;
    signal_->stop.store(true);
    if (keyboard_) keyboard_->join_within(KEYBOARD_JOIN);
    keyboard_.reset();
    if (interrupt_) interrupt_->join_within(SIGNAL_JOIN);
    interrupt_.reset();
    release_interrupt_handler();
    if (raw_mode_) {
        term::disable_raw_mode();
        raw_mode_ = false;
    }
}

CancelListener::~CancelListener() {
    if (shutdown_done_) return;
    shutdown_done_ = true;
    signal_->stop.store(true);
    keyboard_.reset();
    interrupt_.reset();
    release_interrupt_handler();
    if (raw_mode_) term::disable_raw_mode();
}

void CancelGuard::stop() {
    if (!listener_) return;
    listener_->shutdown();
    listener_.reset();
}

std::pair<CancelHandle, CancelGuard> watch_cancel(ListenerOptions options) {
    auto listener = CancelListener::start(options);
    auto handle = listener->handle();
    return {handle, CancelGuard(std::move(listener))};
}

struct ShellInterrupts::State {
    int pipe[2] = {-1, -1};
    std::mutex mutex;
    std::stop_source input;  // the current input's
    uint64_t seen = 0;       // the count when it began: an older Ctrl-C is not its
};

ShellInterrupts::ShellInterrupts() : state_(std::make_shared<State>()) {
    if (::pipe2(state_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) state_->pipe[0] = state_->pipe[1] = -1;
    interrupt_wake_fd.store(state_->pipe[1]);
    acquire_interrupt_handler();
    state_->seen = interrupt_count.load();
    if (state_->pipe[0] < 0) return;  // without a pipe Ctrl-C is still ignored, only not seen
    watcher_ = std::jthread([state = state_](std::stop_token stop) {
        std::stop_callback wake(stop, [&] {
            [[maybe_unused]] auto n = ::write(state->pipe[1], "!", 1);
        });
        while (!stop.stop_requested()) {
            struct pollfd p {state->pipe[0], POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            char buf[64];
            while (::read(state->pipe[0], buf, sizeof buf) > 0) {
            }
            auto now = interrupt_count.load();
            std::lock_guard lock(state->mutex);
            if (now != state->seen) state->input.request_stop();
        }
    });
}

ShellInterrupts::~ShellInterrupts() {
    watcher_ = {};  // stops and joins
    release_interrupt_handler();
    interrupt_wake_fd.store(-1);
    for (int fd : state_->pipe)
        if (fd >= 0) ::close(fd);
}

std::stop_token ShellInterrupts::begin() {
    std::lock_guard lock(state_->mutex);
    state_->input = std::stop_source();
    state_->seen = interrupt_count.load();
    return state_->input.get_token();
}

namespace detail {

bool print_label(std::string_view label) {
    bool terminal = platform::term::stderr_is_tty();
    std::string line =
        std::string("\x1b[2m").append(text::strip_controls(label)).append(terminal ? "\x1b[0m" : "\x1b[0m\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return terminal;
}

void erase_label() {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
}

void print_cancelled() {
    std::fputs("\x1b[2m(cancelled)\x1b[0m\n", stdout);
    std::fflush(stdout);
}

}  // namespace detail

}  // namespace vesk::cli::cancel
