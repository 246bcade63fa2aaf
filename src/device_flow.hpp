// device_flow.hpp — signing in with the identity provider through the OAuth
// 2.0 device authorization grant: ask for a device code, let the user confirm
// the short code in a browser, poll the token endpoint for the identity token.
// Nothing here is stored or logged; every sign-in runs the flow afresh.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "record.hpp"

namespace vesk::device_flow {

struct DeviceCodeResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::string verification_uri_complete;  // the page opened in the browser
    uint64_t expires_in = 0;                // seconds
    uint64_t interval = 0;                  // seconds
};
inline auto record_fields(rec::Tag<DeviceCodeResponse>) {
    using R = DeviceCodeResponse;
    return std::tuple{rec::field("device_code", &R::device_code), rec::field("user_code", &R::user_code),
                      rec::field("verification_uri", &R::verification_uri),
                      rec::field("verification_uri_complete", &R::verification_uri_complete),
                      rec::field("expires_in", &R::expires_in), rec::field("interval", &R::interval)};
}
inline std::string_view record_name(rec::Tag<DeviceCodeResponse>) { return "struct DeviceCodeResponse"; }

struct TokenResponse {
    std::string access_token;  // the identity token
    std::string token_type;
    std::optional<uint64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
};
inline auto record_fields(rec::Tag<TokenResponse>) {
    using R = TokenResponse;
    return std::tuple{rec::field("access_token", &R::access_token), rec::field("token_type", &R::token_type),
                      rec::field("expires_in", &R::expires_in), rec::field("refresh_token", &R::refresh_token),
                      rec::field("id_token", &R::id_token)};
}
inline std::string_view record_name(rec::Tag<TokenResponse>) { return "struct TokenResponse"; }

struct TokenErrorResponse {
    std::string error;
    std::optional<std::string> error_description;
};
inline auto record_fields(rec::Tag<TokenErrorResponse>) {
    using R = TokenErrorResponse;
    return std::tuple{rec::field("error", &R::error), rec::field("error_description", &R::error_description)};
}
inline std::string_view record_name(rec::Tag<TokenErrorResponse>) { return "struct TokenErrorResponse"; }

inline constexpr std::string_view SCOPE = "openid profile email offline_access";
inline constexpr std::string_view DEVICE_CODE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";
// Added to the polling interval on every slow_down answer.
inline constexpr std::chrono::seconds SLOW_DOWN_STEP{5};

// Where polling takes its time from. The real one sleeps on the stop token;
// tests substitute a virtual clock to check intervals exactly.
class PollClock {
public:
    virtual ~PollClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Waits for `d`; false when `stop` was triggered first.
    virtual bool wait(std::chrono::milliseconds d, std::stop_token stop) = 0;
};

struct PollOptions {
    // The provider's interval is raised to this; tests shorten it.
    std::chrono::milliseconds min_interval = std::chrono::seconds(5);
    PollClock* clock = nullptr;  // none: the steady clock
};

// POSTs client_id, scope (and audience when given) to <domain>/oauth/device/code.
DeviceCodeResponse request_device_code(std::string_view domain, std::string_view client_id,
                                       std::optional<std::string_view> audience = std::nullopt);

// Polls <domain>/oauth/token until a token arrives, the user refuses, the code
// expires or a request fails. Triggering `stop` abandons it at once with
// "sign-in cancelled".
TokenResponse poll_for_token(std::string_view domain, std::string_view client_id, std::string_view device_code,
                             uint64_t interval, uint64_t expires_in, std::stop_token stop = {},
                             const PollOptions& options = {});

// Opens the page in the system browser; whether the opener could be started.
bool open_browser(std::string_view url);

}  // namespace vesk::device_flow
