/*
 * Builds the display and debug texts of VeskError and sorts error text into an ErrorClass. The
 * display text is made once, on construction, while the debug form is put together on each call.
 * classify_error works on plain text and never sees a Kind; the class it returns then selects a
 * label and a hint. The name, label and hint tables are indexed by enum value, which ties their
 * order to the enums in the header.
 */
#include "error.hpp"

#include <array>

#include <fmt/format.h>

namespace vesk {

namespace {

// Indexed by the numeric value of Kind: ToolFailed is 1 and finds the second entry. A kind added
// in the middle of the enum needs its name at the same place here.
constexpr std::array<std::string_view, 9> kind_names = {
    "ToolNotFound", "ToolFailed", "Config", "NoChat", "Serialization",
    "Agent", "Unauthorized", "NotFound", "ServiceUnavailable",
};

// NotFound counts as having no data because its explanation is optional.
bool has_data(VeskError::Kind k) {
    using K = VeskError::Kind;
    return k != K::NoChat && k != K::Unauthorized && k != K::NotFound && k != K::ServiceUnavailable;
}

std::string display(VeskError::Kind kind, const std::string& t) {
    using K = VeskError::Kind;
    switch (kind) {
    case K::ToolNotFound: return "tool not found: " + t;
    case K::ToolFailed: return "tool execution failed: " + t;
    case K::Config: return "config error: " + t;
    case K::NoChat: return "no active chat";
    case K::Serialization: return "serialization error: " + t;
    case K::Agent: return "agent error: " + t;
    case K::Unauthorized: return "unauthorized: session expired or invalid";
    // The explanation replaces the default wording entirely and gets no prefix.
    case K::NotFound: return t.empty() ? "not found" : t;
    case K::ServiceUnavailable: return "service unavailable";
    }
    return t;
}

constexpr std::array<std::string_view, 9> labels = {
    "auth", "rate-limited", "timeout", "circuit-open", "network",
    "invalid", "server", "cancelled", "error",
};

constexpr std::array<std::string_view, 9> hints = {
    "Run /login to re-authenticate.",
    "Rate limited. Will retry automatically \u2014 or switch model.",
    "Server slow or unreachable. /retry to try again.",
    "Tovra upstream is recovering. Auto-retry in ~30s.",
    "Check /status or /deployments to verify connectivity.",
    "Request rejected. Edit and /retry, or check inputs.",
    "Server error. /retry, then /log to see details.",
    "",
    "/log to see the full error, /retry to try again.",
};

// One class with the substrings that select it. Needles are written in lower case, because they
// are searched in lowered text.
struct Group {
    ErrorClass cls;
    std::initializer_list<std::string_view> needles;
};

// Order matters: the first group with a hit decides ("504 Gateway Timeout" is a
// server error, not a time-out).
const Group groups[] = {
    {ErrorClass::Cancelled, {"(cancelled)"}},
    {ErrorClass::CircuitOpen, {"circuit breaker", "circuit_breaker"}},
    {ErrorClass::Auth, {"401", "403", "unauthorized", "forbidden", "token expired", "session expired"}},
    {ErrorClass::RateLimited, {"429", "rate_limit", "rate limit", "too many requests"}},
    {ErrorClass::Server, {"504", "502", "503", "500", "internal server error", "bad gateway",
                          "gateway timeout", "service unavailable"}},
    {ErrorClass::Timeout, {"timeout", "timed out", "stream idle", "deadline exceeded"}},
    {ErrorClass::Network, {"connection refused", "connection reset", "unreachable", "dns error",
                           "failed to lookup", "tls handshake", "stream interrupted", "stream closed",
                           "connection interrupted", "decoding response body", "error reading a body"}},
    {ErrorClass::Invalid, {"400", "422", "bad request", "validation", "invalid"}},
};

}  // namespace

// display_ is built from text_, not from the moved-from parameter. This relies on text_ being
// declared before display_, since members are initialised in declaration order.
VeskError::VeskError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), display_(display(kind_, text_)) {}

std::string VeskError::debug_string() const {
    auto name = kind_names[static_cast<size_t>(kind_)];
    // ToolFailed with an empty text still gives ToolFailed(""), while NotFound gives the bare name
    // unless it carries an explanation.
    if (!has_data(kind_) && text_.empty()) return std::string(name);
    return fmt::format("{}({})", name, debug_quote(text_));
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // The C1 controls (U+0080 to U+009F, two bytes in UTF-8) act on a
        // terminal like their escape forms: written out as well.
        if (c == 0xc2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                out += fmt::format("\\u{{{:x}}}", next);
                ++i;
                continue;
            }
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Bytes from 0x80 up pass unchanged, so other UTF-8 sequences come through intact.
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string_view label(ErrorClass c) { return labels[static_cast<size_t>(c)]; }

std::optional<std::string_view> hint(ErrorClass c) {
    if (c == ErrorClass::Cancelled) return std::nullopt;
    return hints[static_cast<size_t>(c)];
}

ErrorClass classify_error(std::string_view text) {
    std::string low(text);
    for (auto& ch : low)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // The bare word must be the whole text; inside a longer message only "(cancelled)" counts.
    // "request cancelled by user" therefore ends as Other.
    if (low == "cancelled") return ErrorClass::Cancelled;
    for (const auto& g : groups)
        for (auto n : g.needles)
            if (low.find(n) != std::string::npos) return g.cls;
    return ErrorClass::Other;
}

}  // namespace vesk
