/*
 * Builds bearer-authenticated requests, sends them, and turns answers into values or VeskError
 * exceptions. A request starts in a verb builder, which goes through authed to join the path to
 * the base URL and read the shared token. send and send_streaming throw when no answer arrives but
 * return an answer of whatever status, so the caller still has to pass it to success_body or
 * require_success, or use open_stream, which does its own test. These check the status before they
 * touch the body, since a failed answer's body is only material for the error text.
 */
#include "api/client.hpp"

#include <mutex>

#include <fmt/format.h>

#include "log.hpp"
#include "text.hpp"

namespace vesk::api {

namespace http = platform::http;

// Works on one segment or value at a time: a whole path would lose its slashes. Encoding twice
// changes the meaning, since "a%2Fb" becomes "a%252Fb". Bytes from 0x80 up pass through unchanged,
// so UTF-8 text stays as it is.
std::string encode(std::string_view segment) {
    // A bare dot segment would be resolved away by whoever reads the path.
    if (segment == ".") return "%2E";
    if (segment == "..") return "%2E%2E";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    for (char ch : segment) {
        // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative,
        // pass the c < 0x20 test and index hex out of range.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '%': out += "%25"; break;
            case ' ': out += "%20"; break;
            case '/': out += "%2F"; break;
            case '?': out += "%3F"; break;
            case '#': out += "%23"; break;
            case '&': out += "%26"; break;
            case '=': out += "%3D"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += '%';
                    // High four bits first, then the low four: 0x0A gives "%0A" and 0x7F gives
                    // "%7F".
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// Trimming the base lets url() join by plain concatenation: "host/" and "/config" give
// "host/config", with one slash between them.
VeskClient::VeskClient(std::string_view base_url)
    : base_url_(text::trim_trailing_slashes(base_url)),
      http_(std::chrono::milliseconds(DEFAULT_TIMEOUT)),
      token_(std::make_shared<TokenCell>()) {}

std::string VeskClient::url(std::string_view path) const { return fmt::format("{}{}", base_url_, path); }

void VeskClient::set_token(std::string token) const {
    // Exclusive, because authed may be reading the string on another thread through a copy of the
    // client.
    std::unique_lock lock(token_->lock);
    token_->value = std::move(token);
}

http::RequestBuilder VeskClient::authed(http::Method method, std::string_view path) const {
    auto req = http_.request(method, url(path));
    // The header text is built under the shared lock but attached after it is released, so the
    // lock covers only the read of the token. With no token set, the request goes out without an
    // Authorization header.
    std::optional<std::string> bearer;
    {
        std::shared_lock lock(token_->lock);
        if (token_->value) bearer = fmt::format("Bearer {}", *token_->value);
    }
    if (bearer) req.header("Authorization", std::move(*bearer));
    return req;
}

http::RequestBuilder VeskClient::auth_get(std::string_view path) const { return authed(http::Method::Get, path); }
http::RequestBuilder VeskClient::auth_delete(std::string_view path) const {
    return authed(http::Method::Delete, path);
}
http::RequestBuilder VeskClient::auth_post(std::string_view path) const {
    auto req = authed(http::Method::Post, path);
    req.header("Content-Type", "application/json");
    return req;
}
http::RequestBuilder VeskClient::auth_put(std::string_view path) const {
    auto req = authed(http::Method::Put, path);
    req.header("Content-Type", "application/json");
    return req;
}
http::RequestBuilder VeskClient::auth_patch(std::string_view path) const {
    auto req = authed(http::Method::Patch, path);
    req.header("Content-Type", "application/json");
    return req;
}

// Only a transport failure is translated here; a 404 or 500 is an ordinary return value.
http::Response VeskClient::send(const http::RequestBuilder& request, std::string_view what) {
    try {
        return request.send();
    } catch (const http::TransportError& e) {
        throw VeskError::agent(fmt::format("{} failed: {}", what, e.what()));
    }
}

http::Response VeskClient::send_streaming(const http::RequestBuilder& request, std::string_view what) {
    try {
        return request.send_streaming();
    } catch (const http::TransportError& e) {
        throw VeskError::agent(fmt::format("{} failed: {}", what, e.what()));
    }
}

http::Response VeskClient::open_stream(const http::RequestBuilder& request, std::string_view what) {
    auto resp = send_streaming(request, what);
    if (resp.status() == 401) throw VeskError::unauthorized();
    if (!resp.is_success()) {
        // Stays empty when the error body cannot be read, so the status is still reported instead
        // of a BodyError escaping.
        std::string text;
        try {
            text = resp.text();
        } catch (const http::BodyError&) {
        }
        throw VeskError::agent(fmt::format("{}: {}", http::status_text(resp.status()), text));
    }
    return resp;
}

namespace {

constexpr std::string_view kTag = "http";

// An unreadable error body counts as empty.
std::string body_or_empty(http::Response& resp) {
    try {
        return resp.text();
    } catch (const http::BodyError&) {
        return {};
    }
}

}  // namespace

namespace {

// The text of a JSON body's "error" member; none for any other body.
std::optional<std::string> error_member(std::string_view body) {
    // Text that does not parse becomes a null value, which fails the object test below, so plain
    // text and HTML bodies need no separate case.
    Json parsed = try_parse_json(body).value_or(Json());
    if (!parsed.is_object()) return std::nullopt;
    auto it = parsed.find("error");
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// For {"error":"busy"} the part after the status is busy; for {"error":{"code":1}} the member is
// not text, so the whole body is shown.
std::string status_message(int status, std::string_view body) {
    return fmt::format("{}: {}", http::status_text(status), error_member(body).value_or(std::string(body)));
}

std::string VeskClient::success_body(http::Response& resp) {
    const std::string path = resp.path();
    const int status = resp.status();
    if (resp.is_success()) {
        vesk_log(log::DEBUG, kTag, fmt::format("{} → {}", path, status));
        try {
            // A 2xx whose body breaks off is still a failure, unlike an unreadable error body,
            // which just counts as empty.
            return resp.text();
        } catch (const http::BodyError& e) {
            throw VeskError::agent(fmt::format("JSON parse error: {}", e.what()));
        }
    }
    if (status == 401) {
        vesk_log(log::WARN, kTag, fmt::format("{} → 401", path));
        throw VeskError::unauthorized();
    }
    if (status == 404) {
        // The server's own words say what was missing ("eval not found: eval-9").
        auto said = error_member(body_or_empty(resp)).value_or("");
        // A blank or absent explanation ends up empty and selects the short log line. A 404 body
        // without an "error" text is dropped, not quoted.
        auto explanation = std::string(text::trim(said));
        vesk_log(log::WARN, kTag,
                 explanation.empty() ? fmt::format("{} → 404 Not Found", path)
                                     : fmt::format("{} → 404 Not Found: {}", path, explanation));
        throw VeskError::not_found(std::move(explanation));
    }
    std::string message = status_message(status, body_or_empty(resp));
    vesk_log(log::WARN, kTag, fmt::format("{} → {}", path, message));
    throw VeskError::agent(std::move(message));
}

// Differs from success_body in leaving a 2xx body unread, giving 404 no error kind of its own, and
// quoting the raw body without looking for an "error" member.
void VeskClient::require_success(http::Response& resp, std::string_view context) {
    const std::string path = resp.path();
    const int status = resp.status();
    if (status == 401) {
        vesk_log(log::WARN, kTag, fmt::format("{} → 401", path));
        throw VeskError::unauthorized();
    }
    if (resp.is_success()) {
        vesk_log(log::DEBUG, kTag, fmt::format("{} → {}", path, status));
        return;
    }
    std::string body = body_or_empty(resp);
    std::string shown = http::status_text(status);
    vesk_log(log::WARN, kTag, fmt::format("{} → {}: {}", path, shown, body));
    throw VeskError::agent(fmt::format("{}: {}: {}", context, shown, body));
}

// With what "sync config" and no context, a lost connection reads "sync config failed: ..." and a
// refusal reads "sync config: {status}: {body}". A context replaces the prefix of the second only.
void VeskClient::call(const http::RequestBuilder& request, std::string_view what,
                      std::optional<std::string_view> context) {
    auto resp = send(request, what);
    require_success(resp, context.value_or(what));
}

}  // namespace vesk::api
