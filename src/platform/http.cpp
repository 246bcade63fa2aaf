/*
 * Sends HTTP requests through libcurl, each on a worker thread of its own, and hands the answer
 * back to the calling thread. `RequestBuilder` fills a `Request`, `Client` starts a `Transfer` for
 * it, and the worker passes the head through a oneshot and the body through a bounded channel. A
 * `Response` then owns the body as a `ChunkSource`: a `LiveBody` fed by the worker, or a
 * `BufferedBody` once `buffer()` has drained it. `Control` is shared by both threads, so that
 * dropping the body or giving up the wait stops the transfer. Connections, DNS answers and TLS
 * sessions are kept in one `Pool`.
 */
#include "platform/http.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <variant>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/interrupt.hpp"
#include "platform/sync.hpp"
#include "text.hpp"
#include "url.hpp"

namespace vesk::platform::http {

using namespace std::chrono_literals;

// `configure` passes `.data()` of this result to curl as a C string, so each name must stay a
// NUL-terminated literal.
std::string_view method_name(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Patch: return "PATCH";
        case Method::Delete: return "DELETE";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "GET";
}

std::optional<std::string_view> reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

std::string status_text(int status) {
    auto phrase = reason_phrase(status);
    return fmt::format("{} {}", status, phrase ? *phrase : "<unknown status code>");
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "é" (C3 A9) gives
// "%C3%A9", and "a b&" gives "a+b%26". The unescaped set is the form encoding's, not the general
// URL one: '*' stays as it is, while '~' becomes "%7E".
std::string form_encode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // The loop variable must be unsigned: where `char` is signed, a byte from 0x80 up would be
    // negative and `c >> 4` would index before `hex`.
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

// --- the process-wide pool ---------------------------------------------------

// One share handle holds the connection cache, DNS cache and TLS sessions of
// every request. It is never freed: detached transfers may outlive main.
class Pool {
public:
    // The function-local static makes the first call build the pool exactly once, even when
    // several threads arrive together. The heap object also keeps one address, which curl holds as
    // the lock callbacks' user data.
    static Pool& get() {
        static Pool* pool = new Pool();
        return *pool;
    }
    CURLSH* share() const { return share_; }

private:
    Pool() {
        // The global set-up has to come before other curl calls. The lock callbacks are installed
        // before data kinds are shared, because curl uses them to guard the shared caches across
        // worker threads.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // Shared and single access both take the mutex exclusively; the access argument is ignored.
    // `unlock` is not told the access kind, so treating them alike keeps the pair matched.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Pool*>(self)->mutexes_[slot(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Pool*>(self)->mutexes_[slot(data)].unlock();
    }
    // Gives each kind of shared data its own mutex and clamps the index to the array: kind 3 uses
    // slot 3, a kind numbered 9 would use slot 7. `lock` and `unlock` must both go through here,
    // or they would touch different mutexes.
    static size_t slot(curl_lock_data data) { return std::min<size_t>(static_cast<size_t>(data), 7); }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, 8> mutexes_;
};

// --- one transfer ------------------------------------------------------------

struct Head {
    int status = 0;
    std::string url;
    Headers headers;
};

// What the worker thread and the body stream both hold.
struct Control {
    // Atomic because the worker's loop and `on_body` read it without taking `multi_mutex`.
    std::atomic<bool> aborted{false};
    // Guards `multi`, so a wake-up cannot reach a handle the worker is already cleaning up.
    std::mutex multi_mutex;
    CURLM* multi = nullptr;  // set while the transfer runs

    // The flag is set before the wake-up, so a worker roused from its poll sees it at the next
    // loop test. When `multi` is still null the flag alone is enough: the worker tests it before
    // its first step. Calling this after the transfer has ended does nothing more than set the
    // flag.
    void abort() {
        aborted = true;
        std::lock_guard lock(multi_mutex);
        if (multi) curl_multi_wakeup(multi);
    }
};

// The most pieces that may wait between worker and reader. When the queue is full the worker
// blocks in `on_body` and stops reading from the socket, so a slow reader limits how much of a
// streamed body is held in memory.
constexpr size_t kBodyQueue = 16;

class Transfer {
public:
    Transfer(const Request& req, std::optional<std::chrono::milliseconds> timeout, std::shared_ptr<Control> control,
             OneshotSender<std::variant<Head, std::string>> head_tx, Sender<Chunk> body_tx)
        : request_(req),
          timeout_(timeout),
          control_(std::move(control)),
          head_tx_(std::move(head_tx)),
          body_tx_(std::move(body_tx)) {}

    // Drives the transfer to its end on the worker thread. Unless it was aborted, it sends exactly
    // one head or failure text, and after a delivered head one closing chunk, `End` or `Failed`.
    // An aborted run sends no closing chunk, as the reader has given up by then.
    void run() {
        CURL* easy = curl_easy_init();
        CURLM* multi = curl_multi_init();
        if (!easy || !multi) {
            fail_head("could not start the transfer");
            if (easy) curl_easy_cleanup(easy);
            if (multi) curl_multi_cleanup(multi);
            return;
        }
        curl_slist* headers = configure(easy);
        curl_multi_add_handle(multi, easy);
        {
            // Publishes the handle so that `Control::abort` can wake the poll below. An abort that
            // came earlier is still seen, because the loop tests the flag first.
            std::lock_guard lock(control_->multi_mutex);
            control_->multi = multi;
        }
        CURLcode result = CURLE_OK;
        int running = 1;
        while (!control_->aborted) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                // A failure of the multi interface carries no result for the transfer, so it is
                // reported as a receive error.
                result = CURLE_RECV_ERROR;
                break;
            }
            // With one easy handle added, no running transfer means this one is finished; its
            // outcome is read from the message queue, not from `curl_multi_perform`.
            if (running == 0) {
                int left = 0;
                while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
                break;
            }
            // Sleeps until there is socket activity, a curl timer, a wake-up from `abort` or one
            // second has passed. A wake-up sent just before this call is not lost: it makes the
            // poll return at once.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        {
            // Withdraws the handle before it is freed below; from here on `abort` finds null and
            // leaves curl alone.
            std::lock_guard lock(control_->multi_mutex);
            control_->multi = nullptr;
        }
        bool aborted = control_->aborted;
        if (!aborted) {
            // Covers a successful transfer whose head `on_header` held back, such as an answer
            // with a `Location` that curl did not follow. `deliver_head` sets `head_sent_`, so the
            // code goes on to send `End`.
            if (!head_sent_ && result == CURLE_OK) deliver_head(easy);
            if (!head_sent_) {
                fail_head(describe(easy, result));
            } else if (result == CURLE_OK) {
                body_tx_.send({Chunk::Kind::End, {}});
            } else {
                body_tx_.send({Chunk::Kind::Failed, fmt::format("error reading response body: {}", detail(result))});
            }
        }
        // The easy handle leaves the multi handle before either is cleaned up. The header list
        // goes last because curl does not copy it and the easy handle points at it until then.
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

private:
    // Sets every option on the handle and returns the header list, which `run` must free once the
    // handle is gone. curl keeps plain pointers to the body bytes, the error buffer and this
    // object, so all of them are members or reached through members, and the `Transfer` must
    // outlive `run`.
    curl_slist* configure(CURL* easy) {
        curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
        curl_easy_setopt(easy, CURLOPT_SHARE, Pool::get().share());
        // Time-outs must not rely on signals, since the transfer runs on a thread of a
        // multi-threaded process.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buf_);
        // Ids are encoded, but a path must never be rewritten on its way out.
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Credentials stay with the host they were meant for.
        curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
        // A proxy's CONNECT answer is not the server's head.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // Covers the whole transfer, redirects and body included, so a slow reader of a streamed
        // body uses up the same allowance.
        if (timeout_) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_->count()));
        if (request_.connect_timeout)
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.connect_timeout->count()));

        const auto& r = request_;
        // Post, Put and Patch send a body even when none was given. It is then the empty string,
        // with length 0; without it curl would look for a POST body in its read callback.
        bool has_body = r.body.has_value() || r.method == Method::Post || r.method == Method::Put ||
                        r.method == Method::Patch;
        if (r.method == Method::Post) curl_easy_setopt(easy, CURLOPT_POST, 1L);
        else if (r.method != Method::Get) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_name(r.method).data());
        if (has_body) {
            const std::string& data = r.body ? *r.body : empty_;
            // An explicit length lets a body contain NUL bytes; otherwise curl would measure it
            // with `strlen`.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
            // curl does not copy these bytes. They live in `request_` or `empty_`, which is why
            // `empty_` is a member and not a local.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data.c_str());
        }

        curl_slist* list = nullptr;
        bool has_type = false;
        for (const auto& [name, value] : r.headers) {
            if (text::to_lower_ascii(name) == "content-type") has_type = true;
            list = curl_slist_append(list, fmt::format("{}: {}", name, value).c_str());
        }
        // curl would otherwise invent a form content type, and make bodies
        // over 1 KiB wait for a "100 Continue".
        if (has_body && !has_type) list = curl_slist_append(list, "Content-Type:");
        // A name with nothing after its colon tells curl to leave that header out, rather than to
        // send it empty.
        list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // The callbacks receive only the `Transfer`, so the handle is kept here for them to query
        // the status and the URL.
        easy_ = easy;
        return list;
    }

    // curl calls this once per header line, for every answer in a chain: 1xx replies, redirects
    // and the final one. Lines gather in `pending_` until the blank line that ends a block, which
    // decides whether that block is the head to deliver. It returns the full size each time, as
    // curl takes any other count for an error.
    static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        std::string_view line(data, size * n);
        if (self->head_sent_) return size * n;  // trailers
        if (line.starts_with("HTTP/")) {
            // A status line opens a new block, so headers of an earlier redirect or 1xx reply do
            // not leak into the final head.
            self->pending_.clear();
            return size * n;
        }
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
            bool informational = code < 200;  // 1xx, or no status yet
            // A 302 with a `Location` is held back because curl is about to follow it; a 304
            // without one is a final answer and is delivered. If curl then gives up, for instance
            // on too many redirects, the head is still unsent and `run` reports a transport
            // failure.
            bool followed = code >= 300 && code < 400 && self->has_location();
            if (!informational && !followed) self->deliver_head(self->easy_);
            return size * n;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            // Names are stored in lower case; `Response::header` relies on this and lowers just
            // the name it is asked for.
            std::string name = text::to_lower_ascii(text::trim(line.substr(0, colon)));
            std::string value(text::trim(line.substr(colon + 1)));
            self->pending_.emplace_back(std::move(name), std::move(value));
        }
        return size * n;
    }

    static size_t on_body(char* data, size_t size, size_t n, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        size_t len = size * n;
        // The reader must have its head before any data, so a head still pending goes out first.
        if (!self->head_sent_) self->deliver_head(self->easy_);
        if (len == 0) return 0;
        // Blocks while the reader is behind; fails once the reader is gone,
        // which aborts the transfer.
        if (self->control_->aborted || !self->body_tx_.send({Chunk::Kind::Data, std::string(data, len)})) return 0;
        return len;
    }

    bool has_location() const {
        return std::any_of(pending_.begin(), pending_.end(), [](const auto& h) { return h.first == "location"; });
    }

    // Sends the head and releases the caller waiting in `execute_streaming`. The oneshot carries a
    // single value, so `head_sent_` is set here and in `fail_head`, and callers test it before
    // sending.
    void deliver_head(CURL* easy) {
        Head head;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<int>(code);
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        // Falls back to the requested URL when curl reports none.
        head.url = effective ? effective : request_.url;
        head.headers = std::move(pending_);
        head_sent_ = true;
        head_tx_.send(std::move(head));
    }

    // Sends a text instead of a `Head`; `execute_streaming` turns that alternative into a
    // `TransportError`.
    void fail_head(std::string why) {
        head_sent_ = true;
        head_tx_.send(std::move(why));
    }

    std::string detail(CURLcode code) const {
        // The error buffer usually says more than the generic text for the code, but curl may
        // leave it empty, hence the fallback.
        std::string why = error_buf_[0] ? std::string(error_buf_) : std::string(curl_easy_strerror(code));
        if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) why = "dns error: " + why;
        return why;
    }

    std::string describe(CURL*, CURLcode code) const {
        return fmt::format("error sending request for url ({}): {}", request_.url, detail(code));
    }

    Request request_;
    std::optional<std::chrono::milliseconds> timeout_;
    std::shared_ptr<Control> control_;
    OneshotSender<std::variant<Head, std::string>> head_tx_;
    Sender<Chunk> body_tx_;
    CURL* easy_ = nullptr;
    Headers pending_;
    bool head_sent_ = false;
    char error_buf_[CURL_ERROR_SIZE] = {};
    const std::string empty_;
};

