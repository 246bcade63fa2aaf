// loopback_server.hpp — an in-process HTTP server on 127.0.0.1 (a free port)
// for tests: scripted answers per method and path, every request recorded,
// and streamed bodies whose chunks the test sends one at a time.
//
//     test::LoopbackServer server;
//     server.on("GET", "/goals", test::Answer::json(200, R"({"goals":[]})"));
//     auto feed = server.stream("POST", "/chat/stream");
//     ... start the client ...
//     feed->send("event: chunk\ndata: {\"content\":\"Hi\"}\n\n");
//     feed->finish();
//     auto req = server.wait_for_request(1);
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::test {

using namespace std::chrono_literals;

struct RecordedRequest {
    std::string method;
    std::string path;  // as sent, query included, nothing decoded
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    int remote_port = 0;  // the client's port: equal ports mean a reused connection

    std::optional<std::string> header(std::string_view name) const;
};

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "text/plain";
    // Holds the answer back this long (or until the server stops).
    std::chrono::milliseconds delay{0};

    static Answer json(int status, std::string body) { return {status, {}, std::move(body), "application/json", {}}; }
    static Answer text(int status, std::string body) { return {status, {}, std::move(body), "text/plain", {}}; }
};

// The body of a streamed answer, fed by the test. The status and headers go
// out at once; each `send` becomes one chunk on the wire.
class StreamFeed {
public:
    void send(std::string bytes);
    // Ends the body properly.
    void finish();
    // Breaks the connection off in the middle of the body.
    void abort();
    // Waits until the client has gone away (its end of the connection closed).
    // The server notices only when it writes, so `probe` bytes are sent every
    // few milliseconds while waiting; pass bytes the client can ignore.
    bool wait_client_gone(std::chrono::milliseconds timeout, std::string probe = " ");

    // Server side: the next action for the connection (internal).
    enum class Step { Data, Finish, Abort, Idle };
    Step next(std::string& out, std::chrono::milliseconds wait);
    void mark_client_gone();
    bool client_gone() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool finished_ = false;
    bool aborted_ = false;
    bool client_gone_ = false;
    std::optional<std::string> probe_;
};

class LoopbackServer {
public:
    // Listening when constructed. Connections close after each answer unless
    // `keep_alive` is set; an idle kept-alive connection delays the server's
    // shutdown by up to a second.
    explicit LoopbackServer(bool keep_alive = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const;
    // A loopback port nobody listens on, for "no answer" cases. The port stays
    // bound (never listening) until the process ends, so a server started by
    // a test running alongside cannot be given it.
    static int unused_port();
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // The answer to every request with this method and path (query ignored).
    // Unscripted requests get 404 with the body "no scripted answer".
    void on(std::string method, std::string path, Answer answer);
    void on(std::string method, std::string path, std::function<Answer(const RecordedRequest&)> handler);
    // A streamed answer: status and headers first, then what the test feeds.
    std::shared_ptr<StreamFeed> stream(std::string method, std::string path, int status = 200,
                                       std::string content_type = "text/event-stream");

    std::vector<RecordedRequest> requests() const;
    // The n-th request (1-based) once it has arrived, none on time-out.
    std::optional<RecordedRequest> wait_for_request(size_t n, std::chrono::milliseconds timeout = 10s) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::test
