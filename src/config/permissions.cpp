/*
 * Picks the permission level of a tool call and carries the permission table between memory, TOML
 * and JSON. TOML text is merged over an existing value through a lenient word parser, while the
 * JSON reader builds a fresh value from nothing. A lookup goes from the narrowest rule to the
 * widest: collection level, then tool entry, then default. Splitting by the local tool list gives
 * two values that each write out as a complete TOML table, and the hand-written output quotes keys
 * and strings so that the merge can parse them again.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <unordered_set>

#include <toml++/toml.h>

#include "text.hpp"

namespace vesk::config {

std::string_view to_string(PermissionLevel level) { return rec::name_of(level); }

// The three words written by to_string are among those accepted, so written files parse back to
// the same levels. "YES" gives Allow, but " yes" with a leading blank, an empty string or an
// unknown word gives nullopt. The caller then decides what that means: a merge keeps the old level
// for a tool or the default, yet unsets a collection level.
std::optional<PermissionLevel> permission_level_from_str_lenient(std::string_view text) {
    auto lower = text::to_lower_unicode(text);
    if (lower == "yes" || lower == "auto" || lower == "allow") return PermissionLevel::Allow;
    if (lower == "ask" || lower == "prompt" || lower == "confirm") return PermissionLevel::Confirm;
    if (lower == "no" || lower == "deny" || lower == "block" || lower == "never") return PermissionLevel::Deny;
    return std::nullopt;
}

// Matches are exact and case-sensitive. For a tool in none of the three lists, check skips the
// collection's levels altogether, so a new tool that works on collections has to be added here
// before per-collection levels can affect it.
std::optional<CollectionOp> collection_op_of(std::string_view tool) {
    static constexpr std::string_view reads[] = {"get_record",    "get_schema",       "text_search",
                                                 "vector_search", "query_collection", "list_collections"};
    static constexpr std::string_view writes[] = {"insert_record", "update_record", "update_record_action",
                                                  "batch_insert",  "batch_update",  "create_collection"};
    static constexpr std::string_view deletes[] = {"delete_record", "batch_delete"};
    // The list is taken by reference to keep its array type; by value it would decay to a pointer
    // and std::end would not compile.
    auto in = [&](const auto& list) { return std::ranges::find(list, tool) != std::end(list); };
    if (in(reads)) return CollectionOp::Read;
    if (in(writes)) return CollectionOp::Write;
    if (in(deletes)) return CollectionOp::Delete;
    return std::nullopt;
}

// default_ keeps its initial Allow, so a tool in neither list resolves to Allow. A tool that
// should be asked about or blocked out of the box must therefore be named in one of them.
Permissions Permissions::make_default() {
    static constexpr std::string_view confirm[] = {
        "insert_record",
        "update_record",
        "update_record_action",
        "delete_record",
        "batch_insert",
        "batch_update",
        "batch_delete",
        "create_collection",
        "call_function",
        "chat_memory_set",
        "chat_memory_delete",
        "file_write",
        "file_copy",
        "file_move",
        "file_delete",
        "discord_send",
        "telegram_send",
        "slack_send",
        "pdf_extract",
        "office_create",
        "korvane_scale_deployment",
        "korvane_set_autoscaling",
        "korvane_create_deployment_backup",
        "korvane_create_deployment_key",
        "korvane_upgrade_deployment_module",
        "korvane_apply_node_configuration",
        "korvane_create_node_configuration",
        "korvane_update_node_configuration",
        "remote_tovra_query",
        "remote_tovra_insert",
        "remote_tovra_update",
        "remote_vesk_invoke",
    };
    static constexpr std::string_view deny[] = {
        "shell_exec",
        "korvane_revoke_deployment_key",
        "korvane_delete_backup",
        "korvane_restore_deployment_backup",
        "korvane_delete_node_configuration",
        "korvane_delete_managed_disk",
        "korvane_enqueue_task",
        "remote_tovra_delete",
    };
    Permissions p;
    // emplace builds the std::string key from the string_view in place. It also keeps an existing
    // entry, so a name put in both lists would stay at Confirm, because this loop runs first.
    for (auto t : confirm) p.tools.emplace(t, PermissionLevel::Confirm);
    for (auto t : deny) p.tools.emplace(t, PermissionLevel::Deny);
    return p;
}

// An unset level means "no opinion", not Allow. With collections["notes"].write = Deny,
// insert_record on "notes" maps to Write and returns Deny; get_record on "notes" maps to Read,
// finds it unset, and falls through to the tool entry and then to default_. A collection level
// that is set wins even when it is looser than the tool's own entry.
PermissionLevel Permissions::check(std::string_view tool, std::optional<std::string_view> collection) const {
    if (collection) {
        if (auto it = collections.find(std::string(*collection)); it != collections.end()) {
            if (auto op = collection_op_of(tool)) {
                const auto& c = it->second;
                const auto& level = *op == CollectionOp::Read ? c.read : *op == CollectionOp::Write ? c.write : c.delete_;
                if (level) return *level;
            }
        }
    }
    // The map has no lookup by string_view, so a temporary std::string is built for the search.
    if (auto it = tools.find(std::string(tool)); it != tools.end()) return it->second;
    return default_;
}

namespace {

// Only explicit tool entries are examined. A tool that is denied merely through default_ or
// through a collection level does not show up, so these lists can't replace a call to check. The
// names come out in the map's sorted order.
std::vector<std::string> names_at(const std::map<std::string, PermissionLevel>& tools, PermissionLevel level) {
    std::vector<std::string> out;
    for (const auto& [name, l] : tools)
        if (l == level) out.push_back(name);
    return out;
}

// A missing node, a value that isn't a string and an unknown word all give nullopt. Callers that
// must tell these apart test is_string first.
std::optional<PermissionLevel> lenient_string(const toml::node* node) {
    if (!node) return std::nullopt;
    if (auto s = node->value<std::string>()) return permission_level_from_str_lenient(*s);
    return std::nullopt;
}

}  // namespace

std::vector<std::string> Permissions::denied_tool_names() const { return names_at(tools, PermissionLevel::Deny); }
std::vector<std::string> Permissions::confirm_tool_names() const { return names_at(tools, PermissionLevel::Confirm); }

// Keys missing from the table leave their current values alone, so tables can be merged in turn
// and the later one wins key by key. Over the built-in table, shell_exec = "ask" changes Deny to
// Confirm, while shell_exec = "maybe" is not recognised and leaves Deny in place.
void Permissions::merge_from_table(const toml::table& table) {
    if (auto* d = table.get("default"); d && d->is_string()) {
        if (auto level = lenient_string(d)) default_ = *level;
    }
    for (const auto& [key, node] : table) {
        std::string_view name = key.str();
        // Without the name test, the string under "default" would also be stored as a tool called
        // "default".
        if (name == "default" || name == "collections" || !node.is_string()) continue;
        if (auto level = lenient_string(&node)) tools[std::string(name)] = *level;
    }
    const auto* colls = table.get_as<toml::table>("collections");
    if (!colls) return;
    for (const auto& [key, node] : *colls) {
        const auto* sub = node.as_table();
        if (!sub) continue;
        auto entry = collections[std::string(key.str())];  // all unset when new
        auto apply = [&](const char* k, std::optional<PermissionLevel>& level) {
            // A string replaces the level, an unrecognised one unsets it; any
            // other value leaves it alone.
            if (auto* n = sub->get(k); n && n->is_string()) level = lenient_string(n);
        };
        apply("read", entry.read);
        apply("write", entry.write);
        apply("delete", entry.delete_);
        // The edited copy is stored even if the sub-table set no level. The collection then exists
        // with all three levels unset, which check treats the same as having no entry.
        collections[std::string(key.str())] = entry;
    }
}

// Each tool entry goes to exactly one half. The choice is by membership in the list and not by
// prefix, so remote_tovra_query belongs to the local half despite its name.
std::pair<Permissions, Permissions> Permissions::split_local_remote() const {
    Permissions local, remote;
    local.default_ = remote.default_ = default_;
    // Both operands are lvalues of one type, so the conditional yields a reference and emplace
    // fills the real half, not a temporary copy.
    for (const auto& [name, level] : tools) (is_local_tool_name(name) ? local : remote).tools.emplace(name, level);
    remote.collections = collections;
    return {std::move(local), std::move(remote)};
}

namespace {

// TOML allows only these ASCII characters in an unquoted key, and an empty key must be quoted.
bool is_bare_key(std::string_view k) {
    if (k.empty()) return false;
    return std::ranges::all_of(k, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// A TOML basic string.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters below. The unsigned copy lets bytes from 0x80 up go through
        // unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
            else out += ch;
        }
    }
    out += '"';
    return out;
}

// Quoting matters most for dots: a collection "my.notes" must give [collections."my.notes"], since
// the bare form would mean a table "notes" nested inside "my".
std::string key_text(std::string_view k) { return is_bare_key(k) ? std::string(k) : quoted(k); }

}  // namespace

std::string Permissions::to_toml() const {
    // Written by hand: the file order (default, tools, collections) matters to
    // readers of the file, and the TOML writer would sort the keys.
    std::string out = fmt::format("default = {}\n", quoted(to_string(default_)));
    // These lines must come before the first table header, because TOML assigns every key after a
    // header to that table.
    for (const auto& [name, level] : tools)
        if (!is_reserved_name(name)) out += fmt::format("{} = {}\n", key_text(name), quoted(to_string(level)));
    out += "\n[collections]\n";
    for (const auto& [name, c] : collections) {
        // The header is written even when no level is set, so an entry with all levels unset
        // survives a write and a later merge.
        out += fmt::format("\n[collections.{}]\n", key_text(name));
        if (c.read) out += fmt::format("read = {}\n", quoted(to_string(*c.read)));
        if (c.write) out += fmt::format("write = {}\n", quoted(to_string(*c.write)));
        if (c.delete_) out += fmt::format("delete = {}\n", quoted(to_string(*c.delete_)));
    }
    return out;
}

// Membership here decides which half of a split receives a tool's entry; the order has no effect
// on that lookup. Adding or removing a name moves the tool's entry to the other half at the next
// split.
const std::vector<std::string_view> LOCAL_TOOL_NAMES = {
    "file_read",
    "file_write",
    "file_copy",
    "file_move",
    "file_delete",
    "dir_list",
    "dir_create",
    "shell_exec",
    "fetch_docs",
    "create_goal",
    "list_goals",
    "get_goal",
    "complete_goal",
    "update_goal",
    "delete_goal",
    "dictionary_lookup",
    "wikipedia_summary",
    "book_search",
    "currency_convert",
    "public_holidays",
    "crypto_price",
    "trivia_questions",
    "random_joke",
    "random_fact",
    "poetry_search",
    "pdf_extract",
    "office_create",
    "discord_send",
    "discord_read",
    "discord_channels",
    "telegram_send",
    "telegram_read",
    "slack_send",
    "slack_read",
    "slack_channels",
    "korvane_list_deployments",
    "korvane_get_deployment_metrics",
    "korvane_get_deployment_usage",
    "korvane_get_deployment_inactivity",
    "korvane_get_deployment_module_version",
    "korvane_list_deployment_keys",
    "korvane_list_deployment_backups",
    "korvane_list_deployment_nodes",
    "korvane_deployment_limit_status",
    "korvane_list_deployment_tasks",
    "korvane_list_deployment_managed_disks",
    "korvane_get_managed_disk",
    "korvane_get_backup",
    "korvane_list_module_versions",
    "korvane_list_node_configurations",
    "korvane_get_node_configuration",
    "korvane_list_zones",
    "korvane_list_machines",
    "korvane_get_task",
    "korvane_connect_deployment",
    "korvane_scale_deployment",
    "korvane_set_autoscaling",
    "korvane_create_deployment_backup",
    "korvane_create_deployment_key",
    "korvane_upgrade_deployment_module",
    "korvane_apply_node_configuration",
    "korvane_create_node_configuration",
    "korvane_update_node_configuration",
    "korvane_enqueue_task",
    "korvane_revoke_deployment_key",
    "korvane_delete_backup",
    "korvane_restore_deployment_backup",
    "korvane_delete_node_configuration",
    "korvane_delete_managed_disk",
    "remote_tovra_query",
    "remote_tovra_insert",
    "remote_tovra_update",
    "remote_tovra_delete",
    "remote_vesk_invoke",
    "korvane_check_deployment_name",
    "korvane_get_deployment_details",
    "korvane_get_deployment_logs",
    "korvane_get_deployment_health",
    "korvane_get_last_deployment_task",
    "korvane_list_deployment_operations",
    "korvane_deploy_deployment",
    "korvane_delete_deployment",
    "korvane_clone_deployment",
    "korvane_restart_deployment",
    "korvane_convert_to_cluster",
    "korvane_update_deployment_project",
    "korvane_add_deployment_operation",
    "korvane_cancel_task",
    "korvane_list_projects",
    "korvane_get_project",
    "korvane_create_project",
    "korvane_update_project",
    "korvane_delete_project",
    "korvane_list_project_members",
    "korvane_invite_project_member",
    "korvane_accept_project_invite",
    "korvane_decline_project_invite",
    "korvane_update_project_member_role",
    "korvane_remove_project_member",
    "korvane_list_project_teams",
    "korvane_list_project_deployments",
    "korvane_add_team_to_project",
    "korvane_remove_team_from_project",
    "korvane_list_teams",
    "korvane_get_team",
    "korvane_create_team",
    "korvane_update_team",
    "korvane_delete_team",
    "korvane_list_team_members",
    "korvane_invite_team_member",
    "korvane_accept_team_invite",
    "korvane_decline_team_invite",
    "korvane_update_team_member_role",
    "korvane_remove_team_member",
    "korvane_list_team_projects",
    "korvane_list_inactivity_configs",
    "korvane_get_inactivity_config",
    "korvane_create_inactivity_config",
    "korvane_update_inactivity_config",
    "korvane_delete_inactivity_config",
    "korvane_trigger_inactivity_check",
    "korvane_list_deployment_limit_configs",
    "korvane_get_deployment_limit_config",
    "korvane_create_deployment_limit_config",
    "korvane_update_deployment_limit_config",
    "korvane_delete_deployment_limit_config",
    "korvane_list_user_deployment_limit_overrides",
    "korvane_create_user_deployment_limit_override",
    "korvane_update_user_deployment_limit_override",
    "korvane_delete_user_deployment_limit_override",
    "korvane_update_user_profile",
    "korvane_update_user_onboarding",
    "korvane_update_deployment_alerts",
    "korvane_update_security_alerts",
    "korvane_update_billing_alerts",
    "korvane_update_product_alerts",
    "korvane_update_outage_alerts",
    "korvane_update_maintenance_alerts",
    "korvane_list_invoices",
    "korvane_get_invoice_details",
    "korvane_list_support_tickets",
    "korvane_get_support_ticket",
    "korvane_create_support_ticket",
    "korvane_update_support_ticket",
    "korvane_list_support_messages",
    "korvane_create_support_message",
    "korvane_list_feedback",
    "korvane_get_feedback",
    "korvane_create_feedback",
    "korvane_update_feedback",
    "korvane_list_maintenance",
    "korvane_list_outages",
    "korvane_get_maintenance",
    "korvane_get_outage",
    "korvane_get_geocode",
    "korvane_store_geocode",
};

// The comparison is exact, so "Default" is an ordinary tool name. The TOML merge and the JSON
// reader spell out the same two names themselves, so a new reserved key has to be added there as
// well.
bool is_reserved_name(std::string_view tool) { return tool == "default" || tool == "collections"; }

bool is_local_tool_name(std::string_view tool) {
    // Built once, on the first call, from views of string literals. That call must come after
    // LOCAL_TOOL_NAMES has been initialised: made from another source file's static initialiser,
    // it could copy a still empty list and keep it for the rest of the run.
    static const std::unordered_set<std::string_view> set(LOCAL_TOOL_NAMES.begin(), LOCAL_TOOL_NAMES.end());
    return set.contains(tool);
}

}  // namespace vesk::config

namespace vesk::rec {

using config::PermissionLevel;

// Starts with no tool entries rather than the built-in table, so a tool absent from the JSON falls
// to the default, which is Allow when that key is absent too.
config::Permissions Codec<config::Permissions>::read(const Json& j) {
    if (!j.is_object()) invalid_type(j, "struct Permissions");
    config::Permissions p;
    p.default_ = PermissionLevel::Allow;
    for (const auto& [key, value] : j.items()) {
        if (key == "default") {
            p.default_ = Codec<PermissionLevel>::read(value);
        } else if (key == "collections") {
            if (!value.is_object()) invalid_type(value, "a map");
            for (const auto& [name, c] : value.items())
                p.collections[name] = Codec<config::CollectionPermissions>::read(c);
        } else {
            // Any key other than the two reserved ones is taken as a tool name, so its value must
            // be readable as a level; unlike the TOML merge, no value is skipped here.
            p.tools[key] = Codec<PermissionLevel>::read(value);
        }
    }
    return p;
}

// The ordered object keeps insertion order: default, tools by name, then collections. The
// collections key is present even when the map is empty.
OrderedJson Codec<config::Permissions>::write(const config::Permissions& v) {
    auto out = OrderedJson::object();
    out["default"] = Codec<PermissionLevel>::write(v.default_);
    for (const auto& [name, level] : v.tools)
        if (!config::is_reserved_name(name)) out[name] = Codec<PermissionLevel>::write(level);
    auto colls = OrderedJson::object();
    for (const auto& [name, c] : v.collections) colls[name] = Codec<config::CollectionPermissions>::write(c);
    out["collections"] = std::move(colls);
    return out;
}

}  // namespace vesk::rec
