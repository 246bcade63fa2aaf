// platform/sync.hpp — the few cross-thread primitives every subsystem uses:
// a bounded channel, a watch signal, one-shot replies and detached tasks.
//
//     auto [tx, rx] = platform::channel<Event>(64);
//     platform::spawn("reader", [tx = std::move(tx)]() mutable { tx.send(...); });
//     while (auto r = rx.recv(stop, 5s)) use(*r);   // ends on close, stop or time-out
//
// Every wait ends: a receive takes a stop token and an optional time-out, a
// send fails as soon as the receiver is gone, and a channel reports closed
// once every sender has been dropped and the queue is drained.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::platform {

enum class RecvStatus {
    Value,    // a value was taken
    Timeout,  // nothing arrived within the time-out
    Closed,   // every sender is gone (or the channel was closed) and nothing is queued
    Stopped,  // the stop token was triggered
};

// The outcome of a receive. Tests true only when it carries a value.
template <class T>
struct Recv {
    RecvStatus status = RecvStatus::Closed;
    std::optional<T> value;

    explicit operator bool() const noexcept { return status == RecvStatus::Value; }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    std::condition_variable_any readable;  // a value arrived, or the last sender left
    std::condition_variable_any writable;  // room appeared, or the receiver left
    std::deque<T> queue;
    size_t capacity;
    size_t senders = 0;
    bool receiver_alive = true;
    bool closed = false;  // no more sends accepted
    bool more_follows = false;  // the last send said more of its burst comes at once

    bool send_refused() const { return closed || !receiver_alive; }
};

// Waits on `cv` until `ready()` holds; with a stop token and optional time-out.
// Returns true when ready, false when stopped or timed out (the caller tells
// which apart by checking the token).
template <class Pred>
bool wait_until_ready(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                      std::stop_token stop, std::optional<std::chrono::milliseconds> timeout,
                      Pred ready) {
    if (timeout) return cv.wait_for(lock, stop, *timeout, ready);
    return cv.wait(lock, stop, ready);
}

}  // namespace detail

template <class T>
class Receiver;

// The sending end. Copies share the channel; the channel closes for the
// receiver when the last copy is dropped (or `close` is called).
template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Blocks while the channel is full. False when the receiver is gone, the
    // channel was closed or `stop` was triggered; the value is then dropped.
    bool send(T value, std::stop_token stop = {}) {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        auto& s = *state_;
        bool ok = detail::wait_until_ready(s.writable, lock, std::move(stop), std::nullopt, [&] {
            return s.send_refused() || s.queue.size() < s.capacity;
        });
        if (!ok || s.send_refused()) return false;
        s.queue.push_back(std::move(value));
        s.more_follows = false;
        lock.unlock();
        s.readable.notify_one();
        return true;
    }

    // Sends `values` in order and empties the vector (its capacity is kept
    // for reuse). Each stretch that fits the queue goes in under one lock with
    // one wake-up, so a burst costs the receiver one hand-off, not one each.
    // False, as for send, when the rest could not be delivered.
    // `more_follows` tells the receiver (`Receiver::more_follows`) that more
    // of the same burst is already in hand and follows without waiting, so it
    // may gather before it passes anything on; a stretch with values still
    // behind it says so by itself.
    bool send_all(std::vector<T>& values, std::stop_token stop = {}, bool more_follows = false) {
        size_t next = 0;
        bool ok = static_cast<bool>(state_);
        while (ok && next < values.size()) {
            std::unique_lock lock(state_->mutex);
            auto& s = *state_;
            ok = detail::wait_until_ready(s.writable, lock, stop, std::nullopt, [&] {
                return s.send_refused() || s.queue.size() < s.capacity;
            });
            if (!ok || s.send_refused()) {
                ok = false;
                break;
            }
            while (next < values.size() && s.queue.size() < s.capacity) s.queue.push_back(std::move(values[next++]));
            s.more_follows = more_follows || next < values.size();
            lock.unlock();
            s.readable.notify_one();
        }
        values.clear();
        return ok;
    }

    enum class TrySend { Sent, Full, Closed };
    // Never blocks.
    TrySend try_send(T value) {
        if (!state_) return TrySend::Closed;
        std::unique_lock lock(state_->mutex);
        if (state_->send_refused()) return TrySend::Closed;
        if (state_->queue.size() >= state_->capacity) return TrySend::Full;
        state_->queue.push_back(std::move(value));
        state_->more_follows = false;
        lock.unlock();
        state_->readable.notify_one();
        return TrySend::Sent;
    }

    // True once the receiver is gone or the channel was closed.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->send_refused();
    }

    // Drops this end now instead of at destruction.
    void reset() {
        detach();
        state_.reset();
    }

