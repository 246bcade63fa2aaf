/*
 * Shows and edits the permission levels of tools and collections, through menus, through the words
 * of the set command, and through a series of questions. A change goes to the agent first; for
 * tool levels and the reset, the result of writing the files comes back separately as a NotSaved
 * text, so a command can report a change that holds in the session but was not saved. A VeskError
 * from the agent is reported as a failed change. The question builder at the end works on a copy
 * and returns it, leaving its use to the caller.
 */
#include "cli/permissions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/ask.hpp"
#include "cli/colored.hpp"
#include "cli/layout.hpp"
#include "cli/settings.hpp"
#include "cli_agent.hpp"
#include "colors.hpp"
#include "config/local.hpp"
#include "error.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::permissions {

namespace term = platform::term;
using config::PermissionLevel;
using config::Permissions;
using colored::bold;
using colored::cyan;
using colored::dim;
using colored::green;
using colored::red;
using colored::reset;
using colored::yellow;

// This is also the row order in cmd_permissions_edit(), which turns the picked index straight back
// into a tool. A tool in neither list cannot be picked there, but can still be named in the set
// command.
const std::vector<std::string_view> LOCAL_EDITOR_TOOLS = {
    "file_read",  "file_write", "file_copy",   "file_move",  "file_delete", "dir_list",     "dir_create",
    "shell_exec", "fetch_docs", "create_goal", "list_goals", "get_goal",    "complete_goal", "update_goal",
};

// These names are looked up in the remote half of split_local_remote(). A tool that the split puts
// on the local side would show as (default) here even with an override.
const std::vector<std::string_view> REMOTE_EDITOR_TOOLS = {
    "query_collection", "get_record",      "text_search",     "vector_search",      "list_collections",
    "get_schema",       "list_functions",  "call_function",   "insert_record",      "update_record",
    "delete_record",    "create_collection", "web_search",    "http_fetch",         "chat_memory_set",
    "chat_memory_get",  "chat_memory_delete", "chat_memory_list",
};

// Each entry holds a title, the tool whose level is shown for the group, the level used when that
// tool has no entry, and the tools the answer is written to. The shown tool has to be among the
// last, or the next run would not show the answer given.
const std::array<BuilderGroup, 4> BUILDER_GROUPS = {{
    {"Write tools (insert / update / delete / create_collection / call_function)", "insert_record",
     PermissionLevel::Confirm,
     {"insert_record", "update_record", "delete_record", "create_collection", "call_function"}},
    {"File mutations (file_write / file_copy / file_move / file_delete)", "file_write", PermissionLevel::Confirm,
     {"file_write", "file_copy", "file_move", "file_delete"}},
    {"Memory mutations (chat_memory_set / chat_memory_delete)", "chat_memory_set", PermissionLevel::Confirm,
     {"chat_memory_set", "chat_memory_delete"}},
    {"Shell exec (shell_exec)", "shell_exec", PermissionLevel::Deny, {"shell_exec"}},
}};

namespace {

void out(std::string_view text) { render::print(text, true); }

// The index is the menu row: 0 allow, 1 confirm, 2 deny. The edit menu and the builder both turn a
// picked row into a level through this array, so their item lists must keep this order.
constexpr std::array<PermissionLevel, 3> LEVELS = {PermissionLevel::Allow, PermissionLevel::Confirm,
                                                   PermissionLevel::Deny};

std::string tool_rows(const std::map<std::string, PermissionLevel>& tools) {
    if (tools.empty()) return fmt::format("  {}(using defaults){}\n", dim, reset);
    std::string text;
    // The padding to 24 applies to the name alone, inside the colour codes, so the codes do not
    // count and the levels line up. A longer name is not cut; it pushes its level to the right.
    for (const auto& [name, level] : tools)  // the map is sorted by name
        text += fmt::format("  {}{:<24}{} {}\n", colors::highlight_purple(), render::strip_controls(name), reset,
                            level_text(level));
    return text;
}

std::string collection_levels(const config::CollectionPermissions& c, std::string_view separator) {
    // Levels that are not set are left out: read at allow and delete at deny, joined by ", ", read
    // as "read=allow, delete=deny". With none set the result is empty.
    std::vector<std::string> parts;
    if (c.read) parts.push_back(fmt::format("read={}", level_text(*c.read)));
    if (c.write) parts.push_back(fmt::format("write={}", level_text(*c.write)));
    if (c.delete_) parts.push_back(fmt::format("delete={}", level_text(*c.delete_)));
    return fmt::format("{}", fmt::join(parts, separator));
}

void print_invalid_level(std::string_view word) {
    colored::line(red, fmt::format("Invalid level '{}'. Use: allow, confirm, deny", word));
}

void print_set_usage() {
    out("Usage:\n"
        "  /permissions set <tool> <allow|confirm|deny>\n"
        "  /permissions set default <allow|confirm|deny>\n"
        "  /permissions set <collection> <read|write|delete> <level>\n"
        "  /permissions set <tool> default    (remove override)\n"
        "  /permissions set <collection> clear (remove override)\n");
}

}  // namespace

