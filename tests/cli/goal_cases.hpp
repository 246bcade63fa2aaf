// goal_cases.hpp — plan steps made to order for the goal command tests.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "planner.hpp"
#include "record.hpp"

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

// A chat step in its wire form.
inline Json step_json(uint64_t index, std::string description, PlanStatus status = PlanStatus::Pending,
                      std::optional<std::string> error = std::nullopt, std::vector<uint64_t> depends_on = {}) {
    return Json(rec::write(chat_step(index, std::move(description), status, std::move(depends_on), std::move(error))));
}

// A goal in its wire form, described "All of it".
inline Json goal_json(std::string id, std::string title, PlanStatus status, Json steps) {
    return Json{{"id", std::move(id)}, {"title", std::move(title)}, {"description", "All of it"},
                {"status", to_string(status)}, {"steps", std::move(steps)}, {"created_at", ""},
                {"updated_at", ""}, {"completed_at", nullptr}, {"summary", nullptr}};
}

}  // namespace vesk::test
