// cli/agents.cpp — switching, the agent list, deletion and tags.
#include "cli/agents.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/ask.hpp"
#include "cli/colored.hpp"
#include "cli/layout.hpp"
#include "cli/state.hpp"
#include "cli_agent.hpp"
#include "log.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "rfc3339.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::agents {

namespace {

// A name stands inside one of our lines: a line break in it must not start one.
std::string one_line(std::string_view s) { return text::strip_controls_one_line(s); }

// Advisory only: nothing is returned, so a switch goes ahead whatever is found here. With no
// detected providers, or a profile that names none, there is nothing to compare and no warning.
// The loop gathers names while it searches and returns on a match, so the list is complete
// whenever it gets printed.
void warn_unknown_provider(const CliAgent& agent, const AgentProfile& profile) {
    auto providers = agent.detect_available_providers();
    if (providers.empty() || profile.llm_provider.empty()) return;
    std::vector<std::string> names;
    for (const auto& p : providers) {
        if (p.first == profile.llm_provider) return;
        names.push_back(p.first);
    }
    colored::line(colored::yellow,
                  fmt::format("Warning: agent '{}' uses provider '{}' which is not configured on this server.",
                              one_line(profile.name), one_line(profile.llm_provider)));
    colored::line(colored::dim, fmt::format("Available providers: {}", fmt::join(names, ", ")));
    colored::line(colored::dim, "Add the API key via /config or select a different agent.");
}

// The activation's chat; nothing in the session changes here.
std::string activate(const CliAgent& agent, const AgentProfile& profile) {
    // Checked before the request, because the id is all the server is given to find the agent by.
    if (!profile.id)
        throw VeskError::agent(
            fmt::format("agent '{}' has no id (unsaved); save it before switching", profile.name));
    auto answer = agent.client().activate_agent(*profile.id);
    // An answer that is not an object is mapped to the end iterator, so a wrong shape, a missing
    // key and a non-string value all reach the one error below. The end test must come first,
    // since the iterator cannot be dereferenced there.
    auto it = answer.is_object() ? answer.find("chat_id") : answer.end();
    if (it == answer.end() || !it->is_string()) throw VeskError::agent("no chat_id in activate response");
    return it->get<std::string>();
}

}  // namespace

std::string switch_to(CliAgent& agent, const AgentProfile& profile) {
    // Goes first because it throws when the server refuses or its answer has no chat id. Up to
    // that point the approvals, the configuration and the current chat are untouched.
    auto chat_id = activate(agent, profile);
    // What was allowed always was allowed to the agent active before.
    agent.clear_always_allowed_tools();
    // Must run before the copy below is taken. A copy made earlier would carry the old settings,
    // and set_config would put them back over the refreshed ones.
    agent.refresh_config();
    auto cfg = agent.config();
    // The name goes into the local copy, then to disk, and only then into the session. Should
    // saving throw, set_config and set_chat are not reached and the session keeps its former name
    // and chat.
    cfg.active_agent_name = profile.name;
    cfg.save_deployment_to_local_config();
    agent.set_config(cfg);
    agent.set_chat(chat_id);
    save_chat_state({chat_id, std::nullopt});
    return chat_id;
}

// The provider warning comes before the attempt, so it shows even when the switch then fails. A
// VeskError from switch_to ends in one log entry and one red line; the success lines stand after
// the try block and need the chat id, which is why it is declared outside.
void switch_agent(CliAgent& agent, const AgentProfile& profile) {
    warn_unknown_provider(agent, profile);
    std::string chat_id;
    try {
        chat_id = switch_to(agent, profile);
    } catch (const VeskError& e) {
        vesk_log(log::WARN, "agents", fmt::format("failed to switch to '{}': {}", profile.name, e.what()));
        colored::line(colored::red, fmt::format("Failed to switch to '{}': {}", one_line(profile.name), e.what()));
        return;
    }
    // Only the first 8 characters of the chat id are shown; the full id was already stored by
    // switch_to.
    colored::line(colored::green, fmt::format("Switched to '{}'. New chat: {}", one_line(profile.name),
                                              one_line(text::prefix_chars(chat_id, 8))));
    auto model = fmt::format("Model: {}/{}", one_line(profile.llm_provider), one_line(profile.llm_model));
    render::print("  " + colored::paint(colored::dim, model) + "\n", true);
}

