/*
 * Turns the agent's settings into editor rows, carries changes to the server through the agent,
 * and sends the outcome back as interface events. The apply functions serve an open editor and
 * send it a rebuilt copy where its rows may no longer match; the set and reset commands answer
 * with text lines alone. Failures arrive as exceptions and are caught next to the call that raised
 * them, so each can be reported in its own words. TaskLane runs posted work in order, and
 * masked_input hides secret values in the drawn line.
 */
#include "cli/tui/editors.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "cli/permissions.hpp"
#include "cli/settings.hpp"
#include "cli/tokenize.hpp"
#include "cli_agent.hpp"
#include "platform/sync.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {

using config::PermissionLevel;

namespace {

std::string word(PermissionLevel level) { return std::string(config::to_string(level)); }

// No level stays empty rather than becoming a word, so a row can tell "not set" from allow,
// confirm and deny.
std::optional<std::string> word(const std::optional<PermissionLevel>& level) {
    if (!level) return std::nullopt;
    return word(*level);
}

std::string on_off(bool v) { return v ? "true" : "false"; }

// A change the server took; the second line says why it will not outlive a
// restart, when it will not.
void report(UiSender& tx, std::optional<std::string> first, const permissions::NotSaved& not_saved) {
    // Either line may be absent: apply_perm passes no first line, since the editor's row already
    // shows the change.
    if (first) sys(tx, std::move(*first));
    if (not_saved) sys(tx, *not_saved);
}

// The level as the server is told it, and the reply line back.
settings::SettingChange set_level(CliAgent& agent, std::string_view key, std::string_view level_word) {
    // The key and the level travel as one argument, so "default" and "deny" are sent as "default
    // deny".
    return settings::change_setting(agent, "perm", fmt::format("{} {}", key, level_word));
}

// `refresh`: rebuilt after a change, shown only while that editor is open.
void send_perms(Agent& agent, UiSender& tx, bool refresh = true) {
    tx.send(UiEvent::OpenPerms{build_perms_editor(*agent), refresh});
}
void send_config(Agent& agent, UiSender& tx, bool refresh = true) {
    tx.send(UiEvent::OpenConfig{build_config_editor(*agent), refresh});
}
// Unlike the two editors above, this view can fail to build, because the collection names have to
// be listed first. Then no view is sent and a line gives the reason.
void send_collections(Agent& agent, UiSender& tx) {
    auto view = build_collections_view(*agent);
    if (view)
        tx.send(UiEvent::OpenCollections{std::move(*view), true});
    else
        sys(tx, fmt::format("Failed to refresh: {}", view.error()));
}

// Used through fmt::runtime, which skips the compile-time check of the arguments, so each use must
// supply exactly one.
constexpr std::string_view INVALID_LEVEL = "Invalid level '{}'. Use allow, confirm, or deny.";

}  // namespace

// --- building -----------------------------------------------------------------

PermsEditor build_perms_editor(const CliAgent& agent) {
    // A copy, so that all the rows are built from the same state of the permissions.
    const auto p = agent.config().permissions;
    const auto built_in = config::Permissions::make_default();
    PermsEditor e;
    e.rows.push_back({"Default (tools with no override)", word(p.default_), word(p.default_), "default", false});
    for (const auto& [tool, level] : p.tools) {
        // Each tool row carries a base level beside its own: the built-in level when the defaults
        // list the tool, else the present default. With a default of "confirm", a tool missing
        // from the built-in table gets "confirm" as its base.
        auto b = built_in.tools.find(tool);
        e.rows.push_back({fmt::format("tool  {}", tool), word(b != built_in.tools.end() ? b->second : p.default_),
                          word(level), tool, true});
    }
    // This row stands for no single tool, so it has neither a level nor a key.
    e.rows.push_back({"reset all to defaults", "", std::nullopt, std::nullopt, false});
    return e;
}

