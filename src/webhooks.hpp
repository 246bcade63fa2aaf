// webhooks.hpp — an agent's outbound webhook settings and the events they
// subscribe to. The client only stores, reads and sends them.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace vesk {

enum class WebhookEventType : uint8_t {
    All,
    TaskStarted,
    TaskCompleted,
    TaskFailed,
    GoalCreated,
    GoalCompleted,
    GoalFailed,
    ChatResponseDone,
};

// The wire texts, matched exactly; `{"all": null}` is read as "all" too.
inline auto enum_names(rec::Tag<WebhookEventType>) {
    using E = WebhookEventType;
    return rec::names<E>({{"all", E::All},
                          {"task_started", E::TaskStarted},
                          {"task_completed", E::TaskCompleted},
                          {"task_failed", E::TaskFailed},
                          {"goal_created", E::GoalCreated},
                          {"goal_completed", E::GoalCompleted},
                          {"goal_failed", E::GoalFailed},
                          {"chat_response_done", E::ChatResponseDone}},
                         rec::UnitObject);
}

struct WebhookConfig {
    std::string url;
    std::vector<WebhookEventType> events;  // the user's order, repeats kept
    std::optional<std::string> secret;
    std::optional<std::map<std::string, std::string>> headers;
    uint8_t max_retries = 3;
    bool enabled = true;

    bool operator==(const WebhookConfig&) const = default;
};

inline auto record_fields(rec::Tag<WebhookConfig>) {
    return std::tuple{rec::field("url", &WebhookConfig::url),
                      rec::field("events", &WebhookConfig::events, rec::Default),
                      rec::field("secret", &WebhookConfig::secret, rec::Default | rec::SkipNone),
                      rec::field("headers", &WebhookConfig::headers, rec::Default | rec::SkipNone),
                      rec::field("max_retries", &WebhookConfig::max_retries, rec::Default),
                      rec::field("enabled", &WebhookConfig::enabled, rec::Default)};
}
inline std::string_view record_name(rec::Tag<WebhookConfig>) { return "struct WebhookConfig"; }

}  // namespace vesk