std::string level_text(PermissionLevel level) {
    // The result carries colour codes, so it is for display only; text that will be parsed again
    // uses config::to_string() by itself.
    std::string_view color = level == PermissionLevel::Allow ? green : level == PermissionLevel::Confirm ? yellow : red;
    return fmt::format("{}{}{}", color, config::to_string(level), reset);
}

std::string view_text(const Permissions& set, std::vector<std::string> approvals, size_t width) {
    // Only the tool levels are shown by side. The default and the collection overrides are read
    // from the undivided set.
    auto [local, remote] = set.split_local_remote();
    std::string text = render::separator_labeled_text("Permissions", width);
    text += render::kv_text("Default", level_text(set.default_));
    text += render::section_text("Local");
    text += tool_rows(local.tools);
    text += render::section_text("Remote");
    text += tool_rows(remote.tools);
    if (!set.collections.empty()) {
        text += render::section_text("Collection Overrides");
        for (const auto& [name, levels] : set.collections)
            text += fmt::format("  {}{:<24}{} {}\n", colors::purple(), render::strip_controls(name), reset,
                                collection_levels(levels, ", "));
    }
    text += render::separator_text(width);
    if (!approvals.empty()) {
        // `approvals` is taken by value, so sorting it here leaves the caller's list as it was.
        std::sort(approvals.begin(), approvals.end());
        text += fmt::format("\n  {}Session approvals:{}  {}(granted via \"allow always\"){}\n", bold, reset, dim, reset);
        for (const auto& name : approvals)
            text += fmt::format("    {}{}{}\n", cyan, render::strip_controls(name), reset);
    }
    return text;
}

NotSaved save_levels(const CliAgent& agent) {
    try {
        // Writes the set as the agent holds it now, so a change must reach the agent before this
        // call. No value returned means that the write raised no VeskError.
        config::Config::save_permissions(agent.config().permissions);
    } catch (const VeskError& e) {
        return fmt::format("Failed to save permissions: {}", e.what());
    }
    return std::nullopt;
}

NotSaved clear_tool_level(CliAgent& agent, std::string_view tool) {
    // If this throws, nothing is saved here. cmd_permissions_edit() then saves on its own, while
    // cmd_permissions_set() only prints the error.
    agent.remove_tool_permission(tool);
    return save_levels(agent);
}

NotSaved reset_levels(CliAgent& agent) {
    // Has to come before the save, which would otherwise write the old levels again.
    agent.reset_permissions();
    return save_levels(agent);
}

void cmd_permissions(CliAgent& agent) {
    auto cfg = agent.config();
    auto allowed = agent.always_allowed_tools();
    // A terminal of 120 columns gives 80, one of 60 gives 60.
    size_t width = std::min<size_t>(layout::term_width(), 80);
    out(view_text(cfg.permissions, {allowed.begin(), allowed.end()}, width));
    out("\n");
    auto action = ask([] {
        return term::select({.title = "Action",
                             .items = {"Edit local permissions", "Edit remote permissions", "Reset all to defaults",
                                       "Back"},
                             .initial = 3,
                             .theme = &term::colorful_theme()});
    });
    // An optional without a value equals none of these rows, so a dismissed menu ends the command
    // just as Back does.
    if (action == 0u) cmd_permissions_edit(agent, true);
    else if (action == 1u) cmd_permissions_edit(agent, false);
    else if (action == 2u) cmd_permissions_reset(agent);
}

