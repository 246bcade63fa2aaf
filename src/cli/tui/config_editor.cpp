/*
 * Moves the highlight over the setting rows and turns an activation into one pending ConfigAction;
 * a toggle flips on screen at once, before anything is sent.
 */
#include "cli/tui/config_editor.hpp"

namespace vesk::cli::tui {

void ConfigEditor::up() {
    if (cursor > 0) --cursor;
}

void ConfigEditor::down() {
    // Written as an addition because size() - 1 would wrap round on an empty list.
    if (cursor + 1 < rows.size()) ++cursor;
}

void ConfigEditor::activate() {
    if (cursor >= rows.size()) return;
    auto& row = rows[cursor];
    if (row.kind == ConfigRow::Kind::Text) {
        pending = ConfigAction{ConfigAction::Kind::Edit, row.key, false, row.value};
        return;
    }
    // An empty or unexpected value turns on.
    row.value = row.value == "true" ? "false" : "true";
    pending = ConfigAction{ConfigAction::Kind::Toggle, row.key, row.value == "true", {}};
}

}  // namespace vesk::cli::tui
