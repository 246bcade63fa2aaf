#include "support/loopback_server.hpp"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "support/fork_gate.hpp"

#if defined(__SANITIZE_THREAD__)
// httplib is a Debian library built without the thread sanitizer: the
// hand-overs between its threads (atomics inlined in it) are invisible, so its
// own accesses would look like races. Accesses from our code stay checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace vesk::test {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// httplib adds the peer's address as pseudo headers; they were never sent.
bool is_pseudo_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    auto want = lower(name);
    for (const auto& [n, v] : headers)
        if (n == want) return v;
    return std::nullopt;
}

// --- StreamFeed --------------------------------------------------------------------

void StreamFeed::send(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(bytes));
    }
    cv_.notify_all();
}

void StreamFeed::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    cv_.notify_all();
}

void StreamFeed::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    cv_.notify_all();
}

bool StreamFeed::wait_client_gone(std::chrono::milliseconds timeout, std::string probe) {
    std::unique_lock lock(mutex_);
    probe_ = std::move(probe);
    cv_.notify_all();
    bool gone = cv_.wait_for(lock, timeout, [&] { return client_gone_; });
    probe_.reset();
    return gone;
}

StreamFeed::Step StreamFeed::next(std::string& out, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return !queue_.empty() || finished_ || aborted_ || probe_; });
    if (aborted_) return Step::Abort;
    if (!queue_.empty()) {
        out = std::move(queue_.front());
        queue_.pop_front();
        return Step::Data;
    }
    if (finished_) return Step::Finish;
    if (probe_) {
        out = *probe_;
        return Step::Data;
    }
    return Step::Idle;
}

void StreamFeed::mark_client_gone() {
    {
        std::lock_guard lock(mutex_);
        client_gone_ = true;
    }
    cv_.notify_all();
}

bool StreamFeed::client_gone() const {
    std::lock_guard lock(mutex_);
    return client_gone_;
}

// --- the server's threads ---------------------------------------------------------

// A thread on a stack smaller than the default. A child forked from the test
// gets the stacks of the parent's threads back as free; a thread it starts
// would reuse one, and with it the parent thread's id, which the thread
// sanitizer still counts as running ("dup thread"). A default-sized thread
// cannot take a smaller stack, so the ids of the server's threads stay unused.
class ServerThread {
public:
    explicit ServerThread(std::function<void()> fn) : fn_(std::make_unique<std::function<void()>>(std::move(fn))) {
        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        ::pthread_attr_setstacksize(&attr, 2u << 20);
        int err = ::pthread_create(&id_, &attr, [](void* f) -> void* {
            (*static_cast<std::function<void()>*>(f))();
            return nullptr;
        }, fn_.get());
        ::pthread_attr_destroy(&attr);
        if (err != 0) throw std::runtime_error("loopback server: cannot start a thread");
        joinable_ = true;
    }
    ServerThread(ServerThread&& o) noexcept : fn_(std::move(o.fn_)), id_(o.id_), joinable_(std::exchange(o.joinable_, false)) {}
    ServerThread& operator=(ServerThread&&) = delete;
    ~ServerThread() { join(); }
    void join() {
        if (joinable_) ::pthread_join(id_, nullptr);
        joinable_ = false;
    }

private:
    std::unique_ptr<std::function<void()>> fn_;
    pthread_t id_{};
    bool joinable_ = false;
};

// -------------------------------------------------------

// httplib's thread pool with the fork gate: a worker holds it while it serves
// a connection and lets go of it only while it waits for one (an answer's
// delay and a stream's pauses open it too), so a test can fork a child on a
// terminal while the server runs. The listening thread needs no gate: it
// blocks in accept() and hands each connection over without allocating.
class GatedPool : public httplib::TaskQueue {
public:
    GatedPool(size_t n, std::function<void()> ready) {
        fork_gate::Running running;
        for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return started_ == threads_.size(); });
        ready();
    }

    void enqueue(std::function<void()> fn) override {
        {
            fork_gate::Running running;
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(fn));
        }
        wake_.notify_all();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    void work() {
        {
            std::lock_guard lock(mutex_);
            ++started_;
        }
        wake_.notify_all();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
            }
            // The gate before the queue's lock, as enqueue takes them.
            fork_gate::Running running;
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) continue;  // another worker took it
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::vector<ServerThread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    size_t started_ = 0;
    bool stopping_ = false;
};

// --- LoopbackServer -------------------------------------------------------------------

struct LoopbackServer::Impl {
    struct Route {
        std::function<Answer(const RecordedRequest&)> handler;
        std::shared_ptr<StreamFeed> feed;
        int stream_status = 200;
        std::string stream_type;
    };

