// providers.hpp — the server's verdict on a model provider's API key, and the
// labels, short states and sentences the client builds from it. No I/O.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace vesk {

struct ProviderKeyStatus {
    std::string status;  // "ok", "billing", "auth_failed", … compared exactly
    bool verified = false;
    std::optional<uint16_t> http_status = std::nullopt;
    std::optional<std::string> message = std::nullopt;
    std::optional<uint64_t> model_count = std::nullopt;

    bool operator==(const ProviderKeyStatus&) const = default;
};

inline auto record_fields(rec::Tag<ProviderKeyStatus>) {
    return std::tuple{rec::field("status", &ProviderKeyStatus::status),
                      rec::field("verified", &ProviderKeyStatus::verified, rec::Default),
                      rec::field("http_status", &ProviderKeyStatus::http_status, rec::Default),
                      rec::field("message", &ProviderKeyStatus::message, rec::Default),
                      rec::field("model_count", &ProviderKeyStatus::model_count, rec::Default)};
}
inline std::string_view record_name(rec::Tag<ProviderKeyStatus>) { return "struct ProviderKeyStatus"; }

// "OpenAI", "Anthropic", … for the known ids (any ASCII case); else the id.
std::string provider_label(std::string_view id);
// anthropic, openai or gemini, in any ASCII case.
bool is_primary_provider(std::string_view id);
// A few words for lists and menus, e.g. "key rejected (401)".
std::string short_provider_check(const ProviderKeyStatus& s);
// A full sentence for messages, with a hint where the user can fix it.
std::string describe_provider_check(std::string_view id, const ProviderKeyStatus& s);

}  // namespace vesk