private:
    friend class Receiver<T>;
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        if (--state_->senders == 0) {
            lock.unlock();
            state_->readable.notify_all();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end; move-only. Dropping it makes every pending and later
// send fail, so producers stop instead of blocking forever.
template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
            more_follows_ = o.more_follows_;
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for the next value. Queued values are still delivered after the
    // senders are gone; Closed comes only once the queue is empty.
    Recv<T> recv(std::stop_token stop = {}, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        auto& s = *state_;
        bool ready = detail::wait_until_ready(s.readable, lock, stop, timeout, [&] {
            return !s.queue.empty() || s.senders == 0 || s.closed;
        });
        if (!s.queue.empty()) return take(lock);
        if (ready) return {RecvStatus::Closed, std::nullopt};
        return {stop.stop_requested() ? RecvStatus::Stopped : RecvStatus::Timeout, std::nullopt};
    }

    Recv<T> recv(std::chrono::milliseconds timeout) { return recv(std::stop_token{}, timeout); }

    // Never blocks: Value, Timeout (nothing queued right now) or Closed.
    Recv<T> try_recv() {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        if (!state_->queue.empty()) return take(lock);
        if (state_->senders == 0 || state_->closed) return {RecvStatus::Closed, std::nullopt};
        return {RecvStatus::Timeout, std::nullopt};
    }

    // Waits like recv for a first value, then takes it and every value queued
    // behind it, appended to `out` in order: a burst is taken in one wake-up
    // while a lone value is still delivered at once. Value when anything was
    // taken, else Closed, Stopped or Timeout as for recv.
    RecvStatus recv_all(std::vector<T>& out, std::stop_token stop = {},
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        if (!state_) return RecvStatus::Closed;
        std::unique_lock lock(state_->mutex);
        auto& s = *state_;
        bool ready = detail::wait_until_ready(s.readable, lock, stop, timeout, [&] {
            return !s.queue.empty() || s.senders == 0 || s.closed;
        });
        if (!s.queue.empty()) return take_all(lock, out);
        if (ready) return RecvStatus::Closed;
        return stop.stop_requested() ? RecvStatus::Stopped : RecvStatus::Timeout;
    }

    // Never blocks: takes whatever is queued. Value, Timeout (nothing queued
    // right now) or Closed.
    RecvStatus try_recv_all(std::vector<T>& out) {
        if (!state_) return RecvStatus::Closed;
        std::unique_lock lock(state_->mutex);
        if (!state_->queue.empty()) return take_all(lock, out);
        if (state_->senders == 0 || state_->closed) return RecvStatus::Closed;
        return RecvStatus::Timeout;
    }

    // Whether the sender, at the last take, said that more of the same burst
    // follows at once (`Sender::send_all`).
    bool more_follows() const { return more_follows_; }

    // Refuses further sends; values already queued can still be received.
    void close() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        state_->closed = true;
        lock.unlock();
        state_->writable.notify_all();
        state_->readable.notify_all();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    Recv<T> take(std::unique_lock<std::mutex>& lock) {
        Recv<T> r{RecvStatus::Value, std::move(state_->queue.front())};
        state_->queue.pop_front();
        more_follows_ = state_->more_follows || !state_->queue.empty();
        lock.unlock();
        state_->writable.notify_one();
        return r;
    }

    RecvStatus take_all(std::unique_lock<std::mutex>& lock, std::vector<T>& out) {
        out.reserve(out.size() + state_->queue.size());
        for (auto& v : state_->queue) out.push_back(std::move(v));
        state_->queue.clear();
        more_follows_ = state_->more_follows;
        lock.unlock();
        state_->writable.notify_all();  // every blocked sender has room now
        return RecvStatus::Value;
    }

    void release() {
        if (!state_) return;
        std::deque<T> dropped;  // destroyed outside the lock
        std::unique_lock lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
        lock.unlock();
        state_->writable.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
    bool more_follows_ = false;
};

// A bounded channel holding at most `capacity` values (at least one).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity) {
    auto s = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(s), Receiver<T>(s)};
}

// ---------------------------------------------------------------------------
// One-shot replies: exactly one value, or "sender gone" when the sending end
// is dropped unused (a dialog closed without an answer, a task that failed).

template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(Sender<T> tx) : tx_(std::move(tx)) {}
    // Delivers the value; false when the receiver is gone or a value was sent.
    bool send(T value) {
        bool ok = tx_.try_send(std::move(value)) == Sender<T>::TrySend::Sent;
        tx_.reset();
        return ok;
    }
    bool is_closed() const { return tx_.is_closed(); }

private:
    Sender<T> tx_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}
    // Value, Closed (sender dropped without a value), Timeout or Stopped.
    Recv<T> recv(std::stop_token stop = {}, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        return rx_.recv(std::move(stop), timeout);
    }