// --- The list ------------------------------------------------------------------

namespace {

namespace term = platform::term;
using colored::dim;
using colored::green;
using colored::red;
using colored::reset;

void out(std::string_view text) { render::print(text, true); }

// Server text on one line, without anything that could steer the terminal.
std::string clean(std::string_view s) { return render::strip_controls_one_line(s); }

// Compares names, since the configuration keeps the active agent's name here and not its id.
// Profiles that share a name would all count as active, and without an active name none does.
bool is_active(const config::Config& cfg, const AgentProfile& profile) {
    return cfg.active_agent_name && *cfg.active_agent_name == profile.name;
}

// Lists just the levels that are set, in the fixed order read, write, delete. With read unset, the
// text starts at "write="; with none set it is empty, and agent_detail_rows then shows the
// collection as "name()".
std::string collection_levels(const config::CollectionPermissions& c) {
    std::vector<std::string> parts;
    if (c.read) parts.push_back(fmt::format("read={}", *c.read));
    if (c.write) parts.push_back(fmt::format("write={}", *c.write));
    if (c.delete_) parts.push_back(fmt::format("delete={}", *c.delete_));
    return fmt::format("{}", fmt::join(parts, ","));
}

// The comparisons below go by position: 0 deletes the agent alone, 1 deletes its chats too, 2
// cancels. Reordering the items means changing `initial` and both comparisons with them.
void delete_with_menu(CliAgent& agent, const AgentProfile& profile) {
    auto name = clean(profile.name);
    // Destructive: the cursor starts on Cancel.
    auto choice = ask([&] {
        return term::select({.title = fmt::format("Delete agent '{}'?", name),
                             .items = {"Delete agent, keep chat sessions", "Delete agent AND its chat sessions",
                                       "Cancel"},
                             .initial = 2,
                             .theme = &term::colorful_theme()});
    });
    // An empty choice means the prompt was left or could not ask. It is tested before the
    // dereference and treated like Cancel, so nothing is deleted without an explicit pick.
    if (!choice || *choice == 2) {
        colored::line(dim, "Cancelled.");
        return;
    }
    uint64_t chats = 0;
    try {
        chats = delete_agent(agent, profile, *choice == 1);
    } catch (const VeskError& e) {
        colored::line(red, fmt::format("Failed to delete agent: {}", e.what()));
        return;
    }
    // Zero stands both for keeping the chats and for a cascade that found none, so the text
    // mentions chats only when some were deleted.
    if (chats == 0)
        colored::line(dim, fmt::format("Agent '{}' deleted.", name));
    else
        colored::line(dim, fmt::format("Agent '{}' deleted, along with {} chat session{}.", name, chats,
                                       chats == 1 ? "" : "s"));
}

// The readable profiles of a listing, after one warning line for each that is not.
std::vector<AgentProfile> shown_profiles(AgentListResponse list) {
    // The list is taken by value so that its profiles can be moved out at the end; a caller that
    // still needs its own list must pass a copy.
    for (const auto& bad : list.unreadable) colored::line(colored::yellow, clean(unreadable_agent_text(bad)));
    return std::move(list.agents);
}

}  // namespace

std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += clean(name);
    }
    return text;
}

