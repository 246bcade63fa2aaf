// auth.hpp — the whole sign-in as the user sees it: the device flow with its
// progress messages, the account-status check after the session-token
// exchange, and the plain-text sinks that show both.
//
// The routines are generic over the sink, so each place of use picks its own
// (plain standard error on re-login, plain standard output for `login`, the
// shell's coloured one) without run-time dispatch.
#pragma once
#include <concepts>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/client.hpp"
#include "api/login.hpp"
#include "device_flow.hpp"
#include "error.hpp"
#include "text.hpp"

namespace vesk::auth {

// Where sign-in progress goes. None of the operations can fail.
template <class S>
concept AuthOutput = requires(S& s, std::string_view text, bool opened) {
    s.show_device_code(text, text);  // user code, verification URL
    s.browser_opened(opened);
    s.info(text);
    s.error(text);
    s.success(text);
};

// The nine lines of the plain code box, each ending in a newline; both values
// come from the identity provider and are cleaned. Field widths
// count terminal columns, so a non-ASCII code still lines up with the borders;
// a longer value pushes the right border out rather than being cut.
std::string device_code_box(std::string_view user_code, std::string_view url);
std::string_view browser_opened_text(bool opened);

// The two plain sinks: identical texts, no colour, differing only in the
// stream; every message is cleaned before it is written.
enum class PlainStream { Out, Err };
template <PlainStream S>
struct PlainOutput {
    void show_device_code(std::string_view user_code, std::string_view url) const;
    void browser_opened(bool opened) const;
    void info(std::string_view message) const;
    void error(std::string_view message) const;
    void success(std::string_view message) const;
};
using StderrPlain = PlainOutput<PlainStream::Err>;
using StdoutPlain = PlainOutput<PlainStream::Out>;
extern template struct PlainOutput<PlainStream::Err>;
extern template struct PlainOutput<PlainStream::Out>;

// The identity provider's (domain, client id), read from the build settings
// at each call; the domain as configured.
std::pair<std::string, std::string> auth0_config();

// Whether a failed exchange looks like a backend that is down or restarting
// rather than a refused sign-in.
bool is_transient_login_error(std::string_view display_text);

// The device flow with its messages; the identity token on success.
// Triggering `stop` (Ctrl-C) abandons the polling at once.
template <class Out>
    requires AuthOutput<std::remove_cvref_t<Out>>
device_flow::TokenResponse auth0_device_flow(Out&& out, std::stop_token stop = {},
                                             const device_flow::PollOptions& poll = {}) {
    auto [domain, client_id] = auth0_config();
    out.info("Requesting authorization...");
    auto code = device_flow::request_device_code(domain, client_id);
    out.show_device_code(code.user_code, code.verification_uri);
    out.browser_opened(device_flow::open_browser(code.verification_uri_complete));
    out.info("Waiting for authorization...\n");
    auto token = device_flow::poll_for_token(domain, client_id, code.device_code, code.interval, code.expires_in,
                                             std::move(stop), poll);
    out.info("Authorized!");
    return token;
}

// Reports the account's state after the exchange: a greeting when a session
// token came back, otherwise the reason (pending approval, blocked, terms of
// service, no account) and a failure carrying the server's error text.
template <class Out>
    requires AuthOutput<std::remove_cvref_t<Out>>
void check_account_status(const api::LoginResponse& r, Out&& out) {
    if (r.token) {
        // The names stand inside one line of ours.
        auto one_line = [](std::string_view s) { return text::strip_controls_one_line(s); };
        if (r.name && !r.name->empty())
            out.success(fmt::format("Welcome, {}! ({})", one_line(*r.name), one_line(r.email.value_or(""))));
        else if (r.email && !r.email->empty())
            out.success(fmt::format("Logged in as {}", one_line(*r.email)));
        return;
    }
    std::string reason = r.error.value_or("Login failed");
    if (r.user_role == "pending") {
        out.error("Account Pending Approval");
        out.info("Your account is awaiting admin approval. You'll receive an email once approved.");
    } else if (r.user_role == "blocked") {
        out.error(fmt::format("Account Blocked: {}", reason));
    } else if (r.terms_accepted == false) {
        out.error("Terms of Service Required");
        out.info("You must accept the Terms of Service before using Tovra CLI.");
        if (r.app_url) {
            out.info(fmt::format("Opening {} ...", *r.app_url));
            device_flow::open_browser(*r.app_url);
            out.info("After accepting the terms, restart tovra-vesk.");
        }
    } else {
        out.error(reason);
        if (r.app_url) {
            out.info(fmt::format("Sign up at: {}", *r.app_url));
            device_flow::open_browser(*r.app_url);
        }
    }
    throw VeskError::agent(std::move(reason));
}

// Device flow, exchange and account check in one call; on success `client`
// (and every copy of it) holds the new session token. Prints no error itself.
template <class Out>
    requires AuthOutput<std::remove_cvref_t<Out>>
void full_login(api::VeskClient& client, Out&& out, std::stop_token stop = {},
                const device_flow::PollOptions& poll = {}) {
    auto identity = auth0_device_flow(out, std::move(stop), poll);
    out.info("Logging in...");
    api::LoginResponse answer;
    try {
        answer = client.login(identity.access_token);
    } catch (const VeskError& e) {
        if (is_transient_login_error(e.what())) throw VeskError::service_unavailable();
        throw VeskError::agent(fmt::format("Login failed: {}", e.what()));
    }
    check_account_status(answer, out);
    if (answer.token) client.set_token(*answer.token);
}

}  // namespace vesk::auth
