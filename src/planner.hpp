// planner.hpp — goals and their step plans: the records the server sends in
// its goal answers and stream events, and the steps the client sends back when
// a plan is replaced or a goal is made from a template.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "record.hpp"

namespace vesk {

// The state of a goal or of one step.
enum class PlanStatus : uint8_t { Pending, InProgress, PendingReview, Approved, Rejected, Completed, Failed };

// The written form, "pending" … "failed": JSON and what the line mode shows.
std::string_view to_string(PlanStatus s);
// The value name, "Pending" … "Failed": what the full-screen plan runner shows.
std::string_view debug_string(PlanStatus s);

// The server once wrote statuses by their value names, so both forms are read.
inline auto enum_names(rec::Tag<PlanStatus>) {
    using enum PlanStatus;
    return rec::names<PlanStatus>({{"pending", Pending},
                                   {"in_progress", InProgress},
                                   {"pending_review", PendingReview},
                                   {"approved", Approved},
                                   {"rejected", Rejected},
                                   {"completed", Completed},
                                   {"failed", Failed},
                                   {"Pending", Pending},
                                   {"InProgress", InProgress},
                                   {"PendingReview", PendingReview},
                                   {"Approved", Approved},
                                   {"Rejected", Rejected},
                                   {"Completed", Completed},
                                   {"Failed", Failed}},
                                  rec::UnitObject);
}

// What a step (or a template task) does. On the wire an object tagged by
// `type`: "Tool", "Chat" or "Shell".
struct TaskAction {
    struct Tool {
        std::string tool;
        Json params;  // the tool's arguments, any JSON value (null included)
        bool operator==(const Tool&) const = default;
    };
    struct Chat {
        std::string message;
        bool operator==(const Chat&) const = default;
    };
    struct Shell {
        std::string command;
        bool operator==(const Shell&) const = default;
    };

    std::variant<Tool, Chat, Shell> value;

    static TaskAction tool(std::string name, Json params) { return {Tool{std::move(name), std::move(params)}}; }
    static TaskAction chat(std::string message) { return {Chat{std::move(message)}}; }
    static TaskAction shell(std::string command) { return {Shell{std::move(command)}}; }

    bool operator==(const TaskAction&) const = default;
};

inline auto record_fields(rec::Tag<TaskAction::Tool>) {
    return std::tuple{rec::field("tool", &TaskAction::Tool::tool), rec::field("params", &TaskAction::Tool::params)};
}
inline std::string_view record_name(rec::Tag<TaskAction::Tool>) { return "struct variant TaskAction::Tool"; }
inline auto record_fields(rec::Tag<TaskAction::Chat>) {
    return std::tuple{rec::field("message", &TaskAction::Chat::message)};
}
inline std::string_view record_name(rec::Tag<TaskAction::Chat>) { return "struct variant TaskAction::Chat"; }
inline auto record_fields(rec::Tag<TaskAction::Shell>) {
    return std::tuple{rec::field("command", &TaskAction::Shell::command)};
}
inline std::string_view record_name(rec::Tag<TaskAction::Shell>) { return "struct variant TaskAction::Shell"; }

// One step of a plan.
struct PlanTask {
    uint64_t index = 0;
    std::string description;
    TaskAction action;
    PlanStatus status = PlanStatus::Pending;
    std::optional<std::string> result;
    std::optional<std::string> error;
    std::vector<uint64_t> depends_on;  // indexes of the steps this one waits for, in the given order

    bool operator==(const PlanTask&) const = default;
};

// `result` and `error` are always written (null when none); `depends_on` only when not empty.
inline auto record_fields(rec::Tag<PlanTask>) {
    return std::tuple{rec::field("index", &PlanTask::index),
                      rec::field("description", &PlanTask::description),
                      rec::field("action", &PlanTask::action),
                      rec::field("status", &PlanTask::status),
                      rec::field("result", &PlanTask::result),
                      rec::field("error", &PlanTask::error),
                      rec::field("depends_on", &PlanTask::depends_on, rec::Default | rec::SkipEmpty)};
}
inline std::string_view record_name(rec::Tag<PlanTask>) { return "struct PlanTask"; }

// A goal's steps in order; a JSON array of complete steps on the wire.
using Plan = std::vector<PlanTask>;

struct Goal {
    std::optional<std::string> id;  // none until the server stores the goal
    std::string title;
    std::string description;
    PlanStatus status = PlanStatus::Pending;
    Plan steps;
    std::string created_at;  // RFC 3339 texts, kept as received
    std::string updated_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> summary;

    // A pending goal with an empty plan, stamped with the current UTC time.
    static Goal make_new(std::string title, std::string description);

    // The number of steps whose status is Completed.
    size_t completed_count() const;

    bool operator==(const Goal&) const = default;
};

// Some server versions call the plan `tasks`; a goal carrying both is refused.
inline auto record_fields(rec::Tag<Goal>) {
    return std::tuple{rec::field("id", &Goal::id),
                      rec::field("title", &Goal::title),
                      rec::field("description", &Goal::description),
                      rec::field("status", &Goal::status),
                      rec::field("steps", &Goal::steps, rec::Required, "tasks"),
                      rec::field("created_at", &Goal::created_at),
                      rec::field("updated_at", &Goal::updated_at),
                      rec::field("completed_at", &Goal::completed_at),
                      rec::field("summary", &Goal::summary)};
}
inline std::string_view record_name(rec::Tag<Goal>) { return "struct Goal"; }

}  // namespace vesk

namespace vesk::rec {

template <>
struct Codec<TaskAction> {
    static TaskAction read(const Json& j);
    static OrderedJson write(const TaskAction& v);
};

}  // namespace vesk::rec

template <>
struct fmt::formatter<vesk::PlanStatus> : fmt::formatter<std::string_view> {
    auto format(vesk::PlanStatus s, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(vesk::to_string(s), ctx);
    }
};
