// cli/templates.hpp — goal templates in line mode: the browser (/templates),
// one template's detail, turning a template into a goal after asking for its
// variables, saving a goal's plan as a custom template, and deleting one.
//
// The server's list is used whenever it can be fetched; only when that fails
// do the commands fall back to the client's built-in set (never a mix). What
// the commands show is built by the `*_text` functions and the template a
// goal makes by `template_from_goal`, so another front end can reuse both.
// Titles, descriptions and variable texts lose their control characters
// before they are shown.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "goal_templates.hpp"

namespace vesk {
class CliAgent;
namespace api {
class VeskClient;
}
}  // namespace vesk

namespace vesk::cli::templates {

struct TemplateList {
    std::vector<GoalTemplate> templates;
    std::optional<std::string> failure;  // why the server's list was not used
};
// The server's templates, or the built-in set when the listing fails.
TemplateList load_templates(const CliAgent& agent);

// The first template with exactly this name (case-sensitive); none.
const GoalTemplate* find_template(const std::vector<GoalTemplate>& templates, std::string_view name);

// One pick-list row per template: "[Category] name (built-in)" or "… (custom)".
std::vector<std::string> format_template_labels(const std::vector<GoalTemplate>& templates);

// "Variables:" and one line per variable (required, or its default); empty
// for a template without variables.
std::string variables_text(const GoalTemplate& tmpl);
// What the browser shows of the chosen template.
std::string template_summary_text(const GoalTemplate& tmpl);
// "/template info": the header, the variables, the numbered tasks and the
// command that uses it.
std::string template_info_text(const GoalTemplate& tmpl);
// "Template '…' not found." and the names that are there.
std::string not_found_text(std::string_view name, const std::vector<GoalTemplate>& templates);

// A custom template with the goal's plan: one task per step, in step order,
// with the step's description, action and dependencies; no variables.
GoalTemplate template_from_goal(const Goal& goal, std::string name, std::string title, std::string description,
                                TemplateCategory category, const std::string& now);

// "/templates".
void cmd_templates(CliAgent& agent);
// "/template use <name>": asks for each variable (a default is offered and
// taken on an empty answer), then creates the goal with its plan.
void cmd_template_use(CliAgent& agent, std::string_view name);
// "/template save <goal_id>".
void cmd_template_save(CliAgent& agent, std::string_view goal_id);
// "/template delete <name>": custom templates only.
void cmd_template_delete(CliAgent& agent, std::string_view name);
// Asks first (no is the preselected answer) about `shown`, the template as
// a question names it ("name (short id)").
void cmd_template_delete_by_id(const api::VeskClient& client, std::string_view id, std::string_view shown);
// "/template info <name>".
void cmd_template_info(CliAgent& agent, std::string_view name);

}  // namespace vesk::cli::templates