// The result has three states: an error, a value holding no tag, and a value holding one. Blank
// text gives no tag, "--tag prod" gives "prod", and "--tag" alone or "--tag a b" gives an error.
// Quotes have no meaning here, so a tag with blanks cannot be asked for.
std::expected<std::optional<std::string>, std::string> parse_tag_flag(std::string_view text) {
    auto words = text::split_whitespace(text::trim(text));
    if (words.empty()) return std::nullopt;
    if (words[0] != "--tag") return std::unexpected(std::string("unrecognized argument"));
    if (words.size() < 2) return std::unexpected(std::string("--tag requires a value"));
    if (words.size() > 2) return std::unexpected(std::string("only one tag value is supported"));
    return std::string(words[1]);
}

std::vector<AgentProfile> filter_by_tag(std::vector<AgentProfile> profiles, std::string_view tag) {
    std::erase_if(profiles, [&](const AgentProfile& p) { return std::ranges::find(p.tags, tag) == p.tags.end(); });
    return profiles;
}

// The name is padded to at least 20 columns and never cut, so a longer one pushes the rest of its
// row to the right. The colour codes stay outside the padded field, because their bytes would
// count towards its width.
std::string agent_row(const AgentProfile& p, bool active) {
    auto deployments = p.deployment_ids.empty() ? std::string("no deployments")
                                                : fmt::format("{} deployment(s)", p.deployment_ids.size());
    auto collections = p.collections.empty() ? std::string("all collections") : joined_names(p.collections);
    return fmt::format("{:<20} {}{}/{}{}  {}{}{}  {}{}{}{}", clean(p.name), dim, clean(p.llm_provider),
                       clean(p.llm_model), reset, dim, deployments, reset, dim, collections, reset,
                       active ? render::active_marker() : std::string());
}

// Optional fields add a row only when set, while model, collections and the default permission
// always appear. An empty collection list means no filter and is spelled out as such instead of
// being left blank.
std::string agent_detail_rows(const AgentProfile& p) {
    std::string text = render::kv_text("model", fmt::format("{}/{}", clean(p.llm_provider), clean(p.llm_model)));
    if (p.description) text += render::kv_text("description", clean(*p.description));
    if (p.system_prompt) {
        auto prompt = clean(*p.system_prompt);
        // Measured after cleaning, so the limit applies to the characters that are shown. A prompt
        // of exactly 60 characters appears whole; one of 61 appears as its first 60 followed by
        // the ellipsis.
        bool longer = text::char_count(prompt) > 60;
        text += render::kv_text("system prompt",
                                fmt::format("{}{}", text::prefix_chars(prompt, 60), longer ? "\u2026" : ""));
    }
    text += render::kv_text("collections", p.collections.empty() ? fmt::format("{}all (no filter){}", dim, reset)
                                                                 : joined_names(p.collections));
    if (p.max_snippets) text += render::kv_text("max snippets", fmt::format("{}", *p.max_snippets));
    if (p.min_score) text += render::kv_text("min score", fmt::format("{:.2f}", *p.min_score));
    if (!p.search_fields.empty()) text += render::kv_text("search fields", joined_names(p.search_fields));
    // All permission rows below read this one computed result, so they agree with each other.
    auto perms = p.effective_permissions();
    if (auto denied = perms.denied_tool_names(); !denied.empty())
        text += render::kv_text("permissions deny", joined_names(denied));
    if (auto confirm = perms.confirm_tool_names(); !confirm.empty())
        text += render::kv_text("permissions confirm", joined_names(confirm));
    text += render::kv_text("permissions default", config::to_string(perms.default_));
    if (!perms.collections.empty()) {
        std::vector<std::string> entries;
        for (const auto& [name, levels] : perms.collections)
            entries.push_back(fmt::format("{}({})", clean(name), collection_levels(levels)));
        text += render::kv_text("collection perms", fmt::format("{}", fmt::join(entries, ", ")));
    }
    if (!p.deployment_ids.empty()) text += render::kv_text("deployments", joined_names(p.deployment_ids));
    return text;
}