// The body of a live transfer.
class LiveBody : public ChunkSource {
public:
    LiveBody(Receiver<Chunk> rx, std::shared_ptr<Control> control) : rx_(std::move(rx)), control_(std::move(control)) {}
    // Stops the worker when the reader drops the body, even halfway. The members go after this,
    // and losing `rx_` also releases a worker blocked on a full queue.
    ~LiveBody() override { control_->abort(); }

    // Every piece already received comes back as one chunk: the reader
    // wakes once per burst instead of once per piece.
    Chunk next(std::chrono::milliseconds wait) override {
        // Once the body has ended, its last chunk is repeated on each further call, without
        // touching the channel.
        if (finished_) return *finished_;
        batch_.clear();
        // The user abandoning the wait on this thread ends it at once.
        auto status = rx_.recv_all(batch_, interrupt_token(), wait);
        // Neither case ends the body: the caller may call again, and has to check for an interrupt
        // itself, as `drain` does.
        if (status == RecvStatus::Timeout || status == RecvStatus::Stopped) return {Chunk::Kind::Timeout, {}};
        if (status == RecvStatus::Closed) {
            // A channel closed without a closing chunk means the body was cut short, so it is
            // reported as a failure, not as an end.
            finished_ = Chunk{Chunk::Kind::Failed, "error reading response body"};
            return *finished_;
        }
        // Merges the batch. With "ab", "cd" and `End` waiting, this call returns "abcd" and stores
        // `End`, which the next call returns; with `End` alone, it is returned straight away.
        Chunk data{Chunk::Kind::Data, {}};
        for (auto& c : batch_) {
            if (c.kind != Chunk::Kind::Data) {
                finished_ = std::move(c);  // nothing follows the end
                break;
            }
            // The first piece is moved instead of copied, which spares a copy in the common case
            // of a single piece.
            if (data.data.empty()) data.data = std::move(c.data);
            else data.data += c.data;
        }
        // The data before an end is delivered first; the end comes next call.
        if (finished_ && data.data.empty() && batch_.front().kind != Chunk::Kind::Data) return *finished_;
        return data;
    }

private:
    Receiver<Chunk> rx_;
    std::vector<Chunk> batch_;
    std::shared_ptr<Control> control_;
    std::optional<Chunk> finished_;
};

