// config/permissions.hpp — the tool-permission model: a level per tool, optional
// levels per data collection, a default, and the rule that picks the level of
// one call. Also its JSON form (inside agent profiles) and the two halves kept
// in the local permission files.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "record.hpp"

// toml++ stays out of this header; only the parsed-table type is needed.
namespace toml {
inline namespace v3 {
class table;
}
}  // namespace toml

namespace vesk::config {

enum class PermissionLevel : uint8_t { Allow = 0, Confirm = 1, Deny = 2 };

// Stored and sent only in lower case.
inline auto enum_names(rec::Tag<PermissionLevel>) {
    return rec::names<PermissionLevel>(
        {{"allow", PermissionLevel::Allow}, {"confirm", PermissionLevel::Confirm}, {"deny", PermissionLevel::Deny}});
}

// "allow", "confirm" or "deny": the form used everywhere it is shown or stored.
std::string_view to_string(PermissionLevel level);
// The forgiving parser for levels typed by the user and read from the
// permission files: any letter case, no trimming. Yes/auto/allow, ask/prompt/
// confirm, no/deny/block/never.
std::optional<PermissionLevel> permission_level_from_str_lenient(std::string_view text);

struct CollectionPermissions {
    std::optional<PermissionLevel> read = std::nullopt;
    std::optional<PermissionLevel> write = std::nullopt;
    std::optional<PermissionLevel> delete_ = std::nullopt;  // "delete" in every serialised form

    bool operator==(const CollectionPermissions&) const = default;
};

}  // namespace vesk::config

namespace vesk::config {

// All three members are always written, unset ones as null.
inline auto record_fields(rec::Tag<CollectionPermissions>) {
    return std::tuple{rec::field("read", &CollectionPermissions::read),
                      rec::field("write", &CollectionPermissions::write),
                      rec::field("delete", &CollectionPermissions::delete_)};
}

// Tool names of the operation categories a collection entry can refine.
enum class CollectionOp { Read, Write, Delete };
std::optional<CollectionOp> collection_op_of(std::string_view tool);

struct Permissions {
    // Sorted maps: iteration order carries no meaning, and sorted output keeps
    // files and tests stable.
    std::map<std::string, PermissionLevel> tools;
    std::map<std::string, CollectionPermissions> collections;
    PermissionLevel default_ = PermissionLevel::Allow;

    // The built-in table.
    static Permissions make_default();

    // The effective level of one call, optionally on one collection.
    PermissionLevel check(std::string_view tool, std::optional<std::string_view> collection = std::nullopt) const;
    std::vector<std::string> denied_tool_names() const;
    std::vector<std::string> confirm_tool_names() const;

    // Merges one permission table (a permission file, or a profile's
    // `permissions` key) onto this value; values that do not fit are skipped.
    void merge_from_table(const toml::table& table);
    // The local half (tools of LOCAL_TOOL_NAMES, no collections) and the remote
    // half (every other tool and all collections); both carry `default_`.
    std::pair<Permissions, Permissions> split_local_remote() const;
    // The file form: `default`, the tool lines, then the `collections` table.
    std::string to_toml() const;

    bool operator==(const Permissions&) const = default;
};

// The tools whose entries live in `local.toml`; tested by exact membership.
bool is_local_tool_name(std::string_view tool);
extern const std::vector<std::string_view> LOCAL_TOOL_NAMES;
// "default" and "collections" name the other two fields in both file forms, so
// a tool entry of that name is never written: it would overwrite the default
// level in JSON and make the TOML file unreadable.
bool is_reserved_name(std::string_view tool);

}  // namespace vesk::config

template <>
struct fmt::formatter<vesk::config::PermissionLevel> : fmt::formatter<std::string_view> {
    auto format(vesk::config::PermissionLevel l, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(vesk::config::to_string(l), ctx);
    }
};

namespace vesk::rec {

template <>
struct Codec<config::Permissions> {
    static config::Permissions read(const Json& j);
    static OrderedJson write(const config::Permissions& v);
};

}  // namespace vesk::rec