ConfigEditor build_config_editor(const CliAgent& agent) {
    const auto c = agent.config();
    using Kind = ConfigRow::Kind;
    ConfigEditor e;
    // The second value of each row is handed to change_setting as the key, so it must be one that
    // function knows. Numbers become text here, an unset limit, score or prompt shows as an empty
    // value, and the search fields are joined with commas, as in "title,body".
    e.rows = {
        {"system tools", "system-tools", on_off(c.system_tools.enabled), Kind::Toggle},
        {"vendor APIs", "vendor-apis", on_off(c.system_tools.vendor_apis_enabled), Kind::Toggle},
        {"local vendor tools", "local-vendor-tools", on_off(c.system_tools.local_vendor_tools_enabled), Kind::Toggle},
        {"daemon", "daemon", on_off(c.daemon_enabled), Kind::Toggle},
        {"daemon tick (secs)", "daemon-tick", std::to_string(c.daemon_tick_secs), Kind::Text},
        {"max tool rounds", "max-rounds", std::to_string(c.max_tool_rounds), Kind::Text},
        {"max context messages", "max-context", std::to_string(c.max_context_messages), Kind::Text},
        {"RAG max snippets", "max-snippets", c.max_snippets ? std::to_string(*c.max_snippets) : "", Kind::Text},
        {"RAG min score", "min-score", c.min_score ? text::plain_number(*c.min_score) : "", Kind::Text},
        {"RAG search fields", "search-fields", fmt::format("{}", fmt::join(c.search_fields, ",")), Kind::Text},
        {"system prompt", "system-prompt", c.system_prompt.value_or(""), Kind::Text},
    };
    return e;
}

