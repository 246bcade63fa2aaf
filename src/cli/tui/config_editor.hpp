// cli/tui/config_editor.hpp — the configuration editor: one row per setting;
// activating a yes/no row flips it in place, a text row asks for a new value
// on the input line. The action is left pending for the loop.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::cli::tui {

struct ConfigRow {
    enum class Kind : uint8_t { Toggle, Text };
    std::string label;
    std::string key;    // as "/config set" takes it
    std::string value;  // "true"/"false" for a toggle
    Kind kind = Kind::Text;
    bool operator==(const ConfigRow&) const = default;
};

struct ConfigAction {
    enum class Kind : uint8_t { Toggle, Edit };
    Kind kind = Kind::Edit;
    std::string key;
    bool state = false;  // Toggle: the new state
    std::string value;   // Edit: the current value
    bool operator==(const ConfigAction&) const = default;
};

struct ConfigEditor {
    std::vector<ConfigRow> rows;
    std::optional<ConfigAction> pending;
    size_t cursor = 0;

    void up();
    void down();
    void activate();
};

}  // namespace vesk::cli::tui
