/*
 * Reads one tool-list entry leniently: an entry that is no object gives a blank description, a
 * mistyped text field becomes empty, and the schema is copied unchecked.
 */
#include "tools/registry.hpp"

namespace vesk::tools {

ToolDescription ToolDescription::from_entry(const Json& entry) {
    ToolDescription d;
    if (!entry.is_object()) return d;
    auto text = [&](const char* key) {
        auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    d.name = text("name");
    d.description = text("description");
    if (auto it = entry.find("parameters"); it != entry.end()) d.parameters = *it;
    return d;
}

}  // namespace vesk::tools
