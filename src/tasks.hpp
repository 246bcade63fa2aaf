// tasks.hpp — scheduled tasks: jobs the server runs for the user on a trigger.
// The client only creates them, so it builds the record, works out the first
// run where it can, and writes the body of the creation request.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "planner.hpp"
#include "record.hpp"

namespace vesk {

// When a task runs. On the wire an object tagged by `type`.
struct TaskTrigger {
    struct Cron {
        std::string expression;  // evaluated by the server only
        bool operator==(const Cron&) const = default;
    };
    struct Once {
        uint64_t delay_secs = 0;  // after the task's creation
        bool operator==(const Once&) const = default;
    };
    struct Interval {
        uint64_t every_secs = 0;
        bool operator==(const Interval&) const = default;
    };
    struct Webhook {
        std::string path;
        bool operator==(const Webhook&) const = default;
    };

    std::variant<Cron, Once, Interval, Webhook> value;

    bool operator==(const TaskTrigger&) const = default;
};

inline auto record_fields(rec::Tag<TaskTrigger::Cron>) {
    return std::tuple{rec::field("expression", &TaskTrigger::Cron::expression)};
}
inline auto record_fields(rec::Tag<TaskTrigger::Once>) {
    return std::tuple{rec::field("delay_secs", &TaskTrigger::Once::delay_secs)};
}
inline auto record_fields(rec::Tag<TaskTrigger::Interval>) {
    return std::tuple{rec::field("every_secs", &TaskTrigger::Interval::every_secs)};
}
inline auto record_fields(rec::Tag<TaskTrigger::Webhook>) {
    return std::tuple{rec::field("path", &TaskTrigger::Webhook::path)};
}

// What a run does; the same wire form as a plan step's action.
struct ScheduledTaskAction {
    using Chat = TaskAction::Chat;
    using Tool = TaskAction::Tool;
    using Shell = TaskAction::Shell;

    std::variant<Chat, Tool, Shell> value;

    bool operator==(const ScheduledTaskAction&) const = default;
};

enum class TaskStatus : uint8_t { Active, Paused, Completed, Failed, Running };

inline auto enum_names(rec::Tag<TaskStatus>) {
    using enum TaskStatus;
    return rec::names<TaskStatus>(
        {{"Active", Active}, {"Paused", Paused}, {"Completed", Completed}, {"Failed", Failed}, {"Running", Running}});
}

struct ScheduledTask {
    std::optional<std::string> id;  // none until the server stores the task
    std::string name;
    TaskTrigger trigger;
    ScheduledTaskAction action;
    TaskStatus status = TaskStatus::Active;
    std::string created_at;  // RFC 3339
    std::optional<std::string> last_run;
    std::optional<std::string> next_run;  // none when the client cannot work it out
    uint64_t run_count = 0;
    std::optional<uint64_t> max_runs;
    std::optional<std::string> last_error;
    uint32_t consecutive_failures = 0;
    std::optional<std::string> agent_id;

    // An active task created now, its first run worked out from the trigger.
    static ScheduledTask make_new(std::string name, TaskTrigger trigger, ScheduledTaskAction action);

    bool operator==(const ScheduledTask&) const = default;
};

// Every member is always written; the creation body carries all thirteen.
inline auto record_fields(rec::Tag<ScheduledTask>) {
    return std::tuple{rec::field("id", &ScheduledTask::id),
                      rec::field("name", &ScheduledTask::name),
                      rec::field("trigger", &ScheduledTask::trigger),
                      rec::field("action", &ScheduledTask::action),
                      rec::field("status", &ScheduledTask::status),
                      rec::field("created_at", &ScheduledTask::created_at),
                      rec::field("last_run", &ScheduledTask::last_run),
                      rec::field("next_run", &ScheduledTask::next_run),
                      rec::field("run_count", &ScheduledTask::run_count),
                      rec::field("max_runs", &ScheduledTask::max_runs),
                      rec::field("last_error", &ScheduledTask::last_error),
                      rec::field("consecutive_failures", &ScheduledTask::consecutive_failures),
                      rec::field("agent_id", &ScheduledTask::agent_id)};
}
inline std::string_view record_name(rec::Tag<ScheduledTask>) { return "struct ScheduledTask"; }

// The next run after `base` (RFC 3339), written in the base's own offset: none
// for cron and webhook triggers, an unreadable base, or a time out of range.
std::optional<std::string> compute_next_run(const TaskTrigger& trigger, std::string_view base);

}  // namespace vesk

namespace vesk::rec {

template <>
struct Codec<TaskTrigger> {
    static TaskTrigger read(const Json& j);
    static OrderedJson write(const TaskTrigger& v);
};

template <>
struct Codec<ScheduledTaskAction> {
    static ScheduledTaskAction read(const Json& j);
    static OrderedJson write(const ScheduledTaskAction& v);
};

}  // namespace vesk::rec
