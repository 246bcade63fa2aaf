/*
 * Turns a key check result into text for people. Both the short and the long form choose their
 * wording by exact comparison of the status and fall back to showing an unknown status itself. The
 * optional HTTP code and message become ready-made suffixes, empty when absent, so the wordings
 * can append them without testing.
 */
#include "providers.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace vesk {

// The lowercased copy serves only the comparison; an unknown id keeps its own case and is reduced
// to one line without control characters.
std::string provider_label(std::string_view id) {
    auto lower = text::to_lower_ascii(id);
    if (lower == "openai") return "OpenAI";
    if (lower == "anthropic") return "Anthropic";
    if (lower == "gemini") return "Gemini";
    if (lower == "perplexity") return "Perplexity";
    if (lower == "embedding") return "Embedding";
    return text::strip_controls_one_line(id);
}

// Narrower than the labels: "perplexity" and "embedding" have a label but give false here.
bool is_primary_provider(std::string_view id) {
    auto lower = text::to_lower_ascii(id);
    return lower == "anthropic" || lower == "openai" || lower == "gemini";
}

namespace {

// Brings its own leading space, so 401 yields " (401)" and a missing code leaves no stray blank.
std::string http_suffix(const ProviderKeyStatus& s) {
    return s.http_status ? fmt::format(" ({})", *s.http_status) : std::string();
}

std::string message_suffix(const ProviderKeyStatus& s) {
    return s.message ? fmt::format(": {}", text::strip_controls_one_line(*s.message)) : std::string();
}

}  // namespace

// Leaves the message out to stay short. The code is added only to some states: "billing" with 402
// gives "billing problem (402)", while "unreachable" ignores it.
std::string short_provider_check(const ProviderKeyStatus& s) {
    const auto& st = s.status;
    auto h = http_suffix(s);
    if (st == "ok") return s.verified ? "verified" : "configured, not verified";
    if (st == "billing") return "billing problem" + h;
    if (st == "auth_failed") return "key rejected" + h;
    if (st == "unreachable") return "unreachable";
    if (st == "unavailable") return "unavailable" + h;
    if (st == "rate_limited") return "rate limited" + h;
    if (st == "request_error") return "request refused" + h;
    if (st == "not_configured") return "no key";
    if (st == "permission_denied") return "no access" + h;
    return text::strip_controls_one_line(st) + h;
}

std::string describe_provider_check(std::string_view id, const ProviderKeyStatus& s) {
    const auto& st = s.status;
    auto l = provider_label(id);
    // The label is for reading, the lowercase id for the command in the hint: "OpenAI" as id gives
    // "/set openai-key <key>".
    auto k = text::to_lower_ascii(id);
    auto h = http_suffix(s);
    auto m = message_suffix(s);
    if (st == "ok") {
        if (!s.verified) return fmt::format("{} key saved; not verified{}", l, m);
        // Tests whether a count is present, not its value, so a count of zero is shown as "(0
        // models)".
        if (s.model_count) return fmt::format("{} key verified ({} models)", l, *s.model_count);
        return fmt::format("{} key verified", l);
    }
    if (st == "billing") return fmt::format("{} cannot bill this key{}{}", l, h, m);
    // For "anthropic" with code 401 and message "bad key" this starts "Anthropic rejected the API
    // key (401): bad key", followed by the hint.
    if (st == "auth_failed")
        return fmt::format("{} rejected the API key{}{} \u2014 update it with /set {}-key <key>", l, h, m, k);
    if (st == "unreachable") return fmt::format("{} could not be reached to verify the key{}", l, m);
    if (st == "unavailable") return fmt::format("{} is unavailable, key not verified{}{}", l, h, m);
    if (st == "rate_limited") return fmt::format("{} accepted the key but is rate limiting{}{}", l, h, m);
    if (st == "request_error") return fmt::format("{} refused the request{}{}", l, h, m);
    if (st == "not_configured")
        return fmt::format("no {} API key is configured \u2014 add one with /set {}-key <key>", l, k);
    if (st == "permission_denied") return fmt::format("{} accepted the key but denied access{}{}", l, h, m);
    return fmt::format("{} reported {}{}{}", l, st, h, m);
}

}  // namespace vesk
