// /plan-edit: a menu over a goal's steps. Every change replaces the whole
// plan on the server at once; the goal is then loaded again.
#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/colored.hpp"
#include "cli/goals.hpp"
#include "cli/goals_shared.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::goals {

namespace {

// Makes each index equal to the step's place in the list again, after an insertion or removal.
// Dependencies are positions too, but they are left alone here; the callers shift them.
void renumber(Plan& steps) {
    for (size_t i = 0; i < steps.size(); ++i) steps[i].index = i;
}

// A 1-based insert position; anything that does not fit a number counts as
// "after the end", which is where a huge number puts the step too.
size_t parse_position(std::string_view typed) {
    // The whole trimmed text must be digits: from_chars stops at the first other character, which
    // the end check catches, and reports overflow through `ec`. SIZE_MAX exceeds any plan's size,
    // so with_inserted_step appends.
    auto t = text::trim(typed);
    size_t value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size()) return SIZE_MAX;
    return value;
}

// Returns the message to show, or nothing when the input is acceptable. Only the form is checked,
// not the range: 99 passes for a plan of three steps and later means the end.
std::optional<std::string> position_problem(const std::string& typed) {
    auto t = text::trim(typed);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return "Enter a number";
    return std::nullopt;
}

// The order of the rows is a contract with cmd_plan_edit, which decodes the choice by arithmetic.
// For n steps, row 0 is Done, 1 to n edit, n+1 to 2n delete, 2n+1 inserts and 2n+2 cancels; with
// three steps these are 0, 1–3, 4–6, 7 and 8.
std::vector<std::string> menu_items(const Plan& steps) {
    std::vector<std::string> items{fmt::format("{}Done — save & exit{}", green, reset)};
    for (size_t k = 1; k <= steps.size(); ++k)
        items.push_back(fmt::format("Edit step {}: {}", k, safe(truncate(steps[k - 1].description, 60))));
    for (size_t k = 1; k <= steps.size(); ++k) items.push_back(fmt::format("{}Delete step {}{}", red, k, reset));
    items.push_back(fmt::format("{}Insert step…{}", cyan, reset));
    items.push_back(fmt::format("{}Cancel without saving{}", dim, reset));
    return items;
}

}  // namespace

// Looks at direct dependencies only. `depends_on` holds 0-based positions while the result is
// 1-based for display: if the second and third steps depend on position 0, the answer is 2 and 3.
std::vector<size_t> dependents(const Plan& steps, size_t pos) {
    std::vector<size_t> out;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i == pos) continue;
        const auto& deps = steps[i].depends_on;
        if (std::find(deps.begin(), deps.end(), pos) != deps.end()) out.push_back(i + 1);
    }
    return out;
}

// `pos` must be a valid position, and no other step may depend on it: such an entry would stay
// unchanged and then point at the step that moved into the gap. Removing position 1 turns a
// dependency on 3 into 2 and leaves one on 0.
Plan without_step(const Plan& steps, size_t pos) {
    Plan out = steps;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(pos));
    renumber(out);
    for (auto& s : out)
        for (auto& d : s.depends_on)
            if (d > pos) --d;
    return out;
}

Plan with_inserted_step(const Plan& steps, size_t position, const std::string& description) {
    // Converts to a 0-based place, with 0 and anything above the size meaning the end. Inserting
    // at 2 in a three-step plan gives `at` 1, so a dependency on 1 becomes 2 while one on 0 stays.
    size_t at = position >= 1 && position <= steps.size() ? position - 1 : steps.size();
    Plan out = steps;
    for (auto& s : out)
        for (auto& d : s.depends_on)
            if (d >= at) ++d;
    PlanTask added;
    added.description = description;
    added.action = TaskAction::chat(description);
    added.status = PlanStatus::Pending;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), std::move(added));
    renumber(out);
    return out;
}

Plan with_edited_step(const Plan& steps, size_t pos, const std::string& description) {
    Plan out = steps;
    out[pos].description = description;
    // A chat step carries its text twice, so both copies change together. Tool and shell steps
    // keep their action and only get a new description.
    if (auto* chat = std::get_if<TaskAction::Chat>(&out[pos].action.value)) chat->message = description;
    return out;
}

// Each pass loads the goal afresh, so the menu and positions match what the server holds. Leaving
// a question or being refused a deletion just starts another pass; a failed load ends the command.
void cmd_plan_edit(CliAgent& agent, std::string_view id) {
    bool saved_any = false;
    for (;;) {
        std::optional<Goal> goal;
        try {
            goal = find_goal(agent, id);
        } catch (const VeskError& e) {
            colored::line(red, "Error fetching goal: " + safe(e.what()));
            return;
        }
        if (!goal) {
            colored::line(red, fmt::format("Goal {} not found.", safe(id)));
            return;
        }
        render_checklist(*goal);
        // Refers into this pass's goal. The edits below work on copies, so the loaded plan stays
        // intact until the next load.
        const Plan& steps = goal->steps;
        size_t n = steps.size();
        auto choice = ask_choice({.title = "Plan editor", .items = menu_items(steps), .initial = 0});
        // Leaving the menu does not undo anything: changes saved in earlier passes remain on the
        // server.
        if (!choice) return;
        size_t c = *choice;
        if (c == 0) {
            colored::line(green, "Saved.");  // every change is already on the server
            return;
        }
        // Has to be tested before the ranges below, whose final else takes whatever is left as the
        // insert row. With an empty plan, row 1 inserts and row 2 cancels.
        if (c == 2 * n + 2) {
            // Changes made earlier in this run are stored already; saying
            // "no changes saved" would then be untrue.
            if (!saved_any) colored::line(dim, "Cancelled — no changes saved.");
            return;
        }
        std::optional<Plan> next;
        if (c <= n) {
            auto typed = ask_text({.title = fmt::format("Step {} description", c),
                                   .allow_empty = false,
                                   .initial_text = steps[c - 1].description});
            if (!typed) continue;
            next = with_edited_step(steps, c - 1, *typed);
        } else if (c <= 2 * n) {
            // Turns the row into a 1-based step number: with three steps, row 5 is step 2. The
            // dependents check must come before without_step, which does not check for itself.
            size_t k = c - n;
            if (auto deps = dependents(steps, k - 1); !deps.empty()) {
                colored::line(red, fmt::format("Cannot delete step {}: step(s) [{}] depend on it. Edit those "
                                               "dependencies first.",
                                               k, fmt::join(deps, ", ")));
                continue;
            }
            if (!ask_yes(fmt::format("Delete step {}: \"{}\"?", k, safe(truncate(steps[k - 1].description, 60)))))
                continue;
            next = without_step(steps, k - 1);
        } else {
            auto typed = ask_text({.title = fmt::format("Insert position (1..={}, 0 to append)", n + 1),
                                   .default_value = std::to_string(n + 1),
                                   .validate = position_problem});
            if (!typed) continue;
            auto description = ask_text({.title = "Step description", .allow_empty = false});
            if (!description) continue;
            next = with_inserted_step(steps, parse_position(*typed), *description);
        }
        // Every branch that gets here has filled `next`; the others have already continued. After
        // a failed save the loop loads the server's plan again, so the attempted change is not
        // carried over.
        try {
            agent.update_goal_plan(id, *next);
            saved_any = true;
        } catch (const VeskError& e) {
            colored::line(red, "Save failed: " + safe(e.what()));
        }
    }
}

}  // namespace vesk::cli::goals