private:
    Receiver<T> rx_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto [tx, rx] = channel<T>(1);
    return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

// ---------------------------------------------------------------------------
// Watch signal: receivers see the latest value and whether it changed since
// they last looked; they learn when the sending end is gone.

template <class T>
class WatchReceiver;

namespace detail {
template <class T>
struct WatchState {
    explicit WatchState(T v) : value(std::move(v)) {}
    std::mutex mutex;
    std::condition_variable_any changed;
    T value;
    uint64_t version = 0;
    bool sender_alive = true;
    // Called (outside the lock) after every send and when the sender leaves.
    std::vector<std::pair<uint64_t, std::function<void()>>> listeners;
    uint64_t next_listener = 0;

    void notify() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex);
            for (auto& l : listeners) calls.push_back(l.second);
        }
        changed.notify_all();
        for (auto& c : calls) c();
    }
};
}  // namespace detail

// Keeps a change listener registered; dropping it unregisters the listener
// (a call already running may still finish).
class WatchSubscription {
public:
    WatchSubscription() = default;
    WatchSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    WatchSubscription(WatchSubscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    WatchSubscription& operator=(WatchSubscription&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    ~WatchSubscription() { reset(); }
    void reset() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

template <class T>
class WatchSender {
public:
    WatchSender() = default;
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender() { release(); }

    // Replaces the value and wakes every waiting receiver.
    void send(T value) {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            ++state_->version;
        }
        state_->notify();
    }

    T current() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

private:
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U);
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
        }
        state_->notify();
        state_.reset();
    }
    std::shared_ptr<detail::WatchState<T>> state_;
};

// Copyable; each copy tracks its own "seen" version.
template <class T>
class WatchReceiver {
public:
    WatchReceiver() = default;

    // The latest value; marks it seen.
    T borrow_and_mark() {
        std::lock_guard lock(state_->mutex);
        seen_ = state_->version;
        return state_->value;
    }
    // The latest value without marking it seen.
    T current() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    // True when a value was sent since this receiver last marked one seen.
    bool has_changed() const {
        std::lock_guard lock(state_->mutex);
        return state_->version != seen_;
    }
    bool sender_gone() const {
        std::lock_guard lock(state_->mutex);
        return !state_->sender_alive;
    }

    // Waits for a value not yet seen and returns it (marked seen). Closed when
    // the sender is gone and nothing new is left.
    Recv<T> changed(std::stop_token stop = {}, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        std::unique_lock lock(state_->mutex);
        auto& s = *state_;
        bool ready = detail::wait_until_ready(s.changed, lock, stop, timeout,
                                              [&] { return s.version != seen_ || !s.sender_alive; });
        if (s.version != seen_) {
            seen_ = s.version;
            return {RecvStatus::Value, s.value};
        }
        if (ready) return {RecvStatus::Closed, std::nullopt};
        return {stop.stop_requested() ? RecvStatus::Stopped : RecvStatus::Timeout, std::nullopt};
    }

    // Calls `fn` after every later send and when the sender leaves, from the
    // sending thread, until the subscription is dropped. Lets a waiter on
    // something else wake for the signal too, e.g. by requesting a stop:
    //
    //     std::stop_source wake;
    //     auto sub = signal.on_change([&] { wake.request_stop(); });
    //     events.recv(wake.get_token());   // ends on the next event or a change
    //
    // `fn` must not touch this watch (it may run while a send is in progress).
    WatchSubscription on_change(std::function<void()> fn) {
        uint64_t id;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->next_listener++;
            state_->listeners.emplace_back(id, std::move(fn));
        }
        return WatchSubscription([state = state_, id] {
            std::lock_guard lock(state->mutex);
            std::erase_if(state->listeners, [id](const auto& l) { return l.first == id; });
        });
    }

private:
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U);
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::WatchState<T>> state_;
    uint64_t seen_ = 0;
};

// A watch signal starting at `initial` (which counts as already seen).
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
    auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

// ---------------------------------------------------------------------------
// Detached tasks.

namespace detail {
void report_task_failure(std::string_view name, std::string_view what);
}

// Runs `fn` on its own detached thread. An escaping exception is logged under
// the task's name instead of ending the program. Whatever the task touches
// must outlive it: capture shared state by value (channels, shared_ptr).
template <class F>
void spawn(std::string name, F&& fn) {
    std::thread([name = std::move(name), fn = std::forward<F>(fn)]() mutable {
        try {
            fn();
        } catch (const std::exception& e) {
            detail::report_task_failure(name, e.what());
        } catch (...) {
            detail::report_task_failure(name, "unknown failure");
        }
    }).detach();
}

}  // namespace vesk::platform
