// The permission file reader: any text either parses as TOML or is refused,
// and the table it yields writes a file that reads back to the same table.
#include <toml++/toml.h>

#include "config/permissions.hpp"
#include "fuzz_check.hpp"

namespace vesk::fuzz {

namespace {

std::optional<config::Permissions> read_permissions(std::string_view text, bool must_parse) {
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        if (must_parse) fail("a written permission file is not valid TOML", std::string(text) + " | " + std::string(e.description()));
        return std::nullopt;
    }
    auto p = config::Permissions::make_default();
    p.merge_from_table(table);
    return p;
}

}  // namespace

void permissions_toml(std::string_view data) {
    auto first = read_permissions(data, false);
    if (!first) return;
    auto written = first->to_toml();
    auto again = read_permissions(written, true);
    check(*again == *first, "the permission file does not read back to what was written", written);
}

}  // namespace vesk::fuzz
