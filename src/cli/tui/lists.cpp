/*
 * Lists the things a user can manage, shows them in a picker and carries out the action chosen for
 * one of them. A list command is mapped to a kind, the kind's items are fetched and turned into
 * rows, and the rows are opened together with the kind. An action then takes the kind, the row's
 * value and a short action word, and ends in one of four ways: a prefilled input line, a form, a
 * confirmation question or a command run at once. No state is kept here between these steps; kind
 * and value travel inside the events. The action words tie the menu, prefill and command tables
 * together, so they must be changed together.
 */
#include "cli/tui/lists.hpp"

#include <fmt/format.h>

#include "cli/chats.hpp"
#include "cli/deployment_ops.hpp"
#include "cli/server_tool_args.hpp"
#include "cli/tui/cmd_agents.hpp"
#include "cli/tui/cmd_goals.hpp"
#include "cli/tui/form.hpp"
#include "cli/tui/submit.hpp"
#include "cli/tui/typed_ids.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {

using K = CommandKind;
using MK = ManageKind;

// There is no default label, so a compiler can warn about a kind without a case. The return after
// the switch serves values that match no case.
ManageNames manage_names(ManageKind kind) {
    switch (kind) {
    case MK::Keys: return {"keys", "key"};
    case MK::Backups: return {"backups", "backup"};
    case MK::Disks: return {"disks", "disk"};
    case MK::Schedules: return {"schedules", "schedule"};
    case MK::Triggers: return {"triggers", "trigger"};
    case MK::Webhooks: return {"webhooks", "webhook"};
    case MK::Evals: return {"evals", "eval"};
    case MK::Goals: return {"goals", "goal"};
    case MK::Memory: return {"memory entries", "memory entry"};
    case MK::Templates: return {"templates", "template"};
    case MK::Tasks: return {"scheduled tasks", "scheduled task"};
    case MK::Chats: return {"chats", "chat"};
    case MK::Agents: return {"agents", "agent"};
    case MK::Deployments: return {"deployments", "deployment"};
    case MK::Receivers: return {"webhook receivers", "webhook receiver"};
    case MK::Backends: return {"backend templates", "backend template"};
    case MK::Outbound: return {"outbound webhooks", "outbound webhook"};
    case MK::NodeConfigs: return {"node configs", "node config"};
    }
    return {"items", "item"};
}

std::optional<std::string> connected_deployment(const CliAgent& agent) {
    return deployments::connected_id(agent.config());
}