std::expected<CollectionsView, std::string> build_collections_view(const CliAgent& agent) {
    std::vector<std::string> names;
    // A failed listing is thrown; it is turned into the error value here, so callers test the
    // result instead of catching.
    try {
        names = agent.list_collections();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    // Sorted, so that the same names give the same row order after every rebuild.
    std::ranges::sort(names);
    const auto p = agent.config().permissions;
    CollectionsView v;
    // The levels that hold where a collection sets none, found by asking about one tool for each
    // operation. The order is read, write, delete, the same as in the items below.
    v.resolved = {word(p.check("query_collection")), word(p.check("insert_record")), word(p.check("delete_record"))};
    for (auto& name : names) {
        // The name is copied, not moved, because the lookup on the next line still needs it.
        CollItem item{name, {}, {}, {}};
        // A collection without an entry of its own keeps three empty levels, and one with an entry
        // may still leave some of them empty.
        if (auto it = p.collections.find(name); it != p.collections.end()) {
            item.read = word(it->second.read);
            item.write = word(it->second.write);
            item.del = word(it->second.delete_);
        }
        v.items.push_back(std::move(item));
    }
    return v;
}

// --- the changes ----------------------------------------------------------------

void apply_perm(PermChange change, Agent agent, UiSender tx) {
    switch (change.kind) {
    case PermChange::Kind::Set:
        try {
            // After a success the editor is not rebuilt, as its row already shows the new level.
            // Clear and Reset go on to the rebuild at the end whether they worked or not, because
            // they can change or remove rows.
            report(tx, std::nullopt, set_level(*agent, change.key, change.level).not_saved);
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Error: {}", e.what()));
            // The row already shows the level that was refused.
            send_perms(agent, tx);
        }
        return;
    case PermChange::Kind::Clear:
        try {
            report(tx, std::nullopt, permissions::clear_tool_level(*agent, change.key));
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Failed to clear override: {}", e.what()));
        }
        break;
    case PermChange::Kind::Reset:
        try {
            report(tx, std::nullopt, permissions::reset_levels(*agent));
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Failed to reset permissions: {}", e.what()));
        }
        break;
    }
    send_perms(agent, tx);
}

void apply_config(ConfigAction action, Agent agent, UiSender tx) {
    // An Edit carries the current value, not a new one, so there is nothing to send for it yet.
    if (action.kind != ConfigAction::Kind::Toggle) return;
    // The server takes its yes/no settings as on/off.
    const std::string value = action.state ? "on" : "off";
    try {
        auto change = settings::change_setting(*agent, action.key, value);
        report(tx, fmt::format("Set {}.", change.said), change.not_saved);
    } catch (const std::exception& e) {
        sys(tx, fmt::format("Error: {}", e.what()));
    }
    // Sent after a success and a failure alike: activating the row has already flipped it, so
    // after a refusal the rebuild brings back the value the session holds.
    send_config(agent, tx);
}

void apply_collection(CollChange change, Agent agent, UiSender tx) {
    switch (change.kind) {
    case CollChange::Kind::Add:
        try {
            agent->add_collection(change.name);
            sys(tx, fmt::format("Created collection '{}'.", change.name));
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Error creating '{}': {}", change.name, e.what()));
        }
        // The names are listed again even after an error, so the view shows what list_collections
        // now returns.
        send_collections(agent, tx);
        return;
    case CollChange::Kind::Set:
    case CollChange::Kind::Clear:
        break;
    }
    // A success is silent and rebuilds nothing; an exception both reports and rebuilds the view.
    try {
        if (change.kind == CollChange::Kind::Set) {
            auto level = config::permission_level_from_str_lenient(change.level);
            // An unknown word ends the change before the session or the server sees it.
            if (!level) return sys(tx, fmt::format("Invalid level '{}'.", change.level));
            agent->set_collection_permission(change.name, change.op, *level);
        } else {
            // Nothing to clear where the collection has no levels of its own.
            if (!agent->config().permissions.collections.contains(change.name)) return;
            agent->clear_collection_permission_op(change.name, change.op);
        }
    } catch (const std::exception& e) {
        sys(tx, fmt::format("Error: {}", e.what()));
        // The session put the old level back; the view shows it again.
        send_collections(agent, tx);
    }
}

// --- the commands ---------------------------------------------------------------

void permissions_set(Agent& agent, UiSender& tx, std::string_view args) {
    // The number of words picks the form. "notes write deny" sets one operation of a collection,
    // "notes clear" drops all of that collection's levels, "search default" drops a tool's
    // override, and "search deny" sets a tool's level. Any other count gets the usage line.
    auto words = text::split_whitespace(args);
    if (words.size() == 3) {
        auto level = config::permission_level_from_str_lenient(words[2]);
        if (!level) return sys(tx, fmt::format(fmt::runtime(INVALID_LEVEL), words[2]));
        try {
            agent->set_collection_permission(words[0], words[1], *level);
        } catch (const std::exception& e) {
            return sys(tx, fmt::format("Error: {}", e.what()));
        }
        return sys(tx, fmt::format("Set {}.{} = {}.", words[0], words[1], words[2]));
    }
    if (words.size() != 2)
        return sys(tx, "Usage: /permissions set <tool> <allow|confirm|deny> · set default <level> · set <collection> "
                       "<read|write|delete> <level>");
    const auto a = words[0], b = words[1];
    if (b == "clear") {
        try {
            agent->remove_collection_permission(a);
        } catch (const std::exception& e) {
            return sys(tx, fmt::format("Failed to remove override: {}", e.what()));
        }
        return sys(tx, fmt::format("Removed collection override for '{}'.", a));
    }
    // The second test lets "default default" through to the level check below: "default" is the
    // key of the fallback level itself, not a tool with an override to remove.
    if (b == "default" && a != "default") {
        try {
            auto not_saved = permissions::clear_tool_level(*agent, a);
            report(tx, fmt::format("Removed override for '{}' (now uses default).", a), not_saved);
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Failed to remove override: {}", e.what()));
        }
        return;
    }
    // The parse serves only as a check that gives a clear message early; the word itself is passed
    // on as it was typed.
    if (!config::permission_level_from_str_lenient(b)) return sys(tx, fmt::format(fmt::runtime(INVALID_LEVEL), b));
    try {
        auto change = set_level(*agent, a, b);
        report(tx, fmt::format("Set {}.", change.said), change.not_saved);
    } catch (const std::exception& e) {
        sys(tx, fmt::format("Error: {}", e.what()));
    }
}

namespace {

void config_set(Agent& agent, UiSender& tx, std::string_view rest) {
    // The first word is the key and all the rest is the value, so spaces inside it survive:
    // "system-prompt Be brief" sets "Be brief". An empty value is not stopped here but passed on
    // to change_setting.
    const auto [key, after] = tokenize::split_first_word(text::trim(rest));
    const auto value = text::trim(after);
    if (key.empty()) return sys(tx, "Usage: /config set <key> <value>");
    try {
        auto change = settings::change_setting(*agent, key, value);
        report(tx, fmt::format("Set {}.", change.said), change.not_saved);
    } catch (const std::exception& e) {
        // With a known key the list of keys would not help, so the error stands alone; an unknown
        // key gets the list as well.
        if (settings::known_setting(key)) return sys(tx, fmt::format("Error: {}", e.what()));
        const auto keys = std::span(settings::SET_USAGE).subspan(1);  // without /set's own usage line
        sys(tx, fmt::format("Error: {}\nKeys:\n{}", e.what(), fmt::join(keys, "\n")));
    }
}

}  // namespace

bool run_editor_command(Command& c, Agent& agent, UiSender& tx) {
    using K = CommandKind;
    // True means that the command belongs here, even when it failed and an error was reported.
    switch (c.kind) {
    // With refresh false the editor opens even if it is not on screen yet.
    case K::ShowPermissions: send_perms(agent, tx, false); return true;
    case K::PermissionsReset:
        try {
            auto not_saved = permissions::reset_levels(*agent);
            report(tx, "Permissions reset to defaults.", not_saved);
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Failed to reset permissions: {}", e.what()));
        }
        return true;
    case K::PermissionsSet: permissions_set(agent, tx, c.text); return true;
    case K::ShowConfig: send_config(agent, tx, false); return true;
    case K::ConfigSet: config_set(agent, tx, c.text); return true;
    case K::ShowCollections: {
        auto view = build_collections_view(*agent);
        if (view)
            tx.send(UiEvent::OpenCollections{std::move(*view)});
        else
            sys(tx, fmt::format("Failed to list collections: {}", view.error()));
        return true;
    }
    default: return false;
    }
}

// Both lambdas move the shared position `at` forward through the line, so the order of the calls
// is the order of the words. After the third word it stands just behind the key. With a secret
// key, "/config set KEY ab" is drawn as "/config set KEY **".
std::string masked_input(std::string_view input) {
    // The words "/config", "set" and the key, each followed by white space.
    size_t at = 0;
    auto skip_space = [&] {
        while (at < input.size()) {
            // A trial position: next_code_point moves it past one character, and `at` follows only
            // when that character is white space, so the loop stops in front of the first one that
            // is not.
            size_t next = at;
            if (!text::is_white_space(text::next_code_point(input, next))) break;
            at = next;
        }
    };
    auto word = [&] {
        skip_space();
        size_t start = at;
        while (at < input.size()) {
            size_t next = at;
            if (text::is_white_space(text::next_code_point(input, next))) break;
            at = next;
        }
        return input.substr(start, at - start);
    };
    // The second word is read only if the first one matched, as || stops early; the key is
    // therefore always the third word.
    if (word() != "/config" || word() != "set") return std::string(input);
    auto key = word();
    if (!config::is_secret_setting(key)) return std::string(input);
    skip_space();
    // All that stands before the value is kept, spaces included. The stars count characters, not
    // bytes: "é1" takes three bytes in UTF-8 but gives two stars.
    std::string out(input.substr(0, at));
    out.append(text::char_count(input.substr(at)), '*');
    return out;
}

// --- ordering -------------------------------------------------------------------

void TaskLane::post(std::function<void()> task) {
    {
        // The queue and the running flag change under one lock. A post either finds a worker that
        // will still look at the queue, or starts one; with separate locks a task could be queued
        // just as the worker ends and stay there until the next post.
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(task));
        if (state_->running) return;
        state_->running = true;
    }
    // The worker holds its own reference to the state, so the queue outlives the TaskLane while
    // tasks are still being run.
    platform::spawn("editor changes", [state = state_] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(state->mutex);
                if (state->queue.empty()) {
                    // Cleared under the same lock that found the queue empty, so the next post
                    // knows it has to start a new worker.
                    state->running = false;
                    return;
                }
                // Taken out under the lock but run after its release: a slow task does not block
                // post(), and a task may itself post to this lane without a deadlock.
                next = std::move(state->queue.front());
                state->queue.pop_front();
            }
            try {
                next();
            } catch (const std::exception&) {
                // A change reports its own failures; one that escapes must
                // not stop the changes after it.
            }
        }
    });
}

}  // namespace vesk::cli::tui::commands