void cmd_permissions_edit(CliAgent& agent, bool local) {
    // Held by value for the whole function, because `part` refers into one of them. They keep the
    // levels from before the edit.
    auto [local_part, remote_part] = agent.config().permissions.split_local_remote();
    const auto& tools = local ? LOCAL_EDITOR_TOOLS : REMOTE_EDITOR_TOOLS;
    const auto& part = local ? local_part : remote_part;
    std::string_view label = local ? "Local" : "Remote";

    std::vector<std::string> rows;
    for (auto tool : tools) {
        auto it = part.tools.find(std::string(tool));
        // A tool without its own entry is marked as (default); the level that the default stands
        // for is not shown in the row.
        rows.push_back(fmt::format("{}  →  {}", tool,
                                   it != part.tools.end() ? level_text(it->second)
                                                          : fmt::format("{}(default){}", dim, reset)));
    }
    rows.emplace_back("Back");
    out(fmt::format("{}{} permissions:{}\n", bold, label, reset));
    auto pick = ask([&] {
        return term::select({.title = "Select tool", .items = rows, .initial = tools.size(), .page_length = 17,
                             .theme = &term::colorful_theme()});
    });
    // Back sits at index tools.size(). It and a dismissed menu leave before anything is changed or
    // written.
    if (!pick || *pick >= tools.size()) return;
    std::string tool(tools[*pick]);

    auto choice = ask([&] {
        return term::select({.title = tool,
                             .items = {"allow", "confirm", "deny", "default (remove override)"},
                             .initial = 1,
                             .theme = &term::colorful_theme()});
    });
    // The files are written whatever the server said, so they show the
    // session's set; written once, by whichever step changed it.
    NotSaved not_saved;
    // Set only after a call has returned, so it stays false when the agent threw or the level menu
    // was dismissed; save_levels() below then does the write.
    bool saved = false;
    // Row 3 has to be handled before LEVELS is indexed, since that array covers rows 0 to 2 only.
    if (choice == 3u) {
        try {
            not_saved = clear_tool_level(agent, tool);
            saved = true;
            colored::line(green, fmt::format("Removed override for '{}'", tool));
        } catch (const VeskError& e) {
            colored::line(red, fmt::format("Failed to remove override: {}", e.what()));
        }
    } else if (choice) {
        try {
            // The menu choice is turned into the same text that the typed command passes on:
            // shell_exec with row 2 gives "shell_exec deny".
            auto change = settings::change_setting(agent, "perm", fmt::format("{} {}", tool, config::to_string(LEVELS[*choice])));
            not_saved = change.not_saved;
            saved = true;
            colored::line(green, fmt::format("Set {}", change.said));
        } catch (const VeskError& e) {
            colored::line(red, fmt::format("Error: {}", e.what()));
        }
    }
    if (!saved) not_saved = save_levels(agent);
    // Returns before the path is shown, so "Saved to" appears only when no write error was
    // reported.
    if (not_saved) return colored::line(red, *not_saved);
    auto path = local ? config::local_permissions_path() : config::remote_permissions_path();
    // When no path can be had, the bare file name stands in for it.
    colored::line(dim, fmt::format("Saved to {}", path ? path->string() : std::string(local ? "local.toml" : "remote.toml")));
}

void cmd_permissions_set(CliAgent& agent, std::string_view args) {
    // The word count picks the form: three words set a collection level, two set or remove
    // something, and any other count prints the usage.
    auto words = text::split_whitespace(args);
    if (words.size() == 3) {
        // Parsed before the agent is called, so a mistyped level prints the allowed words and
        // changes nothing.
        auto level = config::permission_level_from_str_lenient(words[2]);
        if (!level) return print_invalid_level(words[2]);
        try {
            agent.set_collection_permission(words[0], words[1], *level);
            colored::line(green, fmt::format("Set {}.{} = {}", words[0], words[1], words[2]));
        } catch (const VeskError& e) {
            colored::line(red, fmt::format("Error: {}", e.what()));
        }
        return;
    }
    if (words.size() != 2) return print_set_usage();

    auto name = words[0];
    auto second = words[1];
    // Tested before the tool forms, so a second word of "clear" means a collection, whatever the
    // first word names.
    if (second == "clear") {
        try {
            agent.remove_collection_permission(name);
            colored::line(green, fmt::format("Removed collection override for '{}'", name));
        } catch (const VeskError& e) {
            colored::line(red, fmt::format("Failed to remove override: {}", e.what()));
        }
        return;
    }
    NotSaved not_saved;
    // "file_write default" drops the override of that tool. "default default" is kept out, since
    // the default level is no tool override, and goes on to the level check below.
    if (second == "default" && name != "default") {
        try {
            not_saved = clear_tool_level(agent, name);
            colored::line(green, fmt::format("Removed override for '{}' (now uses default)", name));
        } catch (const VeskError& e) {
            colored::line(red, fmt::format("Failed to remove override: {}", e.what()));
        }
    } else {
        // Used only as a check, to give the message that lists the levels; the word itself, not
        // the parsed level, is passed on.
        if (!config::permission_level_from_str_lenient(second)) return print_invalid_level(second);
        try {
            auto change = settings::change_setting(agent, "perm", fmt::format("{} {}", name, second));
            not_saved = change.not_saved;
            colored::line(green, fmt::format("Set {}", change.said));
        } catch (const VeskError& e) {
            colored::line(red, fmt::format("Error: {}", e.what()));
        }
    }
    // Can follow the success line: the agent took the change, but the file was not written. After
    // a caught error it is empty and prints nothing.
    if (not_saved) colored::line(red, *not_saved);
}

