#include "tasks.hpp"

#include "rfc3339.hpp"

namespace vesk {

namespace {

const rec::Tagged<TaskTrigger::Cron, TaskTrigger::Once, TaskTrigger::Interval, TaskTrigger::Webhook> TRIGGER{
    "type", "TaskTrigger", {"Cron", "Once", "Interval", "Webhook"}};
const rec::Tagged<ScheduledTaskAction::Chat, ScheduledTaskAction::Tool, ScheduledTaskAction::Shell> ACTION{
    "type", "ScheduledTaskAction", {"Chat", "Tool", "Shell"}};

// The most seconds a delay may have: the largest signed 64-bit count of
// milliseconds, in whole seconds.
constexpr uint64_t MAX_DELAY_SECS = 9'223'372'036'854'775;

}  // namespace

std::optional<std::string> compute_next_run(const TaskTrigger& trigger, std::string_view base) {
    auto start = parse_rfc3339(base);
    if (!start) return std::nullopt;
    std::optional<uint64_t> secs;
    if (auto* once = std::get_if<TaskTrigger::Once>(&trigger.value)) secs = once->delay_secs;
    if (auto* every = std::get_if<TaskTrigger::Interval>(&trigger.value)) secs = every->every_secs;
    if (!secs || *secs > MAX_DELAY_SECS) return std::nullopt;
    // The base lies within years 0000–9999, so the sum cannot overflow 64 bits;
    // writing it refuses a date past 9999.
    start->seconds += std::chrono::seconds{static_cast<int64_t>(*secs)};
    return format_rfc3339(*start);
}

ScheduledTask ScheduledTask::make_new(std::string name, TaskTrigger trigger, ScheduledTaskAction action) {
    ScheduledTask t;
    t.name = std::move(name);
    t.trigger = std::move(trigger);
    t.action = std::move(action);
    t.created_at = now_rfc3339();
    t.next_run = compute_next_run(t.trigger, t.created_at);
    return t;
}

}  // namespace vesk

namespace vesk::rec {

TaskTrigger Codec<TaskTrigger>::read(const Json& j) { return TaskTrigger{TRIGGER.read(j)}; }
OrderedJson Codec<TaskTrigger>::write(const TaskTrigger& v) { return TRIGGER.write(v.value); }
ScheduledTaskAction Codec<ScheduledTaskAction>::read(const Json& j) { return ScheduledTaskAction{ACTION.read(j)}; }
OrderedJson Codec<ScheduledTaskAction>::write(const ScheduledTaskAction& v) { return ACTION.write(v.value); }

}  // namespace vesk::rec