void cmd_agents(CliAgent& agent, const std::optional<std::string>& tag) {
    render::loading("Loading agents...");
    AgentListResponse list;
    try {
        // Asks the client directly because its response also carries the unreadable entries, which
        // shown_profiles turns into warnings. find_agent_by_name uses the agent's own listing,
        // which yields profiles alone.
        list = agent.client().list_agents();
    } catch (const VeskError& e) {
        // The loading line has to be cleared on the failure path as well as on success, before
        // anything else is printed.
        render::loading_clear();
        colored::line(red, fmt::format("Failed to load agents: {}", e.what()));
        return;
    }
    render::loading_clear();
    auto profiles = shown_profiles(std::move(list));
    // Filtering follows the warnings, so unreadable profiles are reported even when the tag
    // matches nothing.
    if (tag) profiles = filter_by_tag(std::move(profiles), *tag);
    if (profiles.empty()) {
        colored::line(dim, tag ? fmt::format("No agent profiles tagged '{}'.", clean(*tag))
                               : std::string("No agent profiles. Run /agent new to create one."));
        return;
    }

    // One copy of the configuration serves the whole loop, so all rows are judged against the same
    // active name.
    auto cfg = agent.config();
    std::vector<std::string> rows;
    std::optional<size_t> active;
    for (size_t i = 0; i < profiles.size(); ++i) {
        bool on = is_active(cfg, profiles[i]);
        // Keeps the first match only: the cursor needs a single starting row, although several
        // rows may carry the marker. Without a match it starts on row 0.
        if (on && !active) active = i;
        rows.push_back(agent_row(profiles[i], on));
    }
    // Has to stay last. Rows and profiles share their indexes, so this extra row sits at
    // profiles.size(): with 3 profiles, picks 0 to 2 open a detail view and pick 3 starts the
    // creation wizard.
    rows.emplace_back("+ New agent");
    auto title = tag ? fmt::format("Agents tagged '{}' ({})", clean(*tag), profiles.size())
                     : fmt::format("Agents ({})", profiles.size());
    auto pick = ask([&] {
        return term::select({.title = title, .items = rows, .initial = active.value_or(0),
                             .theme = &term::colorful_theme()});
    });
    if (!pick) {
        colored::line(dim, "Cancelled.");
        return;
    }
    if (*pick == profiles.size()) return cmd_agent_new(agent);
    cmd_agent_detail(agent, profiles[*pick]);
}

void cmd_agent_detail(CliAgent& agent, const AgentProfile& profile) {
    bool active = is_active(agent.config(), profile);
    // The rule follows the terminal's width but stops at 80 columns.
    out(fmt::format("\n{}{}\n", render::separator_labeled_text(clean(profile.name), std::min<size_t>(layout::term_width(), 80)),
                    agent_detail_rows(profile)));

    std::vector<std::string> items;
    // Offered only for an inactive agent, which shifts the position of the entries after it. That
    // is why the pick is compared by its text below; a label changed here must be changed there
    // too.
    if (!active) items.emplace_back("Switch to this agent");
    items.insert(items.end(), {"Edit", "Delete", "\u2190 Back"});
    auto pick = ask([&] {
        return term::select({.title = "Action", .items = items, .theme = &term::colorful_theme()});
    });
    if (!pick) return;
    const auto& chosen = items[*pick];
    // The Back entry matches no branch and simply returns. Deleting also asks for an id, which
    // delete_agent cannot work without.
    if (chosen == "Switch to this agent") switch_agent(agent, profile);
    else if (chosen == "Edit") cmd_agent_edit(agent, profile);
    else if (chosen == "Delete" && profile.id) delete_with_menu(agent, profile);
}

// Prints its own reason for each empty result, so callers just return. The match is handed back as
// a copy because the list ends with this call, and callers may change it freely before saving.
std::optional<AgentProfile> find_agent_by_name(const CliAgent& agent, std::string_view name) {
    std::vector<AgentProfile> profiles;
    try {
        profiles = agent.list_agents();
    } catch (const VeskError& e) {
        colored::line(red, fmt::format("Failed to load agents: {}", e.what()));
        return std::nullopt;
    }
    auto it = std::ranges::find(profiles, name, &AgentProfile::name);
    if (it == profiles.end()) {
        colored::line(red, fmt::format("No agent profile named '{}'.", clean(name)));
        return std::nullopt;
    }
    return *it;
}

