// cli/tui/perms.hpp — the permission editor: one row per permission key (the
// default level, each tool) plus a reset row; activating a row cycles its
// level in place and leaves the change pending for the loop to carry out.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::cli::tui {

struct PermRow {
    std::string label;
    std::string inherited;             // the level that applies without an own one
    std::optional<std::string> level;  // the row's own level word
    std::optional<std::string> key;    // tool name or "default"; none on the reset row
    bool clearable = false;            // the cycle passes through "no own level"
    bool operator==(const PermRow&) const = default;
};

struct PermChange {
    enum class Kind : uint8_t { Set, Clear, Reset };
    Kind kind = Kind::Reset;
    std::string key;
    std::string level;  // Set only
    bool operator==(const PermChange&) const = default;
};

struct PermsEditor {
    std::vector<PermRow> rows;
    std::optional<PermChange> pending;
    size_t cursor = 0;

    void up();
    void down();
    // Cycles the level of the row under the cursor (allow → confirm → deny →
    // none or allow) and makes the change pending; the reset row asks for a
    // reset.
    void activate();
};

}  // namespace vesk::cli::tui
