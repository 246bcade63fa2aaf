/*
 * Turns plan statuses into text, starts new goals, counts finished steps and converts step actions
 * to and from JSON. Both codec functions go through one shared constant table, so reading and
 * writing use the same tags.
 */
#include "planner.hpp"

#include <algorithm>

#include "rfc3339.hpp"

namespace vesk {

namespace {
const rec::Tagged<TaskAction::Tool, TaskAction::Chat, TaskAction::Shell> TASK_ACTION{
    "type", "TaskAction", {"Tool", "Chat", "Shell"}};
}  // namespace

std::string_view to_string(PlanStatus s) { return rec::name_of(s); }

std::string_view debug_string(PlanStatus s) {
    switch (s) {
    case PlanStatus::Pending: return "Pending";
    case PlanStatus::InProgress: return "InProgress";
    case PlanStatus::PendingReview: return "PendingReview";
    case PlanStatus::Approved: return "Approved";
    case PlanStatus::Rejected: return "Rejected";
    case PlanStatus::Completed: return "Completed";
    case PlanStatus::Failed: return "Failed";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "";
}

Goal Goal::make_new(std::string title, std::string description) {
    Goal g;
    g.title = std::move(title);
    g.description = std::move(description);
    g.created_at = now_rfc3339();
    // Copied rather than read from the clock again, so a new goal's two times are equal.
    g.updated_at = g.created_at;
    return g;
}

// Counted afresh on each call; Approved steps are not included.
size_t Goal::completed_count() const {
    return static_cast<size_t>(
        std::count_if(steps.begin(), steps.end(), [](const PlanTask& t) { return t.status == PlanStatus::Completed; }));
}

}  // namespace vesk

namespace vesk::rec {

TaskAction Codec<TaskAction>::read(const Json& j) { return TaskAction{TASK_ACTION.read(j)}; }
OrderedJson Codec<TaskAction>::write(const TaskAction& v) { return TASK_ACTION.write(v.value); }

}  // namespace vesk::rec