// Finds the id by comparing names in the agent list. The result is empty when no agent is active,
// the name is not listed, the profile has no id or an empty one, or the list cannot be read; a
// caller cannot tell these apart.
std::optional<std::string> active_agent_id(const CliAgent& agent) {
    auto name = agent.config().active_agent_name;
    if (!name) return std::nullopt;
    try {
        for (const auto& p : agent.list_agents())
            if (p.name == *name) return p.id && !p.id->empty() ? p.id : std::nullopt;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

namespace {

// The line mode's question, asked only of a merge that would go ahead: one
// without a current chat or with an unknown strategy is refused by the
// command itself.
std::optional<std::string> merge_question(const Command& command, const CliAgent& agent, std::string_view subject) {
    auto target = agent.chat_id();
    if (!target) return std::nullopt;
    auto [source, strategy] = sub2(text::trim(command.text));
    // Filled in before the check, so a merge typed without a strategy is still asked about and the
    // question names the strategy that applies.
    if (strategy.empty()) strategy = chats::DEFAULT_MERGE_STRATEGY;
    if (!chats::is_merge_strategy(strategy)) return std::nullopt;
    // The subject is used as given when there is one; otherwise the short source id stands in. Ids
    // lose their control characters, since this text goes to the terminal.
    return fmt::format("Merge chat {} into {} ({})?",
                       subject.empty() ? text::strip_controls_one_line(chats::short_id(source)) : std::string(subject),
                       text::strip_controls_one_line(chats::short_id(*target)), strategy);
}

}  // namespace

// An empty result means the command may run without asking. `subject` is a readable name for the
// item and may be empty.
std::optional<std::string> confirm_question(const Command& command, const CliAgent& agent, std::string_view subject) {
    if (command.kind == K::MergeChat) return merge_question(command, agent, subject);
    auto question = confirm_prompt(command, subject);
    // Revoking a key and restoring a backup act on the connected deployment, which the item's own
    // name does not show, so these two questions get a second line naming it. Other questions pass
    // through unchanged.
    if (!question || (command.kind != K::KeyRevoke && command.kind != K::BackupRestore)) return question;
    if (!connected_deployment(agent)) return question;
    auto cfg = agent.config();
    // An empty subdomain counts as unset, and the deployment id is shown instead.
    auto name = cfg.deployment_subdomain && !cfg.deployment_subdomain->empty() ? *cfg.deployment_subdomain
                                                                               : *cfg.deployment_id;
    return fmt::format("{}\nDeployment: {}", *question, text::strip_controls_one_line(name));
}

// Accepts several reply shapes: a bare array, an object with an array under one of `keys`, tried
// in the given order, or any object with an array member. So {"rows": [...], "total": 2} works
// without "rows" being listed. In a reply with several arrays the alphabetically first would be
// taken, so its key should be listed. Anything else gives an empty list, not an error.
std::vector<Json> extract_array(const Json& value, std::initializer_list<std::string_view> keys) {
    if (value.is_array()) return value.get<std::vector<Json>>();
    if (!value.is_object()) return {};
    for (auto key : keys)
        if (auto it = value.find(key); it != value.end() && it->is_array()) return it->get<std::vector<Json>>();
    // Objects iterate in ascending key order.
    for (const auto& [key, member] : value.items())
        if (member.is_array()) return member.get<std::vector<Json>>();
    return {};
}

// The order of the keys is their priority. Empty strings and values of another type are passed
// over, so a numeric "id" counts as missing and the next key is tried.
std::optional<std::string> first_str(const Json& item, std::initializer_list<std::string_view> keys) {
    if (!item.is_object()) return std::nullopt;
    for (auto key : keys)
        if (auto it = item.find(key); it != item.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    return std::nullopt;
}

// Returns at most n bytes without splitting a UTF-8 character. For "aé", which is 3 bytes, and n =
// 2, the first step ends at 1 and the second at 3, past the limit, so the result is "a". The view
// points into the caller's text.
std::string_view prefix_bytes(std::string_view text, size_t n) {
    if (text.size() <= n) return text;
    size_t end = 0;
    // The loop has no increment of its own: next_code_point() moves i past one character, and
    // `end` trails it as the last boundary that still fits.
    for (size_t i = 0; i < text.size();) {
        text::next_code_point(text, i);
        if (i > n) break;
        end = i;
    }
    return text.substr(0, end);
}

namespace {

// dump() throws on strings that are not valid UTF-8. One such item then gets an empty text instead
// of failing the whole list.
std::string compact(const Json& item) {
    try {
        return item.dump();
    } catch (const std::exception&) {
        return {};
    }
}

// The kinds that can be paused. The row label and command_for() share this test, and
// manage_actions() must offer enable and disable for the same kinds.
bool shows_enabled(MK kind) { return kind == MK::Schedules || kind == MK::Triggers || kind == MK::Webhooks; }

// Null for a missing key and also for an item that is not an object, so callers can look into any
// reply without checking its shape. The pointer is valid as long as the item is.
const Json* member(const Json& item, std::string_view key) {
    if (!item.is_object()) return nullptr;
    auto it = item.find(key);
    return it == item.end() ? nullptr : &*it;
}

// The fallback also covers a member of the wrong type. An empty string is kept, unlike in
// first_str().
std::string str_of(const Json& item, std::string_view key, std::string_view fallback) {
    auto* m = member(item, key);
    return m && m->is_string() ? m->get<std::string>() : std::string(fallback);
}

}  // namespace

// Builds the row text from whatever the item offers. A schedule with name "nightly", id
// "abcdef123456" and status "ok" becomes "nightly  [abcdef12]  (ok)  ● enabled".
std::string manage_label(ManageKind kind, const Json& item, std::string_view value) {
    std::vector<std::string> parts;
    if (auto title = first_str(item, {"name", "title", "label", "description", "goal", "prompt"}))
        parts.emplace_back(text::prefix_chars(*title, 70));
    if (auto* id = member(item, "id"); id && id->is_string())
        parts.push_back(fmt::format("[{}]", prefix_bytes(id->get_ref<const std::string&>(), 8)));
    if (auto* status = member(item, "status"); status && status->is_string())
        parts.push_back(fmt::format("({})", status->get_ref<const std::string&>()));
    // Without a title, id or status the row shows the start of the raw JSON, so it is still
    // recognisable.
    std::string label = parts.empty() ? std::string(text::prefix_chars(compact(item), 90))
                                      : fmt::format("{}", fmt::join(parts, "  "));
    // The start of the value that actions will use must be visible in the row. It is missing when
    // the value came from another key than "id", such as "backup_id", and is then put in front. An
    // empty value is found in any label and adds nothing.
    auto head = prefix_bytes(value, 8);
    if (label.find(head) == std::string::npos) label = fmt::format("[{}]  {}", head, label);
    if (shows_enabled(kind)) {
        // An explicit false is needed for "paused"; a missing or non-boolean field shows as
        // enabled.
        auto* enabled = member(item, "enabled");
        label += enabled && enabled->is_boolean() && !enabled->get<bool>() ? "  ○ paused" : "  ● enabled";
    }
    return label;
}

// --- fetching ------------------------------------------------------------------------

namespace {

using Items = std::vector<SelectItem>;

// An item without a usable value is left out, since no action could name it. `value_keys` are
// tried in order.
Items generic_rows(MK kind, const std::vector<Json>& objects, std::initializer_list<std::string_view> value_keys) {
    Items rows;
    // The label is built before the value is moved: a braced list evaluates from left to right.
    // With a plain function call that order would not be certain.
    for (const auto& o : objects)
        if (auto value = first_str(o, value_keys)) rows.push_back({manage_label(kind, o, *value), std::move(*value)});
    return rows;
}

// Returns a copy, so it can be called on a temporary reply. A missing key gives JSON null, which
// the callers reject with is_array().
Json member_or_null(const Json& reply, std::string_view key) {
    auto* m = member(reply, key);
    return m ? *m : Json();
}

// The rows of a deployment-scoped list; none connected is the one message.
std::expected<Items, std::string> platform_rows(MK kind, const CliAgent& agent,
                                                Json (api::VeskClient::*list)(std::string_view) const,
                                                std::initializer_list<std::string_view> array_keys,
                                                std::initializer_list<std::string_view> value_keys) {
    // Checked before any request is made, because the list call needs the deployment's id.
    auto id = connected_deployment(agent);
    if (!id) return std::unexpected(std::string(NOT_CONNECTED));
    // The member pointer selects the client call, which lets keys, backups and disks share this
    // function. An exception from the call passes through to fetch_manage_items().
    return generic_rows(kind, extract_array((agent.client().*list)(*id), array_keys), value_keys);
}

// A server tool's list. An answer that says it failed, though it came with
// a success status, is a failure.
std::expected<Items, std::string> tool_rows(MK kind, const CliAgent& agent, std::string_view tool) {
    auto reply = agent_ops::call_tool(agent, tool, Json::object());
    if (!reply) return std::unexpected(reply.error());
    // The two keys cover the array names tried first; rows need a string "id".
    return generic_rows(kind, extract_array(*reply, {"items", "receivers"}), {"id"});
}

// Failures leave in two ways: as an unexpected value, when no deployment is connected or a tool
// reports an error, and as an exception from a client call. Call it through fetch_manage_items(),
// which merges both. `notes` may be null and is filled by the agent list alone.
std::expected<Items, std::string> fetch(MK kind, const CliAgent& agent, std::vector<std::string>* notes) {
    const auto& client = agent.client();
    switch (kind) {
    case MK::Keys: return platform_rows(kind, agent, &api::VeskClient::list_deployment_keys, {"keys"}, {"id"});
    case MK::Backups:
        // The specific key comes first, so an item with both "backup_id" and "id" is acted on by
        // its "backup_id".
        return platform_rows(kind, agent, &api::VeskClient::list_deployment_backups, {"backups"}, {"backup_id", "id"});
    case MK::Disks:
        return platform_rows(kind, agent, &api::VeskClient::list_managed_disks, {"managed_disks", "disks"},
                             {"disk_id", "id"});
    case MK::Schedules: return tool_rows(kind, agent, "list_schedules");
    case MK::Triggers: return tool_rows(kind, agent, "list_triggers");
    case MK::Webhooks: return tool_rows(kind, agent, "list_webhooks");
    case MK::Evals: return tool_rows(kind, agent, "list_evals");
    case MK::Receivers: return tool_rows(kind, agent, "list_webhook_receivers");
    case MK::Goals: return generic_rows(kind, client.list_goals(), {"id"});
    case MK::Tasks: return generic_rows(kind, client.list_tasks(), {"id", "task_id"});
    case MK::Memory: {
        Items rows;
        for (const auto& [key, value] : client.list_memory()) {  // a map: ascending key order
            // A string is shown without quotes, any other value as JSON. The preview is cut to 60
            // characters, while the row's value is the full key, which edit and delete work with.
            std::string preview = value.is_string() ? value.get<std::string>() : compact(value);
            rows.push_back({fmt::format("{}  =  {}", key, text::prefix_chars(preview, 60)), key});
        }
        return rows;
    }
    case MK::Templates: {
        Items rows;
        for (const auto& t : agent.list_goal_templates())
            // The name leads: it is what /template use and /templates delete take.
            rows.push_back({fmt::format("{}  —  {}  [{}]", t.name, text::prefix_chars(t.title, 48),
                                        t.id ? "custom" : "built-in"),
                            t.name});
        return rows;
    }
    case MK::Agents: {
        Items rows;
        auto list = client.list_agents();
        // Entries that could not be read become notes, and the readable agents are still listed.
        // Without a notes vector they are dropped silently.
        if (notes)
            for (const auto& bad : list.unreadable) notes->push_back(unreadable_agent_text(bad));
        // The value is the name and not the id, since a built-in agent has no id. What later steps
        // receive as `id` for this kind is therefore a name.
        for (const auto& p : list.agents)
            rows.push_back({fmt::format("{}  ·  {}/{}  [{}]", p.name, p.llm_provider, p.llm_model,
                                        p.id ? "custom" : "built-in"),
                            p.name});
        return rows;
    }
    case MK::Chats: {
        // The short id beside each title can be typed back; the current chat is marked.
        Items rows;
        // With no current chat this is empty and equals no chat id, so no row is marked.
        auto current = agent.chat_id();
        for (const auto& c : client.list_chats().chats)
            rows.push_back({fmt::format("{}  ({} msgs)", c.title.value_or("(untitled)"), c.message_count.value_or(0)),
                            c.chat_id, chats::short_id(c.chat_id), current == c.chat_id});
        return rows;
    }
    case MK::Deployments: {
        Items rows;
        auto reply = client.list_deployments();
        // Looks under this one key, without the fallback of extract_array(). A reply that lacks
        // the array gives an empty list, not an error.
        auto list = member_or_null(reply, "deployments");
        if (!list.is_array()) return rows;
        for (const auto& d : list) {
            auto* id = member(d, "id");
            // A deployment without a string id is skipped, as its row could not be acted on.
            if (!id || !id->is_string()) continue;
            rows.push_back({fmt::format("{}  {}", str_of(d, "subdomain", "(unnamed)"), str_of(d, "status", "")),
                            id->get<std::string>()});
        }
        return rows;
    }
    case MK::Backends: {
        // Backend templates come from a server tool with an operation argument. A tool error is
        // returned as it is, so it is not mistaken for an empty list.
        auto reply = agent_ops::call_tool(agent, "app_template", {{"op", "list"}});
        if (!reply) return std::unexpected(reply.error());
        Items rows;
        auto list = member_or_null(*reply, "templates");
        if (!list.is_array()) return rows;
        for (const auto& t : list) {
            // The name serves as both label and value, so a template without one is skipped.
            auto* name = member(t, "name");
            if (!name || !name->is_string()) continue;
            rows.push_back({fmt::format("{}  [{}]", name->get_ref<const std::string&>(), str_of(t, "category", "")),
                            name->get<std::string>()});
        }
        return rows;
    }
    case MK::Outbound: {
        Items rows;
        auto list = member_or_null(client.list_webhook_configs(), "webhooks");
        if (!list.is_array()) return rows;
        for (const auto& w : list) {
            std::vector<std::string> events;
            // A missing or malformed event list leaves the brackets empty; entries that are not
            // strings are passed over.
            if (auto* e = member(w, "events"); e && e->is_array())
                for (const auto& ev : *e)
                    if (ev.is_string()) events.push_back(ev.get<std::string>());
            // The webhook's own id, never its position: a list that changed
            // since it was shown must not make an action hit another webhook.
            // Without an id the row is shown but offers nothing to act on.
            // The id leads the row: it is what /outbound delete takes.
            auto id = first_str(w, {"id"}).value_or("");
            auto shown = fmt::format("{}  [{}]", str_of(w, "url", "?"), fmt::join(events, ","));
            // An empty value is allowed here on purpose: dispatch_manage_action() answers it with
            // the read-only message instead of building a command.
            rows.push_back({id.empty() ? shown : fmt::format("{}  {}", id, shown), id});
        }
        return rows;
    }
    case MK::NodeConfigs: {
        Items rows;
        auto reply = client.list_node_configurations();
        for (const auto& c : extract_array(reply, {"configurations", "node_configurations", "items"})) {
            // The value is found before the row is built, because the label shows its first 8
            // bytes. As in generic_rows(), the left-to-right order of the braces lets the label
            // read it before it is moved away.
            auto value = first_str(c, {"id", "configuration_id"});
            if (!value) continue;
            rows.push_back(
                {fmt::format("{}  [{}]", str_of(c, "name", "(unnamed)"), prefix_bytes(*value, 8)), std::move(*value)});
        }
        return rows;
    }
    }
    return Items{};
}

}  // namespace

// Turns exceptions into an error text, so callers have a single way to see a failure. An empty
// list is a success and is told apart from an error.
std::expected<std::vector<SelectItem>, std::string> fetch_manage_items(ManageKind kind, const CliAgent& agent,
                                                                       std::vector<std::string>* notes) {
    try {
        return fetch(kind, agent, notes);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Sends the notes first, so they appear even if the list is empty or failed. The picker opens just
// when there is something to pick; otherwise a message such as "No keys." or the error takes its
// place.
void open_manage(ManageKind kind, Agent& agent, UiSender& tx) {
    std::vector<std::string> notes;
    auto items = fetch_manage_items(kind, *agent, &notes);
    for (auto& note : notes) sys(tx, std::move(note));
    if (!items) return sys(tx, std::move(items.error()));
    auto plural = manage_names(kind).plural;
    if (items->empty()) return sys(tx, fmt::format("No {}.", plural));
    // The kind goes along with the rows, because a row carries its value but not what sort of item
    // it is.
    open(tx, fmt::format("{} · Enter to act", plural), std::move(*items), SelectKind::manage_list(kind));
}

// --- action menus ----------------------------------------------------------------------

std::span<const ManageAction> manage_actions(ManageKind kind) {
    // The arrays are static so that the returned span stays valid. The label is what the user
    // reads; the word is what prefill(), command_for() and the special cases in
    // dispatch_manage_action() compare. A word that none of them knows ends in the "Unknown
    // action" message. Entries appear in the menu in this order.
    static constexpr ManageAction KEYS[] = {{"revoke", "Revoke key"}};
    static constexpr ManageAction BACKUPS[] = {{"restore", "Restore backup"}, {"delete", "Delete backup"}};
    static constexpr ManageAction DISKS[] = {{"delete", "Delete disk"}};
    static constexpr ManageAction SCHEDULES[] = {
        {"enable", "Resume (enable)"}, {"disable", "Pause (disable)"}, {"delete", "Delete schedule"}};
    static constexpr ManageAction TRIGGERS[] = {
        {"enable", "Resume (enable)"}, {"disable", "Pause (disable)"}, {"delete", "Delete trigger"}};
    static constexpr ManageAction WEBHOOKS[] = {{"enable", "Resume (enable)"},
                                                {"disable", "Pause (disable)"},
                                                {"test", "Send test event"},
                                                {"delete", "Delete webhook"}};
    static constexpr ManageAction EVALS[] = {{"run", "Run eval"}, {"runs", "View runs"}, {"delete", "Delete eval"}};
    static constexpr ManageAction GOALS[] = {{"approve", "Approve goal"},
                                             {"run", "Run plan"},
                                             {"reject", "Reject goal"},
                                             {"update", "Update title"},
                                             {"delete", "Delete goal"}};
    static constexpr ManageAction MEMORY[] = {{"edit", "Edit value"}, {"delete", "Delete entry"}};
    static constexpr ManageAction TEMPLATES[] = {{"use", "Use (create goal)"}, {"delete", "Delete template"}};
    static constexpr ManageAction TASKS[] = {
        {"resume", "Resume task"}, {"pause", "Pause task"}, {"delete", "Delete task"}};
    static constexpr ManageAction CHATS[] = {{"switch", "Switch to chat"},
                                             {"rename", "Rename"},
                                             {"export", "Export to file"},
                                             {"merge", "Merge into current"},
                                             {"delete", "Delete chat"}};
    // The last two words map to separate commands, one that keeps the agent's chats and one that
    // deletes them, so their labels must spell out the difference.
    static constexpr ManageAction AGENTS[] = {{"switch", "Switch to agent"},
                                              {"edit", "Edit agent"},
                                              {"limits", "Set daily limits"},
                                              {"capabilities", "Set capabilities"},
                                              {"publish", "Set public config"},
                                              {"delete", "Delete agent (keep chats)"},
                                              {"delete-cascade", "Delete agent + chats"}};
    static constexpr ManageAction DEPLOYMENTS[] = {{"connect", "Connect"},   {"usage", "Usage"},
                                                   {"scale", "Scale"},       {"autoscale", "Autoscaling"},
                                                   {"upgrade", "Upgrade module"}, {"restart", "Restart"},
                                                   {"delete", "Delete deployment"}};
    static constexpr ManageAction RECEIVERS[] = {{"delete", "Delete receiver"}};
    static constexpr ManageAction BACKENDS[] = {{"apply", "Apply template"}};
    static constexpr ManageAction OUTBOUND[] = {{"delete", "Delete outbound webhook"}};
    static constexpr ManageAction NODE_CONFIGS[] = {
        {"view", "View config"}, {"apply", "Apply to a node"}, {"delete", "Delete config"}};
    switch (kind) {
    case MK::Keys: return KEYS;
    case MK::Backups: return BACKUPS;
    case MK::Disks: return DISKS;
    case MK::Schedules: return SCHEDULES;
    case MK::Triggers: return TRIGGERS;
    case MK::Webhooks: return WEBHOOKS;
    case MK::Evals: return EVALS;
    case MK::Goals: return GOALS;
    case MK::Memory: return MEMORY;
    case MK::Templates: return TEMPLATES;
    case MK::Tasks: return TASKS;
    case MK::Chats: return CHATS;
    case MK::Agents: return AGENTS;
    case MK::Deployments: return DEPLOYMENTS;
    case MK::Receivers: return RECEIVERS;
    case MK::Backends: return BACKENDS;
    case MK::Outbound: return OUTBOUND;
    case MK::NodeConfigs: return NODE_CONFIGS;
    }
    return {};
}

// Opens the menu of actions for one item. `id` is the value of its row, which for agents and
// templates is a name and for memory a key.
void open_actions(ManageKind kind, const std::string& id, Agent& agent, UiSender& tx) {
    auto actions = manage_actions(kind);
    // A menu with a single entry would be a needless step, so for kinds such as keys the action
    // follows at once. It still goes through dispatch_manage_action(), so a question due before it
    // is not skipped.
    if (actions.size() == 1) return dispatch_manage_action(kind, id, actions.front().word, agent, tx);
    std::vector<SelectItem> rows;
    for (const auto& a : actions) rows.push_back({std::string(a.label), std::string(a.word)});
    // The rows hold just the action words; item and kind travel in the SelectKind, so the choice
    // can be completed later without fetching again.
    open(tx, fmt::format("{} · choose action", manage_names(kind).singular), std::move(rows),
         SelectKind::action(id, kind));
}

namespace {

// The input line a special action leaves for the user to complete; none for
// the plain actions.
std::optional<std::string_view> prefill(MK kind, std::string_view word) {
    struct Row {
        MK kind;
        std::string_view word;
        // A format string with one {} for the id. The space at its end lets the user type the
        // missing argument directly.
        std::string_view line;
    };
    // A pair listed here must not also be in command_for(): this table is consulted first, so the
    // command would not be reached from the menu. These actions need more input than the id alone,
    // such as a new title or a merge strategy.
    static constexpr Row ROWS[] = {
        {MK::Memory, "edit", "/memory set {} "},
        {MK::Goals, "reject", "/goals reject {} "},
        {MK::Goals, "update", "/goals update {} "},
        {MK::Chats, "rename", "/chat rename {} "},
        {MK::Chats, "merge", "/merge {} "},
        {MK::Deployments, "scale", "/deployment scale {} "},
        {MK::Deployments, "autoscale", "/deployment autoscale {} "},
        {MK::Deployments, "upgrade", "/deployment upgrade {} "},
        {MK::Backends, "apply", "/backends apply {} "},
        {MK::NodeConfigs, "apply", "/nodeconfigs apply {} "},
    };
    for (const auto& r : ROWS)
        if (r.kind == kind && r.word == word) return r.line;
    return std::nullopt;
}

// Limits, capabilities and public configuration: a form for the stored
// profile named `name`.
void agent_form(Agent& agent, UiSender& tx, const std::string& name, std::string_view word) {
    // The result has two layers: an error if the lookup failed, and an empty value if no profile
    // has that name, for instance because it was deleted while the list was open.
    auto found = find_agent_profile(*agent, name);
    if (!found) return sys(tx, fmt::format("Failed to load agents: {}", found.error()));
    if (!*found) return sys(tx, fmt::format("Agent '{}' no longer exists.", name));
    // The name is used just to find the profile. The forms work with its id, which a built-in
    // agent lacks.
    if (!(*found)->id) return sys(tx, fmt::format("Agent '{}' is built-in — nothing to configure.", name));
    const auto& id = *(*found)->id;
    // Any word other than the first two opens the public form; the caller passes "publish" for it.
    tx.send(UiEvent::OpenForm{word == "limits"         ? agent_limits_form(id)
                              : word == "capabilities" ? agent_capabilities_form(id)
                                                       : agent_public_form(id)});
}

Command with_id(K kind, const std::string& id) { return Command::of(kind, id); }

// One command serves schedules, triggers and webhooks. `flag` is the state to reach, not a toggle,
// so repeating it asks for the same state. `select` carries the kind, as the id does not say which
// of the three it belongs to.
Command set_enabled(MK kind, const std::string& id, bool state) {
    auto c = Command::of(K::SetEnabled, id);
    c.flag = state;
    c.select = SelectKind::manage_list(kind);
    return c;
}

}  // namespace

// Translates an action word into a runnable command. Empty for an unknown pair and also for words
// that need a form or more input, which dispatch_manage_action() handles before it calls this.
std::optional<Command> command_for(ManageKind kind, std::string_view word, const std::string& id) {
    // Handled ahead of the table because it sets more than an id. For ("disable", "s1") on
    // schedules the command is SetEnabled with "s1" and flag false. For kinds that cannot be
    // paused the words fall through to the table and find nothing.
    if (shows_enabled(kind) && (word == "enable" || word == "disable")) return set_enabled(kind, id, word == "enable");
    struct Row {
        MK kind;
        std::string_view word;
        K command;
    };
    // The same word means a different command for each kind, so both parts of the pair must match.
    // "delete" on an agent and "delete-cascade" are two rows with two commands.
    static constexpr Row ROWS[] = {
        {MK::Keys, "revoke", K::KeyRevoke},
        {MK::Backups, "restore", K::BackupRestore},
        {MK::Backups, "delete", K::BackupDelete},
        {MK::Disks, "delete", K::DiskDelete},
        {MK::Schedules, "delete", K::ScheduleDelete},
        {MK::Triggers, "delete", K::TriggerDelete},
        {MK::Webhooks, "test", K::WebhookTest},
        {MK::Webhooks, "delete", K::WebhookDelete},
        {MK::Evals, "run", K::EvalRun},
        {MK::Evals, "runs", K::EvalRuns},
        {MK::Evals, "delete", K::EvalDelete},
        {MK::Goals, "approve", K::GoalApprove},
        {MK::Goals, "run", K::GoalRun},
        {MK::Goals, "delete", K::GoalDelete},
        {MK::Memory, "delete", K::MemoryDelete},
        {MK::Templates, "delete", K::TemplateDelete},
        {MK::Tasks, "pause", K::TaskPause},
        {MK::Tasks, "resume", K::TaskResume},
        {MK::Tasks, "delete", K::TaskDelete},
        {MK::Chats, "switch", K::SwitchChat},
        {MK::Chats, "export", K::ChatExport},
        {MK::Chats, "delete", K::ChatDelete},
        {MK::Agents, "switch", K::SwitchAgent},
        {MK::Agents, "delete", K::DeleteAgent},
        {MK::Agents, "delete-cascade", K::DeleteAgentWithChats},
        {MK::Deployments, "connect", K::DeploymentConnect},
        {MK::Deployments, "usage", K::DeploymentUsage},
        {MK::Deployments, "restart", K::DeploymentRestart},
        {MK::Deployments, "delete", K::DeploymentDelete},
        {MK::Receivers, "delete", K::ReceiverDelete},
        {MK::Outbound, "delete", K::OutboundDelete},
        {MK::NodeConfigs, "view", K::NodeConfigView},
        {MK::NodeConfigs, "delete", K::NodeConfigDelete},
    };
    for (const auto& r : ROWS)
        if (r.kind == kind && r.word == word) return with_id(r.command, id);
    return std::nullopt;
}

// The order of the tests matters: prefilled lines and forms come first because command_for() does
// not know their words, the empty id is refused before a command is built from it, and the
// question comes before execution.
void dispatch_manage_action(ManageKind kind, const std::string& id, std::string_view word, Agent& agent,
                            UiSender& tx) {
    if (auto line = prefill(kind, word)) {
        // The id came from the server: it must not steer the input box.
        auto shown = text::strip_controls_one_line(id);
        // Quoted after the control characters are gone, so the quoting works on the text that will
        // really be shown.
        if (kind == MK::Memory) shown = quote_memory_key(shown);
        // The format is picked at run time, so the compiler does not check it; a wrong placeholder
        // in the table would throw here. The id is an argument, so braces in it are plain text.
        // "/goals reject {} " with "g1" gives "/goals reject g1 ".
        tx.send(UiEvent::SetInput{fmt::format(fmt::runtime(*line), shown)});
        return;
    }
    // For agents and templates the `id` passed on to these forms is the name from the row.
    if (kind == MK::Agents && word == "edit") return open_agent_edit(agent, tx, id);
    if (kind == MK::Agents && (word == "limits" || word == "capabilities" || word == "publish"))
        return agent_form(agent, tx, id, word);
    if (kind == MK::Templates && word == "use") return open_template_form(agent, tx, id);
    // Rows without an id, such as an outbound webhook that came without one, end here. A command
    // built from an empty id would have no target.
    if (id.empty()) return sys(tx, "That item is read-only (built-in).");
    auto command = command_for(kind, word, id);
    if (!command) return sys(tx, fmt::format("Unknown action '{}'.", word));
    // The question is built here even if the command is then resolved first: its presence alone
    // decides that the action may not run unasked.
    if (auto question = confirm_question(*command, *agent)) {
        // Looked up as a typed id is: the question names the item, and one
        // gone since the list was read is not asked about.
        if (id_target(*command)) return resolve_then_run(std::move(*command), agent, tx);
        // The command waits inside the event together with its question, and nothing has been
        // carried out at this point.
        tx.send(UiEvent::AskConfirm{PendingAction{std::move(*question), std::move(*command)}});
        return;
    }
    // Reached when no question applies, as for an action that confirm_question() returns empty
    // for.
    execute(std::move(*command), agent, tx);
}

// Returns whether the command was a list command, not whether the list could be shown: a failed
// fetch has already been reported by open_manage() and still counts as handled. On false nothing
// was sent, and the caller can try other handlers.
bool run_list_command(const Command& command, Agent& agent, UiSender& tx) {
    // A kind that is missing here cannot be opened by its list command through this function, even
    // if fetch() and manage_actions() support it.
    static constexpr std::pair<K, MK> LISTS[] = {
        {K::ListKeys, MK::Keys},           {K::ListBackups, MK::Backups},
        {K::ListDisks, MK::Disks},         {K::ListSchedules, MK::Schedules},
        {K::ListTriggers, MK::Triggers},   {K::ListWebhooks, MK::Webhooks},
        {K::ListEvals, MK::Evals},         {K::ListGoals, MK::Goals},
        {K::ListMemory, MK::Memory},       {K::ListTemplates, MK::Templates},
        {K::ListTasks, MK::Tasks},         {K::ListChats, MK::Chats},
        {K::ListAgents, MK::Agents},       {K::ListDeployments, MK::Deployments},
        {K::ListReceivers, MK::Receivers}, {K::ListBackends, MK::Backends},
        {K::ListOutbound, MK::Outbound},   {K::ListNodeConfigs, MK::NodeConfigs},
    };
    for (const auto& [list, kind] : LISTS)
        if (command.kind == list) {
            open_manage(kind, agent, tx);
            return true;
        }
    return false;
}

}  // namespace vesk::cli::tui::commands
