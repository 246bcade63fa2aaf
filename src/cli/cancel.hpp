// cli/cancel.hpp — lets the user abort a request in flight with Esc, q or
// Ctrl-C. A listener puts the terminal in raw mode and watches the keys from
// its own thread, and the interrupt signal from another; either raises one
// shared cancel signal that stays raised until the listener is gone. The
// other keys typed meanwhile wait for the next prompt. Stop the listener
// before any prompt (it owns the keyboard) and start a new one after.
//
//     auto [handle, guard] = cancel::watch_cancel();
//     auto r = events.recv(handle.token(), 2s);   // ends early on a cancel
//     guard.stop();
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/interrupt.hpp"
#include "platform/term/keys.hpp"
#include "platform/term/terminal.hpp"

namespace vesk::cli::cancel {

// The flags shared by a listener, its workers and every handle.
struct Signal {
    std::atomic<bool> stop{false};  // tells the workers to end
    std::stop_source cancelled;     // requested once, never reset
};

// The waiting side of a listener; cheap to copy.
class CancelHandle {
public:
    CancelHandle() : signal_(std::make_shared<Signal>()) {}
    explicit CancelHandle(std::shared_ptr<Signal> s) : signal_(std::move(s)) {}

    bool is_cancelled() const { return signal_->cancelled.stop_requested(); }
    // A token that is stopped when the user cancels: hand it to any wait
    // (`Receiver::recv`, a condition variable) to wake it on a cancel.
    std::stop_token token() const { return signal_->cancelled.get_token(); }
    // Waits for the cancel; true once raised, false when `timeout` passed.
    bool cancelled(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
    // Raises the signal (what the key and signal workers do).
    void raise() const { signal_->cancelled.request_stop(); }

private:
    std::shared_ptr<Signal> signal_;
};

// Whether a key aborts: Esc or `q` with any modifiers, or Ctrl-C. Upper-case
// Q and C, a plain c, arrows and everything else do not.
bool is_cancel_key(const platform::term::KeyEvent& key);
// Whether a key typed while a request waits aborts it: a cancel key, but a
// `q` only while nothing else is typed ahead (a letter of the next line is
// not a cancel). Every other key is kept for the next prompt.
bool cancels_wait(const platform::term::KeyEvent& key, bool typed_ahead);

struct ListenerOptions {
    int in_fd = platform::term::STDIN_FD;
    // False: the keyboard is left alone (no raw mode, no key thread); only
    // the interrupt signal cancels.
    bool keys = true;
};

class CancelListener {
public:
    static constexpr std::chrono::milliseconds POLL{120};
    static constexpr std::chrono::milliseconds BACKOFF{60};
    static constexpr std::chrono::milliseconds KEYBOARD_JOIN{250};
    static constexpr std::chrono::milliseconds SIGNAL_JOIN{100};
    static constexpr int MAX_POLL_FAILURES = 5;

    // Never fails: without raw mode (no terminal) only the interrupt signal
    // can cancel.
    static std::unique_ptr<CancelListener> start(ListenerOptions options = {});
    ~CancelListener();  // without shutdown: stops the workers without waiting
    CancelListener(const CancelListener&) = delete;
    CancelListener& operator=(const CancelListener&) = delete;

    CancelHandle handle() const { return CancelHandle(signal_); }
    bool entered_raw_mode() const { return raw_mode_; }

    // Stops both workers (waiting at most 250 + 100 ms) and restores the
    // terminal. Runs once; later calls return at once.
    void shutdown();

private:
    CancelListener() = default;
    struct Worker;

    std::shared_ptr<Signal> signal_;
    std::unique_ptr<Worker> keyboard_;
    std::unique_ptr<Worker> interrupt_;
    bool raw_mode_ = false;
    bool shutdown_done_ = false;
};

// Owns one listener; `stop` shuts it down and drops it (a second stop, or a
// stop of an empty guard, does nothing).
class CancelGuard {
public:
    CancelGuard() = default;
    explicit CancelGuard(std::unique_ptr<CancelListener> l) : listener_(std::move(l)) {}
    void stop();
    bool running() const { return listener_ != nullptr; }

private:
    std::unique_ptr<CancelListener> listener_;
};

std::pair<CancelHandle, CancelGuard> watch_cancel(ListenerOptions options = {});

// Ctrl-C at the shell: while this lives, the interrupt signal never ends
// the process. The terminal sends it only while nothing reads keys in raw
// mode (between prompts, while a command waits); `begin` gives a fresh token
// for one input, which a Ctrl-C from then on stops. One at a time.
class ShellInterrupts {
public:
    ShellInterrupts();
    ~ShellInterrupts();
    ShellInterrupts(const ShellInterrupts&) = delete;
    ShellInterrupts& operator=(const ShellInterrupts&) = delete;

    std::stop_token begin();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::jthread watcher_;
};

namespace detail {
// On a terminal the label stays on its line, to be erased once the wait is
// over (true); elsewhere it is a line of its own, and stays.
bool print_label(std::string_view label);
void erase_label();
void print_cancelled();

template <class R>
struct Pending {
    std::mutex mutex;
    std::condition_variable_any done_cv;
    bool done = false;
    std::optional<R> value;
    std::exception_ptr error;
};
}  // namespace detail

// Runs `fn` on its own thread and waits for it or for a cancel on `handle`,
// whichever comes first (the cancel is looked at first on every wake-up).
// None when cancelled: `fn` is abandoned and runs on unattended, so it must
// own everything it touches (copies, shared pointers). An exception of `fn`
// is rethrown here.
template <class F>
auto race(const CancelHandle& handle, F&& fn) -> std::optional<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto pending = std::make_shared<detail::Pending<R>>();
    // The worker waits on the caller's behalf: the caller's Ctrl-C ends its waits too.
    std::thread worker([pending, interrupt = platform::interrupt_token(), fn = std::forward<F>(fn)]() mutable {
        platform::InterruptScope scope(std::move(interrupt));
        std::optional<R> value;
        std::exception_ptr error;
        try {
            value.emplace(fn());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(pending->mutex);
        pending->value = std::move(value);
        pending->error = error;
        pending->done = true;
        pending->done_cv.notify_all();
    });
    {
        std::unique_lock lock(pending->mutex);
        pending->done_cv.wait(lock, handle.token(), [&] { return pending->done; });
    }
    if (handle.is_cancelled()) {
        worker.detach();
        return std::nullopt;
    }
    worker.join();
    if (pending->error) std::rethrow_exception(pending->error);
    return std::move(pending->value);
}

// Runs `fn` as `race` does under a fresh listener, showing `label` (dim, on
// standard error) meanwhile when it is not empty: on a terminal the label's
// line is erased again before anything follows. On a cancel prints
// "(cancelled)" and gives none.
template <class F>
auto run_cancellable(std::string_view label, F&& fn, ListenerOptions options = {})
    -> std::optional<std::invoke_result_t<std::decay_t<F>&>> {
    bool erase = !label.empty() && detail::print_label(label);
    auto listener = CancelListener::start(options);
    auto handle = listener->handle();
    std::optional<std::invoke_result_t<std::decay_t<F>&>> result;
    try {
        result = race(handle, std::forward<F>(fn));
    } catch (...) {
        listener->shutdown();
        if (erase) detail::erase_label();
        throw;
    }
    listener->shutdown();
    listener.reset();
    if (erase) detail::erase_label();
    if (!result) detail::print_cancelled();
    return result;
}

}  // namespace vesk::cli::cancel