uint64_t delete_agent(CliAgent& agent, const AgentProfile& profile, bool with_chats) {
    if (!profile.id) throw VeskError::agent(fmt::format("agent '{}' has no id (unsaved)", profile.name));
    uint64_t chats = 0;
    // The server deletes first. If that throws, the active name is still in place and nothing has
    // been written locally. Only the cascade reports a count; the plain deletion leaves it at 0.
    if (with_chats) chats = agent.delete_agent_cascade(*profile.id);
    else agent.client().delete_agent(*profile.id);
    // Test and change in one step, so that a setting changed meanwhile by
    // another task is not put back.
    bool was_active = false;
    agent.update_config([&](config::Config& c) {
        if (!is_active(c, profile)) return;
        c.active_agent_name.reset();
        was_active = true;
    });
    // The file is written only when the name was really cleared, and from a configuration fetched
    // after the update.
    if (was_active) agent.config().save_deployment_to_local_config();
    return chats;
}

// --- Tags ------------------------------------------------------------------------

namespace {

// cmd_agent_tag_remove reuses the parser's messages by replacing "/agent tag add" in them, so each
// message there has to keep that exact phrase.
constexpr std::string_view TAG_ADD_USAGE = "Usage: /agent tag add <name> <tag>";

// Saves the changed profile; false (and the failure printed) when refused.
std::optional<AgentProfile> save_tags(const CliAgent& agent, AgentProfile profile) {
    // Stamped on the local copy just before saving. Callers then print the tags of the profile
    // that save_agent returned, not of the one they sent.
    profile.updated_at = now_rfc3339();
    try {
        return agent.save_agent(std::move(profile));
    } catch (const VeskError& e) {
        colored::line(red, fmt::format("Failed to save: {}", e.what()));
        return std::nullopt;
    }
}

std::string tags_suffix(const AgentProfile& saved) {
    return fmt::format(" {}(tags: [{}]){}\n", dim, joined_names(saved.tags), reset);
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::expected<std::pair<std::string, std::string>, std::string> parse_tag_add_args(std::string_view text) {
    text = text::trim(text);
    if (text.empty()) return std::unexpected(std::string(TAG_ADD_USAGE));
    // In the quoted form the name runs to the next quote, with no escapes, and the first word
    // after it is the tag: `"my agent" prod` gives "my agent" and "prod".
    if (text.front() == '"') {
        auto close = text.find('"', 1);
        if (close == std::string_view::npos)
            return std::unexpected(std::string("Unbalanced quotes \u2014 use `/agent tag add \"<name>\" <tag>`"));
        auto name = text::trim(text.substr(1, close - 1));
        auto rest = text::split_whitespace(text.substr(close + 1));
        if (name.empty() || rest.empty())
            return std::unexpected(std::string("Usage: /agent tag add \"<name with spaces>\" <tag>"));
        return std::pair{std::string(name), std::string(rest.front())};
    }
    // The tag is the last word; an unquoted name may hold blanks itself.
    std::optional<std::pair<size_t, size_t>> last;  // where the last white space starts and ends
    // next_code_point moves `i` forward, so white space longer than one byte is stepped over
    // whole. In "my agent  prod" the last blank spans bytes 9 to 10: the text before it is trimmed
    // to "my agent" and the text from byte 10 is "prod". Since the input was trimmed, a blank
    // never ends it and the tag is not empty.
    for (size_t i = 0; i < text.size();) {
        size_t at = i;
        if (text::is_white_space(text::next_code_point(text, i))) last = std::pair{at, i};
    }
    if (!last) return std::unexpected(std::string(TAG_ADD_USAGE));
    auto name = text::trim(text.substr(0, last->first));
    if (name.empty()) return std::unexpected(std::string(TAG_ADD_USAGE));
    return std::pair{std::string(name), std::string(text.substr(last->second))};
}

// The result tells the caller whether a save is needed; on false the profile is unchanged.
bool add_tag(AgentProfile& profile, std::string_view tag) {
    if (std::ranges::find(profile.tags, tag) != profile.tags.end()) return false;
    profile.tags.emplace_back(tag);
    return true;
}

bool remove_tag(AgentProfile& profile, std::string_view tag) {
    return std::erase_if(profile.tags, [&](const std::string& t) { return t == tag; }) > 0;
}

void cmd_agent_tag_list(const CliAgent& agent, const std::optional<std::string>& name) {
    std::vector<AgentProfile> profiles;
    try {
        profiles = shown_profiles(agent.client().list_agents());
    } catch (const VeskError& e) {
        colored::line(red, fmt::format("Failed to load agents: {}", e.what()));
        return;
    }
    // With a name, exactly one line is printed: unknown, untagged, or its tags. The first profile
    // of that name wins.
    if (name) {
        auto it = std::ranges::find(profiles, *name, &AgentProfile::name);
        if (it == profiles.end())
            colored::line(red, fmt::format("No agent profile named '{}'.", clean(*name)));
        else if (it->tags.empty())
            colored::line(dim, fmt::format("'{}' has no tags.", clean(*name)));
        else
            colored::line(green, fmt::format("'{}': [{}]", clean(*name), joined_names(it->tags)));
        return;
    }
    // Collected before printing, because an empty text is how the loop shows that no profile had
    // tags.
    std::string text;
    for (const auto& p : profiles)
        if (!p.tags.empty()) text += fmt::format("  {} {}[{}]{}\n", clean(p.name), dim, joined_names(p.tags), reset);
    if (text.empty()) colored::line(dim, "No tagged agent profiles.");
    else out(text);
}

void cmd_agent_tag_add(const CliAgent& agent, std::string_view args) {
    auto parsed = parse_tag_add_args(args);
    if (!parsed) return out(parsed.error() + "\n");
    const auto& [name, tag] = *parsed;
    auto profile = find_agent_by_name(agent, name);
    if (!profile) return;
    // Leaves before save_tags, so adding a tag that is already there neither sends a request nor
    // touches updated_at.
    if (!add_tag(*profile, tag)) {
        colored::line(dim, fmt::format("Agent '{}' already has tag '{}'.", clean(name), clean(tag)));
        return;
    }
    // The profile is moved away here. The message can still use the name and tag because they
    // refer to the parsed arguments, not to the profile.
    if (auto saved = save_tags(agent, std::move(*profile)))
        out(fmt::format("{}Tagged '{}' with '{}'.{}{}", green, clean(name), clean(tag), reset, tags_suffix(*saved)));
}

void cmd_agent_tag_remove(const CliAgent& agent, std::string_view args) {
    auto parsed = parse_tag_add_args(args);
    // Removal takes the same syntax as adding, quoting included, so it shares the parser and only
    // rewords the command in its messages.
    if (!parsed) return out(replace_all(parsed.error(), "/agent tag add", "/agent tag remove") + "\n");
    const auto& [name, tag] = *parsed;
    auto profile = find_agent_by_name(agent, name);
    if (!profile) return;
    if (!remove_tag(*profile, tag)) {
        colored::line(dim, fmt::format("Agent '{}' did not have tag '{}'.", clean(name), clean(tag)));
        return;
    }
    if (auto saved = save_tags(agent, std::move(*profile)))
        out(fmt::format("{}Removed tag '{}' from '{}'.{}{}", green, clean(tag), clean(name), reset,
                        tags_suffix(*saved)));
}

}  // namespace vesk::cli::agents
