/*
 * Runs the device sign-in over HTTP in two steps. request_device_code posts a form and parses the
 * codes and timings; the caller passes the device code, interval and lifetime on to
 * poll_for_token, which loops until it has a token or throws. Transport, status and parse failures
 * are turned into agent errors with a text naming the step. Time comes from a PollClock, so the
 * loop runs the same on the real clock or a substituted one.
 */
#include "device_flow.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error.hpp"
#include "platform/http.hpp"
#include "platform/open_url.hpp"
#include "url.hpp"

namespace vesk::device_flow {

namespace http = platform::http;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view EXPIRED = "device code expired - please try again";

// Far beyond any real lifetime, yet small enough that the clock arithmetic
// cannot overflow whatever the provider sends.
constexpr uint64_t MAX_SECONDS = 10ull * 365 * 24 * 3600;

// Clamps before converting, because the step to milliseconds multiplies by 1000: the largest
// result is 315,360,000 s, or 315,360,000,000 ms.
std::chrono::milliseconds seconds(uint64_t s) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(std::min(s, MAX_SECONDS)));
}

class SteadyClock final : public PollClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    bool wait(std::chrono::milliseconds d, std::stop_token stop) override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // Nothing notifies this local condition variable and the predicate stays false, so the
        // wait ends only through the time-out or the stop token.
        cv.wait_for(lock, stop, d, [] { return false; });
        return !stop.stop_requested();
    }
};

}  // namespace

DeviceCodeResponse request_device_code(std::string_view domain, std::string_view client_id,
                                       std::optional<std::string_view> audience) {
    auto endpoint = url::normalize_domain(domain) + "/oauth/device/code";
    std::vector<std::pair<std::string, std::string>> form = {{"client_id", std::string(client_id)},
                                                             {"scope", std::string(SCOPE)}};
    if (audience) form.emplace_back("audience", std::string(*audience));

    http::Client client;
    // The lambda lets response be initialised directly from the request while a transport failure
    // leaves as an agent error.
    auto response = [&] {
        try {
            return client.post(endpoint).form(form).send();
        } catch (const http::TransportError& e) {
            throw VeskError::agent(fmt::format("device code request failed: {}", e.what()));
        }
    }();

    if (!response.is_success()) {
        std::string body;
        try {
            body = response.text();
        } catch (const http::BodyError&) {
            // A failed body read must not hide the HTTP status, which the error below still
            // reports.
            body = "unknown error";
        }
        throw VeskError::agent(
            fmt::format("device code request failed ({}): {}", http::status_text(response.status()), body));
    }
    try {
        return rec::parse<DeviceCodeResponse>(response.text());
    } catch (const std::exception& e) {  // BodyError or JsonError
        throw VeskError::agent(fmt::format("failed to parse device code response: {}", e.what()));
    }
}

TokenResponse poll_for_token(std::string_view domain, std::string_view client_id, std::string_view device_code,
                             uint64_t interval, uint64_t expires_in, std::stop_token stop,
                             const PollOptions& options) {
    auto endpoint = url::normalize_domain(domain) + "/oauth/token";
    SteadyClock steady;
    PollClock& clock = options.clock ? *options.clock : steady;

    const auto deadline = clock.now() + seconds(expires_in);
    // The larger value wins: with the default minimum of 5 s, a provider interval of 0 or 2 polls
    // every 5 s, and one of 8 every 8 s.
    auto wait = std::max(seconds(interval), options.min_interval);
    const std::vector<std::pair<std::string, std::string>> form = {{"grant_type", std::string(DEVICE_CODE_GRANT)},
                                                                   {"client_id", std::string(client_id)},
                                                                   {"device_code", std::string(device_code)}};
    auto cancelled = [] { return VeskError::agent("sign-in cancelled"); };

    http::Client client;
    for (;;) {
        // The deadline is tested before each wait, so an expires_in of 0 throws without sending a
        // request. The wait precedes the request, so the first poll goes out one full interval
        // after the start.
        if (clock.now() >= deadline) throw VeskError::agent(std::string(EXPIRED));
        if (!clock.wait(wait, stop)) throw cancelled();

        auto response = [&] {
            try {
                return client.post(endpoint).form(form).send();
            } catch (const http::TransportError& e) {
                throw VeskError::agent(fmt::format("token poll request failed: {}", e.what()));
            }
        }();
        // A stop triggered while the request was running wins over its reply, even a successful
        // one.
        if (stop.stop_requested()) throw cancelled();

        if (response.is_success()) {
            try {
                return rec::parse<TokenResponse>(response.text());
            } catch (const std::exception& e) {
                throw VeskError::agent(fmt::format("failed to parse token response: {}", e.what()));
            }
        }

        std::string body;
        try {
            body = response.text();
        } catch (const http::BodyError&) {
            // An unreadable body becomes an empty object, so it takes the same path through the
            // parser as other error replies.
            body = "{}";
        }
        TokenErrorResponse answer;
        try {
            answer = rec::parse<TokenErrorResponse>(body);
        } catch (const std::exception&) {
            // A body that does not parse, such as a proxy's HTML page, is kept as the description
            // and ends the loop as "token exchange failed: unknown - ...".
            answer = {"unknown", body};
        }

        if (answer.error == "authorization_pending") continue;
        if (answer.error == "slow_down") {
            // The longer wait lasts for the rest of the loop: 5 s becomes 10 s after one slow_down
            // and 15 s after two. The cap keeps repeated steps within the range that seconds()
            // allows.
            wait = std::min(wait + std::chrono::milliseconds(SLOW_DOWN_STEP), seconds(MAX_SECONDS));
            continue;
        }
        if (answer.error == "expired_token") throw VeskError::agent(std::string(EXPIRED));
        if (answer.error == "access_denied")
            throw VeskError::agent("access denied - user rejected the authorization");
        throw VeskError::agent(
            fmt::format("token exchange failed: {} - {}", answer.error, answer.error_description.value_or("")));
    }
}

bool open_browser(std::string_view url) { return platform::open_url(url); }

}  // namespace vesk::device_flow