// A body already in memory, with the failure that ended it, if any.
class BufferedBody : public ChunkSource {
public:
    BufferedBody(std::string data, std::optional<std::string> failure)
        : data_(std::move(data)), failure_(std::move(failure)) {}

    Chunk next(std::chrono::milliseconds) override {
        // Hands everything over in one chunk and leaves `data_` empty, so the next call reaches
        // the failure or the end. An empty body skips the data chunk.
        if (!data_.empty()) return {Chunk::Kind::Data, std::exchange(data_, {})};
        if (failure_) return {Chunk::Kind::Failed, *failure_};
        return {Chunk::Kind::End, {}};
    }

private:
    std::string data_;
    std::optional<std::string> failure_;
};

constexpr std::string_view kTooLarge = "answer larger than 64 MiB";
static_assert(MAX_ANSWER_BYTES == size_t(64) << 20, "kTooLarge names the limit");

struct Drained {
    std::string data;
    std::optional<std::string> failure;
    bool too_large = false;
};

// Drains a body, up to MAX_ANSWER_BYTES: a server must not make the client
// hold whatever it sends. A long wait per step since the transfer's own
// time-out bounds it.
Drained drain(ChunkSource& body) {
    Drained out;
    for (;;) {
        Chunk c = body.next(1h);
        switch (c.kind) {
            case Chunk::Kind::Data:
                // Compares with the room left, which cannot underflow because `out.data` stays
                // within the limit. With 60 MiB held, a 4 MiB chunk still fits and a 5 MiB one is
                // refused.
                if (c.data.size() > MAX_ANSWER_BYTES - out.data.size()) {
                    // Releases what was collected, so an oversized answer keeps no memory; the
                    // caller gets the failure text alone.
                    out.data = std::string();
                    out.failure = std::string(kTooLarge);
                    out.too_large = true;
                    return out;
                }
                out.data += c.data;
                break;
            // A wait that ran out just starts another round, unless the user has interrupted; then
            // the exception leaves from here.
            case Chunk::Kind::Timeout: throw_if_interrupted(); break;  // the body goes with the response
            case Chunk::Kind::End: return out;
            // What arrived before the failure stays in `data`, next to the reason.
            case Chunk::Kind::Failed: out.failure = std::move(c.data); return out;
        }
    }
}

}  // namespace