void cmd_permissions_reset(CliAgent& agent) {
    if (!confirm_or_cancel("Reset all permissions to defaults and clear session approvals?")) return;
    NotSaved not_saved;
    try {
        not_saved = reset_levels(agent);
    } catch (const VeskError& e) {
        colored::line(red, fmt::format("Failed to reset permissions: {}", e.what()));
        // Leaves before the summary, which would otherwise claim a reset that failed.
        return;
    }
    colored::line(green, "Permissions reset to defaults:");
    // Fixed text, not read back from the agent, so it must be changed together with the defaults
    // that reset_permissions() sets.
    out(fmt::format("  Reads/searches = {}allow{}\n"
                    "  Writes/mutations = {}confirm{}  (insert, update, delete, memory set/delete, file_write, "
                    "file_copy, file_move, file_delete)\n"
                    "  Shell = {}deny{}  (shell_exec)\n"
                    "  Session approvals cleared\n",
                    green, reset, yellow, reset, red, reset));
    if (not_saved) colored::line(red, *not_saved);
}

std::array<PermissionLevel, 5> builder_preselection(const Permissions& working) {
    std::array<PermissionLevel, 5> levels{};
    for (size_t i = 0; i < BUILDER_GROUPS.size(); ++i) {
        const auto& g = BUILDER_GROUPS[i];
        // Only the shown tool is looked up. With no entry for insert_record the first group starts
        // at confirm; with none for shell_exec the last one starts at deny.
        auto it = working.tools.find(std::string(g.shown_tool));
        levels[i] = it != working.tools.end() ? it->second : g.fallback;
    }
    // Slot 4, after the four groups, is the default level, and apply_builder_answers() reads it by
    // the same index. A fifth group would need a larger array and a new index in both places.
    levels[4] = working.default_;
    return levels;
}

Permissions apply_builder_answers(Permissions working, const std::array<PermissionLevel, 5>& answers) {
    // The answer becomes an explicit entry for every tool of its group, replacing whatever each
    // had. Tools outside the groups, such as file_read, and the collection levels stay as
    // `working` held them.
    for (size_t i = 0; i < BUILDER_GROUPS.size(); ++i)
        for (auto tool : BUILDER_GROUPS[i].tools) working.tools[std::string(tool)] = answers[i];
    working.default_ = answers[4];
    return working;
}

std::optional<Permissions> build_permissions_interactive(const std::optional<Permissions>& current) {
    // A copy, so the caller's current set is untouched whether the questions are finished or not.
    Permissions working = current ? *current : Permissions::make_default();
    colored::line(dim, "Configure permissions (allow / confirm / deny):");
    auto answers = builder_preselection(working);
    for (size_t i = 0; i < answers.size(); ++i) {
        // Rounds 0 to 3 ask about the groups, round 4 about the default level.
        std::string title(i < BUILDER_GROUPS.size() ? BUILDER_GROUPS[i].title : BUILDER_DEFAULT_TITLE);
        // The enum's number serves as the row to start on, so the order of PermissionLevel must
        // agree with the three items below and with LEVELS.
        auto shown = static_cast<size_t>(answers[i]);
        auto pick = ask([&] {
            return term::select({.title = title,
                                 .items = {"allow", "confirm", "deny"},
                                 .initial = shown,
                                 .theme = &term::colorful_theme()});
        });
        // Leaving any one of the questions drops the earlier answers too; a partly answered set is
        // not returned.
        if (!pick) return std::nullopt;
        answers[i] = LEVELS[*pick];
    }
    return apply_builder_answers(std::move(working), answers);
}

}  // namespace vesk::cli::permissions
