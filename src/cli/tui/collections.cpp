/*
 * Moves a cursor over a grid of collections and operations and turns each edit into one pending
 * change. There is a single pending slot, so a second edit replaces a change not yet taken.
 */
#include "cli/tui/collections.hpp"

#include "text.hpp"

namespace vesk::cli::tui {

const char* collection_op(size_t column) {
    static constexpr const char* OPS[] = {"read", "write", "delete"};
    // A column past the last one reads as "delete", so the index stays inside the array.
    return OPS[column < 3 ? column : 2];
}

void CollectionsView::up() {
    if (row > 0) --row;
}

void CollectionsView::down() {
    // Written as row + 1 because items.size() - 1 would wrap around on an empty list.
    if (row + 1 < items.size()) ++row;
}

void CollectionsView::left() {
    if (column > 0) --column;
}

void CollectionsView::right() {
    if (column < 2) ++column;
}

void CollectionsView::cycle() {
    if (row >= items.size()) return;
    auto& item = items[row];
    auto& cell = column == 0 ? item.read : column == 1 ? item.write : item.del;
    const auto now = cell.value_or("");
    // A level outside the cycle restarts at "allow".
    if (!cell)
        cell = "allow";
    else if (now == "allow")
        cell = "confirm";
    else if (now == "confirm")
        cell = "deny";
    else if (now == "deny")
        cell.reset();
    else
        cell = "allow";
    const std::string op = collection_op(column);
    if (cell)
        pending = CollChange{CollChange::Kind::Set, item.name, op, *cell};
    else
        pending = CollChange{CollChange::Kind::Clear, item.name, op, {}};
}

void CollectionsView::submit_name() {
    if (!new_name) return;
    auto name = std::string(text::trim(*new_name));
    new_name.reset();
    // A blank name leaves an earlier pending change in place.
    if (!name.empty()) pending = CollChange{CollChange::Kind::Add, std::move(name), {}, {}};
}

}  // namespace vesk::cli::tui
