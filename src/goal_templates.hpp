// goal_templates.hpp — goal templates: reusable goals whose texts hold
// "{{name}}" placeholders, the filling-in that turns one into a Goal with a
// ready plan, and the client's own built-in set.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "planner.hpp"
#include "record.hpp"

namespace vesk {

// The numbers are fixed: the save-as-template command offers the categories in
// this order and turns the chosen position into the value.
enum class TemplateCategory : uint8_t { Api = 0, Data = 1, Auth = 2, Automation = 3, Custom = 4 };
// The display name: "API", "Data", "Auth", "Automation", "Custom".
std::string_view to_string(TemplateCategory c);

inline auto enum_names(rec::Tag<TemplateCategory>) {
    using enum TemplateCategory;
    return rec::names<TemplateCategory>(
        {{"Api", Api}, {"Data", Data}, {"Auth", Auth}, {"Automation", Automation}, {"Custom", Custom}});
}

enum class TemplateSource : uint8_t { BuiltIn = 0, Custom = 1 };
// "BuiltIn" or "Custom", as the template detail shows it.
std::string_view debug_string(TemplateSource s);

inline auto enum_names(rec::Tag<TemplateSource>) {
    return rec::names<TemplateSource>({{"BuiltIn", TemplateSource::BuiltIn}, {"Custom", TemplateSource::Custom}});
}

struct TemplateVariable {
    std::string name;
    std::string description;             // shown when the value is asked for
    std::optional<std::string> default_;  // "default"; a variable without one must be given
    bool operator==(const TemplateVariable&) const = default;
};

inline auto record_fields(rec::Tag<TemplateVariable>) {
    return std::tuple{rec::field("name", &TemplateVariable::name),
                      rec::field("description", &TemplateVariable::description),
                      rec::field("default", &TemplateVariable::default_, rec::SkipNone)};
}
inline std::string_view record_name(rec::Tag<TemplateVariable>) { return "struct TemplateVariable"; }

struct TemplateTask {
    std::string description;
    TaskAction action;
    std::vector<uint64_t> depends_on;  // step indexes, copied unchanged into the plan
    bool operator==(const TemplateTask&) const = default;
};

inline auto record_fields(rec::Tag<TemplateTask>) {
    return std::tuple{rec::field("description", &TemplateTask::description),
                      rec::field("action", &TemplateTask::action),
                      rec::field("depends_on", &TemplateTask::depends_on, rec::Default | rec::SkipEmpty)};
}
inline std::string_view record_name(rec::Tag<TemplateTask>) { return "struct TemplateTask"; }

// Variable name → value. Heterogeneous lookup lets interpolation look names up
// without copying them out of the text.
using TemplateValues = std::map<std::string, std::string, std::less<>>;

struct GoalTemplate {
    std::optional<std::string> id;  // none for built-in and unsaved templates
    std::string name;               // machine name, matched exactly
    std::string title;
    std::string description;
    TemplateCategory category = TemplateCategory::Custom;
    std::vector<TemplateVariable> variables;  // in the order they are asked for
    std::vector<TemplateTask> tasks;
    TemplateSource source = TemplateSource::Custom;
    std::string created_at;
    std::string updated_at;

    // A new pending goal with every placeholder of the declared variables
    // filled in and one step per task. VeskError::agent("missing required
    // variable: {}") names the first variable without default or value.
    Goal instantiate(const TemplateValues& values) const;

    bool operator==(const GoalTemplate&) const = default;
};

inline auto record_fields(rec::Tag<GoalTemplate>) {
    return std::tuple{rec::field("id", &GoalTemplate::id),
                      rec::field("name", &GoalTemplate::name),
                      rec::field("title", &GoalTemplate::title),
                      rec::field("description", &GoalTemplate::description),
                      rec::field("category", &GoalTemplate::category),
                      rec::field("variables", &GoalTemplate::variables),
                      rec::field("tasks", &GoalTemplate::tasks),
                      rec::field("source", &GoalTemplate::source),
                      rec::field("created_at", &GoalTemplate::created_at),
                      rec::field("updated_at", &GoalTemplate::updated_at)};
}
inline std::string_view record_name(rec::Tag<GoalTemplate>) { return "struct GoalTemplate"; }

// The answer to creating a template: {"template": …}.
struct GoalTemplateResponse {
    GoalTemplate goal_template;
};
inline auto record_fields(rec::Tag<GoalTemplateResponse>) {
    return std::tuple{rec::field("template", &GoalTemplateResponse::goal_template)};
}

// The answer to listing templates: {"templates": […]}.
struct GoalTemplateListResponse {
    std::vector<GoalTemplate> templates;
};
inline auto record_fields(rec::Tag<GoalTemplateListResponse>) {
    return std::tuple{rec::field("templates", &GoalTemplateListResponse::templates)};
}

// Replaces every "{{name}}" whose name is in `table` by its value, in one pass
// from left to right: inserted values are never searched again, and the result
// does not depend on the table's order. Nothing else in the text is touched.
std::string interpolate_str(std::string_view text, const TemplateValues& table);
// Strings, object keys included, at every depth; other values unchanged. When
// two keys become equal, the one that sorted last before wins.
Json interpolate_value(const Json& value, const TemplateValues& table);
// The message or command of a chat or shell action, the parameters of a tool
// call; a tool's name is never changed.
TaskAction interpolate_action(const TaskAction& action, const TemplateValues& table);

// A task that sends `message` to the agent.
TemplateTask chat_task(std::string description, std::string message);

// The client's own five templates, built afresh, stamped with one reading of
// the current time.
std::vector<GoalTemplate> builtin_templates();

}  // namespace vesk

template <>
struct fmt::formatter<vesk::TemplateCategory> : fmt::formatter<std::string_view> {
    auto format(vesk::TemplateCategory c, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(vesk::to_string(c), ctx);
    }
};
