// cli/tui/collections.hpp — the per-collection permission view: a row per
// collection with its own read, write and delete levels, a cursor over rows
// and operations, and a name input for adding a collection. Changes are left
// pending for the loop to carry out.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::cli::tui {

struct CollItem {
    std::string name;
    std::optional<std::string> read;
    std::optional<std::string> write;
    std::optional<std::string> del;
    bool operator==(const CollItem&) const = default;
};

struct CollChange {
    enum class Kind : uint8_t { Set, Clear, Add };
    Kind kind = Kind::Add;
    std::string name;
    std::string op;     // "read", "write" or "delete" (Set, Clear)
    std::string level;  // Set only
    bool operator==(const CollChange&) const = default;
};

struct CollectionsView {
    std::vector<CollItem> items;
    std::array<std::string, 3> resolved;  // levels shown where a collection has none
    std::optional<std::string> new_name;  // set while a name is typed
    std::optional<CollChange> pending;
    size_t row = 0;
    size_t column = 0;  // 0 read, 1 write, 2 delete

    void up();
    void down();
    void left();
    void right();
    // Advances the cell under the cursor: none → allow → confirm → deny → none.
    void cycle();
    void start_name() { new_name = std::string(); }
    void cancel_name() { new_name.reset(); }
    // Ends the name input; a name that is not blank becomes a pending Add.
    void submit_name();
};

// The operation name of a column: "read", "write", "delete".
const char* collection_op(size_t column);

}  // namespace vesk::cli::tui
