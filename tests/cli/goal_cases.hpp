// goal_cases.hpp — plan steps made to order for the goal command tests.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "planner.hpp"

namespace vesk::test {

// A chat step whose message is its description.
inline PlanTask chat_step(uint64_t index, std::string description, PlanStatus status = PlanStatus::Pending,
                          std::vector<uint64_t> depends_on = {}, std::optional<std::string> error = std::nullopt) {
    PlanTask t;
    t.index = index;
    t.description = description;
    t.action = TaskAction::chat(std::move(description));
    t.status = status;
    t.error = std::move(error);
    t.depends_on = std::move(depends_on);
    return t;
}

}  // namespace vesk::test
