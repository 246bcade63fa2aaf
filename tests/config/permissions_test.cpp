/*
 * Checks how a tool call is judged allowed, to be confirmed or denied, and how the rules behind
 * that are stored. A lookup goes from the level set for a collection to the tool's own entry and
 * then to `default_`, and the tests change those three parts directly on the public members.
 * Several tests start from `make_default()`, so their counts and expected levels rest on the
 * built-in table. The JSON and TOML forms put tool names beside the reserved keys `default` and
 * `collections`, which is why parsing, writing and splitting are checked against exact text.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include "support/record_cases.hpp"

using namespace vesk;
using config::PermissionLevel;
using config::Permissions;

// The whole word has to match after Unicode lower-casing. A miss gives nullopt and not some
// fallback level, so the caller decides what an unknown word means.
TEST(PermissionLevel, LenientParser) {
    struct Case { std::string_view text; std::optional<PermissionLevel> want; };
    const Case cases[] = {
        {"ALLOW", PermissionLevel::Allow},
        {"Yes", PermissionLevel::Allow},
        {"auto", PermissionLevel::Allow},
        {"ask", PermissionLevel::Confirm},
        {"Prompt", PermissionLevel::Confirm},
        {"Never", PermissionLevel::Deny},
        {"BLOC\u212A", PermissionLevel::Deny},     // Kelvin sign lower-cases to k
        {"CONF\u0130RM", std::nullopt},            // dotted capital I is i + combining dot
        {"\uFF41llow", std::nullopt},              // full-width a stays full-width
        {" allow", std::nullopt},                  // no trimming
        {"allow ", std::nullopt},
        {"allowed", std::nullopt},
        {"a", std::nullopt},
        {"", std::nullopt},
        {"maybe", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(config::permission_level_from_str_lenient(c.text), c.want);
    }
    // Formatting gives the one canonical name: a level read from `ask` or `Prompt` prints as
    // `confirm`.
    EXPECT_EQ(fmt::format("{}", PermissionLevel::Confirm), "confirm");
}

TEST(Permissions, BuiltInTable) {
    auto p = Permissions::make_default();
    EXPECT_EQ(p.tools.size(), 40u);
    // 32 to confirm and 8 denied make up all 40 entries, so no tool is listed as allowed; allowed
    // tools get their level from `default_`.
    EXPECT_EQ(p.confirm_tool_names().size(), 32u);
    auto denied = p.denied_tool_names();
    EXPECT_EQ(denied.size(), 8u);
    EXPECT_NE(std::ranges::find(denied, "remote_tovra_delete"), denied.end());
    // With this default a tool missing from the table is allowed without a question, so a new tool
    // that needs guarding must get its own entry.
    EXPECT_EQ(p.default_, PermissionLevel::Allow);
    EXPECT_TRUE(p.collections.empty());
}

TEST(Permissions, CheckOrder) {
    auto p = Permissions::make_default();
    // Only `read` is set. The write and delete levels stay empty, which lets one collection decide
    // a query but leave an insert to the tool entry.
    p.collections["C"] = {.read = PermissionLevel::Deny};
    p.collections["E"] = {};                                  // all unset: like no entry
    p.collections["W"] = {.write = PermissionLevel::Allow};
    struct Case { std::string_view tool; std::optional<std::string_view> coll; PermissionLevel want; };
    const Case cases[] = {
        {"shell_exec", std::nullopt, PermissionLevel::Deny},
        {"file_read", std::nullopt, PermissionLevel::Allow},      // no entry: default
        {"delete_record", std::nullopt, PermissionLevel::Confirm},
        {"query_collection", "C", PermissionLevel::Deny},         // collection beats the default
        {"insert_record", "C", PermissionLevel::Confirm},         // write level unset: tool entry
        {"file_write", "C", PermissionLevel::Confirm},            // not a collection tool
        {"query_collection", "D", PermissionLevel::Allow},        // no entry for D
        {"query_collection", "c", PermissionLevel::Allow},        // names are case-sensitive
        {"delete_record", "E", PermissionLevel::Confirm},
        {"insert_record", "W", PermissionLevel::Allow},           // collection beats the tool entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} on {}", c.tool, c.coll.value_or("-")));
        EXPECT_EQ(p.check(c.tool, c.coll), c.want);
    }
    // A stricter default reaches only tools without an entry: `file_read` turns from Allow to
    // Deny, while `file_write` keeps Confirm. The new entry for `file_list` shows that an explicit
    // Allow also wins over a default of Deny.
    p.default_ = PermissionLevel::Deny;
    p.tools["file_list"] = PermissionLevel::Allow;
    EXPECT_EQ(p.check("file_read"), PermissionLevel::Deny);
    EXPECT_EQ(p.check("file_write"), PermissionLevel::Confirm);
    EXPECT_EQ(p.check("file_list"), PermissionLevel::Allow);
}

TEST(Permissions, JsonForm) {
    // Each part is optional when reading; an empty object means Allow for everything and no
    // entries.
    auto empty = rec::parse<Permissions>("{}");
    EXPECT_EQ(empty.default_, PermissionLevel::Allow);
    EXPECT_TRUE(empty.tools.empty() && empty.collections.empty());
    EXPECT_EQ(rec::parse<Permissions>(R"({"default":"confirm"})").default_, PermissionLevel::Confirm);

    // At the top level an unknown key such as `x` is taken as a tool name, but inside a collection
    // an unknown key such as `extra` is dropped.
    auto p = rec::parse<Permissions>(
        R"({"default":"deny","x":"allow","collections":{"c":{"read":"deny","extra":1},"d":{}}})");
    EXPECT_EQ(p.tools.at("x"), PermissionLevel::Allow);
    EXPECT_EQ(p.collections.at("c"), (config::CollectionPermissions{.read = PermissionLevel::Deny}));
    // Unset levels are written as null, so `"d":{}` comes back with three nulls, and `extra` is
    // gone.
    EXPECT_EQ(rec::write(p).dump(),
              R"({"default":"deny","x":"allow","collections":{"c":{"read":"deny","write":null,"delete":null},)"
              R"("d":{"read":null,"write":null,"delete":null}}})");
    // Reading must take those nulls as unset again, or the program could not load what it wrote. A
    // null tool level is an error, as the cases below show.
    EXPECT_EQ(rec::read<Permissions>(Json(rec::write(p))), p);

    struct Case { std::string_view json; std::string_view error; };
    // Reading JSON is strict where the lenient parser is not: `Allow` with a capital is refused. A
    // repeated field is an error too, so neither of two conflicting levels wins silently.
    const Case cases[] = {
        {R"({"x":"Allow"})", "unknown variant `Allow`, expected one of `allow`, `confirm`, `deny`"},
        {R"({"x":null})", "invalid type: null, expected variant identifier"},
        {R"({"x":{}})", "invalid type: map, expected variant identifier"},
        {R"({"default":null})", "invalid type: null, expected variant identifier"},
        {R"({"collections":null})", "invalid type: null, expected a map"},
        {R"({"default":"allow","default":"deny"})", "duplicate field `default`"},
        {R"({"collections":{"c":{"read":"allow","read":"deny"}}})", "duplicate field `read`"},
        {R"([])", "invalid type: sequence, expected struct Permissions"},
    };
    for (const auto& c : cases) EXPECT_EQ(test::read_error<Permissions>(c.json), c.error) << c.json;
}

TEST(Permissions, ReservedNamesAreNeverWritten) {
    Permissions p;
    p.default_ = PermissionLevel::Confirm;
    // `tools` is a plain public map and accepts these names, so both writers have to leave them
    // out.
    p.tools["default"] = PermissionLevel::Deny;
    p.tools["collections"] = PermissionLevel::Deny;
    // Written as tools they would replace the default level or clash with the table.
    EXPECT_EQ(rec::write(p).dump(), R"({"default":"confirm","collections":{}})");
    EXPECT_EQ(p.to_toml(), "default = \"confirm\"\n\n[collections]\n");
}

TEST(Permissions, SplitAndFileForm) {
    auto p = Permissions::make_default();
    // This name is not built in, so the table now holds 41 entries, and the split puts it in the
    // remote half.
    p.tools["my tool"] = PermissionLevel::Allow;
    p.collections["notes"] = {.read = PermissionLevel::Allow, .delete_ = PermissionLevel::Deny};
    auto [local, remote] = p.split_local_remote();
    // 29 and 12 add up to the 41 entries: the split neither loses a tool nor lists one twice.
    EXPECT_EQ(local.tools.size(), 29u);
    EXPECT_EQ(remote.tools.size(), 12u);
    // Collection rules go to the remote half as a whole; the local half keeps none.
    EXPECT_TRUE(local.collections.empty());
    EXPECT_EQ(remote.collections, p.collections);
    EXPECT_TRUE(remote.tools.contains("insert_record") && local.tools.contains("shell_exec"));

    auto text = remote.to_toml();
    EXPECT_TRUE(text.starts_with("default = \"allow\"\nbatch_delete = \"confirm\"\n")) << text;
    // A TOML key with a blank in it must be quoted.
    EXPECT_NE(text.find("\"my tool\" = \"allow\"\n"), std::string::npos);
    // TOML has no null, so the unset `write` level is left out here, unlike in the JSON form.
    EXPECT_TRUE(text.ends_with("\n[collections]\n\n[collections.notes]\nread = \"allow\"\ndelete = \"deny\"\n"))
        << text;
    EXPECT_EQ(config::LOCAL_TOOL_NAMES.size(), 156u);
}
