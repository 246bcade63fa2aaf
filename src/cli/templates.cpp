// Goal templates: the browser, detail, use, save and delete.
#include "cli/templates.hpp"

#include <fmt/format.h>

#include "cli/ask.hpp"
#include "cli/goals.hpp"
#include "cli/goals_shared.hpp"
#include "cli/ids.hpp"
#include "cli/pick_rows.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "log.hpp"
#include "rfc3339.hpp"
#include "text.hpp"

namespace vesk::cli::templates {

using namespace colored;
using goals::safe;

namespace {

// Names, titles and variable texts each go on one line.
std::string one_line(std::string_view s) { return render::strip_controls_one_line(s); }

void error_line(std::string_view prefix, const VeskError& e) { line(red, std::string(prefix) + safe(e.what())); }

// For a tool the view points into `action` itself, so it must not outlive it; the other two
// results are literals. Whatever is neither Tool nor Chat is reported as "Shell".
std::string_view action_kind(const TaskAction& action) {
    if (const auto* tool = std::get_if<TaskAction::Tool>(&action.value)) return tool->tool;
    if (std::holds_alternative<TaskAction::Chat>(action.value)) return "Chat";
    return "Shell";
}

// cmd_template_save casts the picked position straight to TemplateCategory, so the order here has
// to match the order of that enum's values. Inserting or moving an entry on one side alone would
// store the wrong category.
constexpr std::string_view CATEGORY_ITEMS[] = {"API", "Data", "Auth", "Automation", "Custom"};

}  // namespace

// --- Lists and views -------------------------------------------------------------

TemplateList load_templates(const CliAgent& agent) {
    // A failed request still gives a usable list: the built-in templates, with the error text
    // beside them. A set second member is how a caller tells this fallback from the server's own
    // list.
    try {
        return {agent.list_goal_templates(), std::nullopt};
    } catch (const VeskError& e) {
        return {builtin_templates(), e.what()};
    }
}

// Compares whole names exactly and returns the first match, or null. The pointer refers to an
// element of `templates`, so the vector has to outlive it and must not be changed meanwhile.
const GoalTemplate* find_template(const std::vector<GoalTemplate>& templates, std::string_view name) {
    for (const auto& t : templates)
        if (t.name == name) return &t;
    return nullptr;
}

// One label per template in the same order, since cmd_templates uses the picked position as an
// index into the templates.
std::vector<std::string> format_template_labels(const std::vector<GoalTemplate>& templates) {
    std::vector<std::string> labels;
    labels.reserve(templates.size());
    for (const auto& t : templates) labels.push_back(pick_rows::template_row(t));
    return labels;
}

std::string variables_text(const GoalTemplate& tmpl) {
    // Returning nothing, heading included, lets the two views below insert the result
    // unconditionally.
    if (tmpl.variables.empty()) return {};
    std::string out = fmt::format("\n{}Variables:{}\n", bold, reset);
    for (const auto& v : tmpl.variables) {
        // Having no default is what makes a variable required. A variable "region" with default
        // "eu" reads "region [default: eu] - ", followed by its description.
        auto need = v.default_ ? fmt::format(" [default: {}]", one_line(*v.default_)) : std::string(" (required)");
        out += fmt::format("  {}{}{}{} - {}\n", yellow, one_line(v.name), reset, need, one_line(v.description));
    }
    return out;
}

// The short view shown before the browser's action menu: it gives only the number of tasks, while
// template_info_text lists each of them.
std::string template_summary_text(const GoalTemplate& tmpl) {
    return fmt::format("\n{}{}{}\n{}{}{}\n{}{}{} tasks{}\n\n", bold, one_line(tmpl.title), reset, dim,
                       safe(tmpl.description), reset, variables_text(tmpl), dim, tmpl.tasks.size(), reset);
}

std::string template_info_text(const GoalTemplate& tmpl) {
    std::string out = fmt::format("\n{}{}{}  [{}, {}]\n{}{}{}\n{}\n{}Tasks ({}):{}\n", bold, one_line(tmpl.title), reset,
                                  tmpl.category, debug_string(tmpl.source), dim, safe(tmpl.description), reset,
                                  variables_text(tmpl), bold, tmpl.tasks.size(), reset);
    for (size_t i = 0; i < tmpl.tasks.size(); ++i) {
        const auto& task = tmpl.tasks[i];
        // Numbers start at 1 and are padded to two columns, so 1 to 99 line up. Dim, {0}, and
        // reset, {2}, are each used twice, hence the numbered arguments. The kind is cleaned too,
        // because for a tool it is a name taken from the template.
        out += fmt::format("  {0}{1:2}.{2} {3} {0}({4}){2}\n", dim, i + 1, reset, one_line(task.description),
                           one_line(action_kind(task.action)));
    }
    out += fmt::format("\nUse with: {}/template use {}{}\n", bold, one_line(tmpl.name), reset);
    return out;
}

// Lists the names of the same vector that was searched, so after a failed server request it offers
// the built-in names.
std::string not_found_text(std::string_view name, const std::vector<GoalTemplate>& templates) {
    std::vector<std::string> names;
    for (const auto& t : templates) names.push_back(one_line(t.name));
    return fmt::format("{}Template '{}' not found.{}\nAvailable: {}\n", red, one_line(name), reset, fmt::join(names, ", "));
}

GoalTemplate template_from_goal(const Goal& goal, std::string name, std::string title, std::string description,
                                TemplateCategory category, const std::string& now) {
    GoalTemplate t;
    t.name = std::move(name);
    t.title = std::move(title);
    t.description = std::move(description);
    t.category = category;
    // Steps are copied in order with their dependencies unchanged; of each step only the
    // description, the action and the dependencies are carried over.
    for (const auto& step : goal.steps) t.tasks.push_back({step.description, step.action, step.depends_on});
    // This source is what makes cmd_templates offer Delete for the template later.
    t.source = TemplateSource::Custom;
    t.created_at = now;
    t.updated_at = now;
    return t;
}

// --- Commands ------------------------------------------------------------------------

namespace {

// The template a typed name names: its whole name or the beginning of only
// one; none when no name begins so, and the matches printed when several do.
struct Named {
    // Null has two meanings, told apart by `ambiguous`: false means nothing matched and the caller
    // still has to say so, true means the message is already printed.
    const GoalTemplate* tmpl = nullptr;
    bool ambiguous = false;
};
// The match yields a label, which is looked up again by exact name to get the template itself. The
// pointer in the result refers into `templates`, so callers keep that vector in a local variable
// for as long as they use it.
Named named(const std::vector<GoalTemplate>& templates, std::string_view typed) {
    auto found = ids::match_id(typed, ids::templates(templates), ids::TEMPLATE);
    if (found) return {find_template(templates, found->label)};
    if (!found.error().ambiguous) return {};
    line(red, found.error().text);
    return {nullptr, true};
}

}  // namespace

void cmd_templates(CliAgent& agent) {
    auto [templates, failure] = load_templates(agent);
    // The failure is only logged, and browsing goes on with the fallback list.
    if (failure) vesk_log(log::WARN, "templates", fmt::format("failed to list templates from server: {}", *failure));
    if (templates.empty()) return render::print("No goal templates available.\n", true);

    auto picked = ask([&] {
        return platform::term::fuzzy_select(
            {.title = "Select a goal template", .items = format_template_labels(templates)});
    });
    if (!picked) return;
    const auto& tmpl = templates[*picked];
    render::print(template_summary_text(tmpl), true);

    // Delete is inserted between the other two entries only for a custom template, so position 1
    // means Delete there but Back otherwise. The test further down therefore checks `custom` again
    // along with the position.
    const bool custom = tmpl.source == TemplateSource::Custom;
    std::vector<std::string> items{"Use this template"};
    if (custom) items.emplace_back("Delete");
    items.emplace_back("Back");
    auto chosen = goals::ask_choice(
        {.title = fmt::format("Template {}", one_line(tmpl.name)), .items = std::move(items), .initial = 0});
    if (!chosen) return;
    // Only the name is handed over: cmd_template_use loads the list afresh and resolves the name
    // in it.
    if (*chosen == 0) return cmd_template_use(agent, tmpl.name);
    // Deletion goes by id, so one must be present. Back matches neither test and simply ends the
    // command.
    if (custom && *chosen == 1 && tmpl.id)
        return cmd_template_delete_by_id(agent.client(), *tmpl.id, ids::Found{*tmpl.id, tmpl.name, true}.shown());
}

void cmd_template_use(CliAgent& agent, std::string_view name) {
    // `tmpl` below points into this vector, so it must live to the end of the function. The load
    // error is dropped here, and built-in templates stay usable when the server's list cannot be
    // had.
    auto templates = load_templates(agent).templates;
    auto [tmpl, ambiguous] = named(templates, name);
    // Tested before the null check, since an ambiguous name also has a null template and would
    // otherwise be reported as not found as well.
    if (ambiguous) return;
    if (!tmpl) return render::print(not_found_text(name, templates), true);

    TemplateValues answers;
    for (const auto& v : tmpl->variables) {
        // The default is shown in the input, so it is taken as shown.
        auto answer = goals::ask_text({.title = fmt::format("{} ({})", one_line(v.name), one_line(v.description)),
                                       .allow_empty = false,
                                       .default_value = v.default_.transform(one_line)});
        // Giving up on one variable abandons the whole command; no goal has been created at this
        // point.
        if (!answer) return line(dim, "Cancelled.");
        // Stored under the variable's raw name, not the cleaned one shown in the prompt. If a name
        // occurs twice, the later answer replaces the earlier.
        answers.insert_or_assign(v.name, std::move(*answer));
    }
    Goal planned;
    try {
        // Filling in the template and creating the goal have separate try blocks, so the message
        // names the stage that failed. A failure here returns before the goal is sent to be
        // created.
        planned = tmpl->instantiate(answers);
    } catch (const VeskError& e) {
        return error_line("Failed to instantiate template: ", e);
    }
    Goal goal;
    try {
        // What is printed below is the goal returned by this call, not `planned`, so the id in the
        // run hint comes from the answer.
        goal = agent.create_goal_with_plan(planned);
    } catch (const VeskError& e) {
        return error_line("Failed to create goal: ", e);
    }
    goals::print_goal_plan(goal);
    if (goal.id)
        render::print(fmt::format("\n{}Goal created!{} Run with: {}/run {}{}\n", green, reset, bold, one_line(*goal.id), reset),
                      true);
}

void cmd_template_save(CliAgent& agent, std::string_view goal_id) {
    std::optional<Goal> goal;
    try {
        // A failed lookup throws, while a goal that does not exist comes back empty; the two get
        // different messages.
        goal = goals::find_goal(agent, goal_id);
    } catch (const VeskError& e) {
        return error_line("Failed to fetch goal: ", e);
    }
    if (!goal) return line(red, fmt::format("Goal '{}' not found.", one_line(goal_id)));
    // Checked before the questions, so nobody fills in four prompts for a goal that cannot be
    // saved.
    if (goal->steps.empty()) return line(red, "Goal has no tasks - nothing to save as a template.");

    auto name = goals::ask_text({.title = "Template name (slug, e.g. my-api)", .allow_empty = false});
    if (!name) return;
    // The goal's own title is offered as the default, reduced to one line to suit a one-line
    // input; the description below is treated the same way.
    auto title = goals::ask_text({.title = "Template title", .default_value = one_line(goal->title)});
    if (!title) return;
    auto description = goals::ask_text({.title = "Template description", .default_value = one_line(goal->description)});
    if (!description) return;
    auto category = goals::ask_choice(
        {.title = "Category", .items = {std::begin(CATEGORY_ITEMS), std::end(CATEGORY_ITEMS)}, .initial = 0});
    if (!category) return;

    // The picked position becomes the category by its place in CATEGORY_ITEMS. The three answers
    // are moved from and must not be read after this call.
    auto tmpl = template_from_goal(*goal, std::move(*name), std::move(*title), std::move(*description),
                                   static_cast<TemplateCategory>(*category), now_rfc3339());
    try {
        auto saved = agent.save_goal_template(tmpl);
        render::print(fmt::format("{}Template '{}' saved!{} ({}tasks)\n", green, one_line(saved.name), reset,
                                  saved.tasks.size()),
                      true);
    } catch (const VeskError& e) {
        error_line("Failed to save template: ", e);
    }
}

void cmd_template_delete(CliAgent& agent, std::string_view name) {
    // The server's list, not the built-in set it falls back on: those cannot
    // go, and unread, the list leaves the name to the server.
    auto found = ids::resolve(name, ids::TEMPLATE, agent, ids::Asks::Yes, ids::Takes::Name);
    if (!found) return line(red, found.error().text);
    // An empty id marks a match that has nothing to delete by. It has to be caught before the call
    // below, which sends the id to the server.
    if (found->id.empty()) return line(red, "Cannot delete built-in templates.");
    cmd_template_delete_by_id(agent.client(), found->id, found->shown());
}

// `id` is what the server receives and `shown` is only for display. The browser and the typed
// command both end here, so neither can skip the confirmation.
void cmd_template_delete_by_id(const api::VeskClient& client, std::string_view id, std::string_view shown) {
    if (!goals::ask_yes(fmt::format("Delete template {}?", one_line(shown)))) return line(dim, "Cancelled.");
    try {
        client.delete_goal_template(id);
        // Inside the try block after the request, so an exception from the request skips the
        // success line.
        line(green, fmt::format("Template {} deleted.", one_line(shown)));
    } catch (const VeskError& e) {
        error_line("Failed to delete template: ", e);
    }
}

void cmd_template_info(CliAgent& agent, std::string_view name) {
    auto templates = load_templates(agent).templates;
    auto [tmpl, ambiguous] = named(templates, name);
    // For an ambiguous name the matches have already been printed, so nothing is added. Otherwise
    // a null template can only mean that no name matched.
    if (!ambiguous) render::print(tmpl ? template_info_text(*tmpl) : not_found_text(name, templates), true);
}

}  // namespace vesk::cli::templates