    httplib::Server server;
    std::optional<ServerThread> thread;
    std::promise<void> started;  // the accept loop and its workers are up
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // a request arrived, or the server stops
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<RecordedRequest> requests;
    bool stopping = false;

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.target.empty() ? req.path : req.target;
        for (const auto& [name, value] : req.headers)
            if (!is_pseudo_header(name)) rec.headers.emplace_back(lower(name), value);
        rec.body = req.body;
        rec.remote_port = req.remote_port;
        std::string bare = rec.path.substr(0, rec.path.find('?'));

        std::optional<Route> route;
        {
            std::lock_guard lock(mutex);
            requests.push_back(rec);
            if (auto it = routes.find({req.method, bare}); it != routes.end()) route = it->second;
        }
        changed.notify_all();

        if (!route) {
            res.status = 404;
            res.set_content("no scripted answer", "text/plain");
            return;
        }
        if (route->feed) {
            serve_stream(res, *route);
            return;
        }
        Answer a = route->handler(rec);
        if (a.delay.count() > 0) {
            fork_gate::Waiting waiting;
            std::unique_lock lock(mutex);
            changed.wait_for(lock, a.delay, [&] { return stopping; });
        }
        res.status = a.status;
        for (const auto& [n, v] : a.headers) res.set_header(n, v);
        res.set_content(a.body, a.content_type);
    }

    void serve_stream(httplib::Response& res, const Route& route) {
        res.status = route.stream_status;
        auto feed = route.feed;
        res.set_chunked_content_provider(route.stream_type, [this, feed](size_t, httplib::DataSink& sink) {
            for (;;) {
                std::string data;
                StreamFeed::Step step;
                {
                    fork_gate::Waiting waiting;
                    step = feed->next(data, std::chrono::milliseconds(20));
                }
                switch (step) {
                    case StreamFeed::Step::Data:
                        if (!sink.write(data.data(), data.size())) {
                            feed->mark_client_gone();
                            return false;
                        }
                        return true;
                    case StreamFeed::Step::Finish:
                        sink.done();
                        return true;
                    case StreamFeed::Step::Abort:
                        return false;
                    case StreamFeed::Step::Idle: {
                        std::lock_guard lock(mutex);
                        if (stopping) return false;
                        break;
                    }
                }
            }
        });
    }
};

LoopbackServer::LoopbackServer(bool keep_alive) : impl_(std::make_unique<Impl>()) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that leaves must not end the test run
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Patch(".*", handler);
    impl_->server.Delete(".*", handler);
    // A reply's head and body go out as separate writes; without this the
    // client's delayed acknowledgement holds the body back for ~40 ms.
    impl_->server.set_tcp_nodelay(true);
    if (keep_alive) impl_->server.set_keep_alive_timeout(1);
    else impl_->server.set_keep_alive_max_count(1);
    auto started = impl_->started.get_future();
    impl_->server.new_task_queue = [impl = impl_.get()] {
        return new GatedPool(std::max(8u, std::thread::hardware_concurrency()), [impl] { impl->started.set_value(); });
    };
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
    // The socket is listening once bound, so clients may connect right away.
    impl_->thread.emplace([this] { impl_->server.listen_after_bind(); });
    // A stop before the accept loop runs would be lost and leave it blocked
    // forever, and a fork must not meet workers still starting, so the
    // constructor returns only once the loop and its workers are up.
    started.wait_for(10s);
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
    if (impl_->thread) impl_->thread->join();
}

int LoopbackServer::port() const { return impl_->port; }

int LoopbackServer::unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind() on 127.0.0.1 failed");
    }
    // Bound without listening: connecting is refused, and the descriptor is
    // deliberately kept open for the rest of the process.
    return ntohs(addr.sin_port);
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void LoopbackServer::on(std::string method, std::string path, Answer answer) {
    on(std::move(method), std::move(path), [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void LoopbackServer::on(std::string method, std::string path, std::function<Answer(const RecordedRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = Impl::Route{std::move(handler), nullptr, 200, {}};
}

std::shared_ptr<StreamFeed> LoopbackServer::stream(std::string method, std::string path, int status,
                                                   std::string content_type) {
    auto feed = std::make_shared<StreamFeed>();
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = Impl::Route{nullptr, feed, status, std::move(content_type)};
    return feed;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::optional<RecordedRequest> LoopbackServer::wait_for_request(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; })) return std::nullopt;
    return impl_->requests[n - 1];
}

}  // namespace vesk::test