Client::Client(std::optional<std::chrono::milliseconds> default_timeout) : default_timeout_(default_timeout) {
    Pool::get();
}

// --- Response ------------------------------------------------------------------

Response::Response(int status, std::string url, Headers headers, std::unique_ptr<ChunkSource> body)
    : status_(status), url_(std::move(url)), headers_(std::move(headers)), body_(std::move(body)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::string Response::path() const {
    auto parts = url::parse(url_);
    std::string p = parts ? parts->path : std::string();
    // Cuts at the first '?' or '#', so "/goals/g1?x=1#top" gives "/goals/g1". A URL that does not
    // parse, or has no path, gives "/".
    p = p.substr(0, p.find_first_of("?#"));
    return p.empty() ? "/" : p;
}

std::optional<std::string> Response::header(std::string_view name) const {
    auto want = text::to_lower_ascii(name);
    for (const auto& [n, v] : headers_)
        if (n == want) return v;
    return std::nullopt;
}

// Consumes the body: a second call, or one after `body_stream()`, returns an empty string. On a
// failure the part already read is discarded and only the reason is thrown.
std::string Response::text() {
    if (!body_) return {};
    auto drained = drain(*body_);
    body_.reset();  // stops a transfer left unread
    if (drained.failure) throw BodyError(*drained.failure);
    return std::move(drained.data);
}

// The caller gets a source in every case; when the body is already gone it is an empty one that
// ends at once.
std::unique_ptr<ChunkSource> Response::body_stream() {
    if (!body_) return std::make_unique<BufferedBody>(std::string(), std::nullopt);
    return std::move(body_);
}

bool Response::buffer() {
    if (!body_) return true;
    auto drained = drain(*body_);
    // Replacing the live body destroys it, which also stops a transfer cut off by the size limit.
    // The failure text moves along, so a later `text()` throws it.
    body_ = std::make_unique<BufferedBody>(std::move(drained.data), std::move(drained.failure));
    return !drained.too_large;
}

// --- RequestBuilder --------------------------------------------------------------

RequestBuilder::RequestBuilder(Client client, Method method, std::string url) : client_(client) {
    request_.method = method;
    request_.url = std::move(url);
}

// Appends without replacing: a name added twice goes out twice.
RequestBuilder& RequestBuilder::header(std::string name, std::string value) {
    request_.headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Lowers both sides, because request headers keep the caller's spelling, unlike those of a
// `Response`.
bool RequestBuilder::has_header(std::string_view name) const {
    auto want = text::to_lower_ascii(name);
    return std::any_of(request_.headers.begin(), request_.headers.end(),
                       [&](const auto& h) { return text::to_lower_ascii(h.first) == want; });
}

namespace {

// Every JSON body is written here: invalid UTF-8 in a text becomes U+FFFD
// instead of failing the request.
template <class J>
std::string json_body_text(const J& body) {
    return body.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

RequestBuilder& RequestBuilder::json(const nlohmann::json& body) {
    request_.body = json_body_text(body);
    // A caller's own content type must be set before this call. Set afterwards, it would be a
    // second header next to this one.
    if (!has_header("content-type")) header("Content-Type", "application/json");
    return *this;
}

RequestBuilder& RequestBuilder::json_ordered(const nlohmann::ordered_json& body) {
    request_.body = json_body_text(body);
    if (!has_header("content-type")) header("Content-Type", "application/json");
    return *this;
}

RequestBuilder& RequestBuilder::form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        // After the first pair `out` holds at least its '=', so the separator is right even for an
        // empty name. The fields a="1 2" and b="x&y" give "a=1+2&b=x%26y".
        if (!out.empty()) out += '&';
        out += form_encode(k);
        out += '=';
        out += form_encode(v);
    }
    request_.body = std::move(out);
    if (!has_header("content-type")) header("Content-Type", "application/x-www-form-urlencoded");
    return *this;
}

// Leaves the content type to the caller; without one, `configure` sends the body with no such
// header.
RequestBuilder& RequestBuilder::body(std::string data) {
    request_.body = std::move(data);
    return *this;
}

RequestBuilder& RequestBuilder::connect_timeout(std::chrono::milliseconds limit) {
    request_.connect_timeout = limit;
    return *this;
}

RequestBuilder& RequestBuilder::timeout(std::chrono::milliseconds limit) {
    request_.timeout = limit;
    return *this;
}

// The builder is left unchanged and the transfer works on its own copy of the request, so one
// builder can be sent more than once.
Response RequestBuilder::send() const { return client_.execute(request_); }
Response RequestBuilder::send_streaming() const { return client_.execute_streaming(request_); }

// --- Client ----------------------------------------------------------------------

Response Client::execute_streaming(const Request& request) const {
    // A wait the user has abandoned sends nothing more.
    throw_if_interrupted();
    // One `Control` for both sides: the worker's copy keeps it alive after the reader has gone,
    // and the reader's copy after the worker has finished.
    auto control = std::make_shared<Control>();
    auto [head_tx, head_rx] = oneshot<std::variant<Head, std::string>>();
    auto [body_tx, body_rx] = channel<Chunk>(kBodyQueue);
    // The request's own limit wins over the client's default; with neither set, the transfer has
    // no overall limit.
    auto timeout = request.timeout ? request.timeout : default_timeout_;
    auto transfer = std::make_shared<Transfer>(request, timeout, control, std::move(head_tx), std::move(body_tx));
    spawn("http transfer", [transfer] { transfer->run(); });

    // The worker always answers or drops its end; curl's time-out bounds it.
    auto head = head_rx.recv(interrupt_token());
    if (head.status == RecvStatus::Stopped) {
        // No `LiveBody` exists yet to stop the worker, so the abort has to be explicit here.
        control->abort();
        throw Interrupted{};
    }
    if (!head) throw TransportError(fmt::format("error sending request for url ({})", request.url));
    if (auto* why = std::get_if<std::string>(&*head)) throw TransportError(*why);
    auto& h = std::get<Head>(*head);
    return Response(h.status, std::move(h.url), std::move(h.headers),
                    std::make_unique<LiveBody>(std::move(body_rx), std::move(control)));
}

Response Client::execute(const Request& request) const {
    // If the wait is interrupted while the body is being buffered, unwinding destroys `r`, and
    // with it the live body, which aborts the transfer.
    Response r = execute_streaming(request);
    // Only an oversized body throws here. A connection that broke halfway still yields a
    // `Response`, and the failure shows when its body is read.
    if (!r.buffer()) throw TransportError(std::string(kTooLarge));
    return r;
}

}  // namespace vesk::platform::http
