// The profile file reader: every table of any TOML text merges into a profile
// without failing, and the permissions it carries write a readable file.
#include <toml++/toml.h>

#include "config/local.hpp"
#include "fuzz_check.hpp"

namespace vesk::fuzz {

void profile_toml(std::string_view data) {
    toml::table doc;
    try {
        doc = toml::parse(data);
    } catch (const toml::parse_error&) {
        return;
    }
    config::LocalConfig local;
    for (const auto& [name, node] : doc)
        if (auto* t = node.as_table()) local.merge_from_table(*t);
    if (local.permissions) {
        auto text = local.permissions->to_toml();
        try {
            (void)toml::parse(text);
        } catch (const toml::parse_error& e) {
            fail("the profile's permissions write a file that is not valid TOML", text + " | " + std::string(e.description()));
        }
    }
}

}  // namespace vesk::fuzz
