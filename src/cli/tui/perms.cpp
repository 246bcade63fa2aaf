/*
 * Moves the cursor within the rows and steps a row's level, leaving one pending change for the
 * caller to carry out.
 */
#include "cli/tui/perms.hpp"

namespace vesk::cli::tui {

void PermsEditor::up() {
    if (cursor > 0) --cursor;
}

void PermsEditor::down() {
    // Adding to the cursor instead of subtracting from the size keeps an empty list from wrapping
    // around.
    if (cursor + 1 < rows.size()) ++cursor;
}

void PermsEditor::activate() {
    if (cursor >= rows.size()) return;
    auto& row = rows[cursor];
    if (!row.key) {
        pending = PermChange{PermChange::Kind::Reset, {}, {}};
        return;
    }
    std::optional<std::string> next;
    const auto now = row.level.value_or("");
    if (now == "allow")
        next = "confirm";
    else if (now == "confirm")
        next = "deny";
    else if (now == "deny")
        next = row.clearable ? std::nullopt : std::optional<std::string>("allow");
    else
        next = "allow";
    // The row shows the new level at once, before the change is carried out.
    row.level = next;
    if (next)
        pending = PermChange{PermChange::Kind::Set, *row.key, *next};
    else
        pending = PermChange{PermChange::Kind::Clear, *row.key, {}};
}

}  // namespace vesk::cli::tui
