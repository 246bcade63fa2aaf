// platform/http.hpp — our thin HTTP client over libcurl.
//
// Every client shares one connection pool for the whole run. A request is
// built with `Client::request` (or the verb shortcuts), given headers, a JSON
// or form body and a time-out, and sent:
//  - `send()` returns once the whole answer is in;
//  - `send_streaming()` returns as soon as the status line and headers are in;
//    the body then arrives chunk by chunk through `Response::body_stream()`,
//    and dropping that stream aborts the transfer at once.
// A failure before any answer arrives throws `TransportError`, whose text has
// the shape "error sending request for url (…): …". A wait the user abandons
// (platform/interrupt) aborts the transfer and throws `Interrupted`.
// An answer read whole stops at `MAX_ANSWER_BYTES`: `send()` then fails with
// `TransportError` "answer larger than 64 MiB" (and `Response::text()` with
// `BodyError`).
//
// Redirects are followed (at most 10, http and https only) but never carry the
// Authorization header to another host; certificate checks stay on; paths go
// out exactly as given (no dot-segment removal).
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/chunk_source.hpp"

namespace vesk::platform::http {

enum class Method { Get, Post, Put, Patch, Delete };

// The largest body read into memory whole; a streamed body read piece by
// piece is not bounded here.
inline constexpr size_t MAX_ANSWER_BYTES = size_t(64) << 20;
std::string_view method_name(Method m);

// The standard reason phrase ("Not Found" for 404); none for other codes.
std::optional<std::string_view> reason_phrase(int status);
// The status as shown in messages: "404 Not Found", "599 <unknown status code>".
std::string status_text(int status);

// No answer arrived: connecting, sending or waiting for the head failed or
// ran out of time.
struct TransportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reading a body failed (broken connection, time-out) or it did not decode.
struct BodyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    Method method = Method::Get;
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    // Bounds the whole exchange, body included; none waits as long as it takes.
    std::optional<std::chrono::milliseconds> timeout;
    // Bounds the connection attempt alone (curl's own default otherwise).
    std::optional<std::chrono::milliseconds> connect_timeout;
};

class Response {
public:
    Response(int status, std::string url, Headers headers, std::unique_ptr<ChunkSource> body);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    int status() const { return status_; }
    bool is_success() const { return status_ >= 200 && status_ <= 299; }
    // The URL that answered, after redirects.
    const std::string& url() const { return url_; }
    // Its path without scheme, host or query: "/goals/g1/approve".
    std::string path() const;
    const Headers& headers() const { return headers_; }
    // First header of that name (names compare without case).
    std::optional<std::string> header(std::string_view name) const;

    // Reads the rest of the body; BodyError when the transfer breaks off or
    // the body is larger than MAX_ANSWER_BYTES.
    std::string text();
    // The body as it arrives; the response keeps no body afterwards.
    std::unique_ptr<ChunkSource> body_stream();

    // Reads the body into memory now, keeping a read failure for `text()`.
    // False, with the body dropped, when it is larger than MAX_ANSWER_BYTES.
    bool buffer();

private:
    int status_;
    std::string url_;
    Headers headers_;
    std::unique_ptr<ChunkSource> body_;
};

class RequestBuilder;

// A handle with a default time-out. Handles are cheap; all share one pool.
class Client {
public:
    // Sets the transfer library up for the process here, on the caller's
    // thread, rather than inside the first transfer's thread, which may only
    // start while the process is already exiting.
    explicit Client(std::optional<std::chrono::milliseconds> default_timeout = std::nullopt);

    std::optional<std::chrono::milliseconds> default_timeout() const { return default_timeout_; }

    RequestBuilder request(Method method, std::string url) const;
    RequestBuilder get(std::string url) const;
    RequestBuilder post(std::string url) const;

    // Both throw TransportError when no answer arrives.
    Response execute(const Request& request) const;
    Response execute_streaming(const Request& request) const;

private:
    std::optional<std::chrono::milliseconds> default_timeout_;
};

class RequestBuilder {
public:
    RequestBuilder(Client client, Method method, std::string url);

    RequestBuilder& header(std::string name, std::string value);
    // Sets the body to the compact JSON text and the content type to
    // application/json unless one is already set.
    // Invalid UTF-8 in a text becomes U+FFFD instead of failing the request.
    RequestBuilder& json(const nlohmann::json& body);
    // The same, with the members in the order the value holds them.
    RequestBuilder& json_ordered(const nlohmann::ordered_json& body);
    // application/x-www-form-urlencoded body.
    RequestBuilder& form(const std::vector<std::pair<std::string, std::string>>& fields);
    RequestBuilder& body(std::string data);
    // Replaces the client's default time-out for this request.
    RequestBuilder& timeout(std::chrono::milliseconds limit);
    RequestBuilder& connect_timeout(std::chrono::milliseconds limit);

    const Request& request() const { return request_; }
    bool has_header(std::string_view name) const;

    Response send() const;
    Response send_streaming() const;

private:
    Client client_;
    Request request_;
};

inline RequestBuilder Client::request(Method method, std::string url) const {
    return {*this, method, std::move(url)};
}
inline RequestBuilder Client::get(std::string url) const { return request(Method::Get, std::move(url)); }
inline RequestBuilder Client::post(std::string url) const { return request(Method::Post, std::move(url)); }

// application/x-www-form-urlencoded encoding of one value (space as '+').
std::string form_encode(std::string_view value);

}  // namespace vesk::platform::http
