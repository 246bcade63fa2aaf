#include "tool_rows.hpp"

#include <gtest/gtest.h>

#include "colors.hpp"
#include "support/ansi.hpp"
#include "support/hostile.hpp"

using namespace vesk::render;
namespace colors = vesk::colors;
using vesk::test::show;

TEST(ToolRows, RowsNameTheOriginAndOutcome) {
    struct Case { std::string got, want; };
    const Case cases[] = {
        {tool_call_start_text("tovra:kv_get", ""), "  \x1b[36m→\x1b[0m \x1b[1mkv_get\x1b[0m  \x1b[90mserver\x1b[0m\n"},
        {tool_call_start_text("file_read", "a.txt"),
         "  \x1b[36m→\x1b[0m \x1b[1mfile_read\x1b[0m  \x1b[2ma.txt\x1b[0m  \x1b[90mlocal\x1b[0m\n"},
        {tool_call_start_text("tovra:", ""), "  \x1b[36m→\x1b[0m \x1b[1m\x1b[0m  \x1b[90mserver\x1b[0m\n"},
        {tool_call_result_text("tovra:get_goal", false, ""),
         "  \x1b[31m✗\x1b[0m \x1b[90mget_goal\x1b[0m  \x1b[31mfailed\x1b[0m\n"},
        {tool_call_result_text("x", true, "warn"), "  \x1b[32m✓\x1b[0m \x1b[90mx\x1b[0m  \x1b[2mwarn\x1b[0m\n"},
        // Remote text cannot carry escapes into the row.
        {tool_call_result_text("x\x1b]0;t\x07", false, "bad\x1b[2J"),
         "  \x1b[31m✗\x1b[0m \x1b[90mx]0;t\x1b[0m  \x1b[31mbad[2J\x1b[0m\n"},
        {tool_status_text("t", "", "ok"), fmt::format("  {}·\x1b[0m {}t\x1b[0m\n", colors::muted(), colors::highlight_purple())},
        {tool_status_text("tovra:t", "d", "denied"),
         fmt::format("  {}⊘\x1b[0m {}t\x1b[0m \x1b[2md\x1b[0m\n", colors::red_err(), colors::highlight_purple())},
        {tool_status_text("t", "", "allowed"), fmt::format("  {}✓\x1b[0m {}t\x1b[0m\n", colors::amber(), colors::highlight_purple())},
        {confirm_header_text("tovra:delete_record", ""),
         fmt::format("\n  {}⚡\x1b[0m \x1b[1mdelete_record\x1b[0m \x1b[1;31m[DESTRUCTIVE]\x1b[0m wants to execute\n", colors::amber())},
        {confirm_header_text("delete_records", "d"), fmt::format("\n  {}⚡\x1b[0m \x1b[1mdelete_records\x1b[0m \x1b[2md\x1b[0m\n", colors::amber())},
        {agent_summary_text("a", 1, 0), fmt::format("  {}a\x1b[0m {}- 1 tools\x1b[0m\n", colors::purple(), colors::muted())},
        {agent_summary_text("a", 0, 0), fmt::format("  {}a\x1b[0m {}- no tools configured\x1b[0m\n", colors::purple(), colors::muted())},
        {agent_summary_text("a", 2, 3), fmt::format("  {}a\x1b[0m {}- 2 tools, 3 collections\x1b[0m\n", colors::purple(), colors::muted())},
        {kv_text("model", "m"), fmt::format("  {}           model\x1b[0m  m\n", colors::muted())},
        {kv_text("a-key-of-twenty-char", "v"), fmt::format("  {}a-key-of-twenty-char\x1b[0m  v\n", colors::muted())},
        {kv_text("é", "v"), fmt::format("  {}               é\x1b[0m  v\n", colors::muted())},
        {Progress{3, 0}.step_text("Model"), fmt::format("\n  {}Step 1/3{} · Model\x1b[0m\n", colors::purple(), colors::muted())},
    };
    for (const auto& c : cases) EXPECT_EQ(show(c.got), show(c.want));
}

TEST(ToolRows, ResultPreviews) {
    struct Case { bool ok; std::optional<std::string> error; const char* result; std::string want; };
    auto ok = [](std::string_view p) { return fmt::format("    {}↳{} {}\x1b[0m\n", colors::green_ok(), colors::muted(), p); };
    const std::string long_str = "\"" + std::string(130, 'x') + "\"";
    const Case cases[] = {
        {true, {}, R"([{"b":1,"a":2,"c":3,"d":4,"e":5},{},{}])", ok("[3 items] fields: a, b, c, d, …")},
        {true, {}, R"([{"b":1}])", ok("[1 items] fields: b")},
        {true, {}, R"([1,2])", ok("[2 items]")},
        {true, {}, R"([])", ok("[] (empty)")},
        {true, {}, R"({"b":1,"a":2})", ok("{a, b}")},
        {true, {}, R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1})", ok("{a, b, c, d, e, …} (6 fields)")},
        {true, {}, "42", ok("42")},
        {true, {}, "\"\"", ""},
        {true, {}, "null", ""},
        {true, {}, long_str.c_str(), ok(std::string(120, 'x') + "…")},
        {false, {}, "null", fmt::format("    {}↳{} n: (unknown error)\x1b[0m\n", colors::red_err(), colors::muted())},
        {false, std::string(130, 'e'), "null",
         fmt::format("    {}↳{} n: {}\x1b[0m\n", colors::red_err(), colors::muted(), std::string(120, 'e'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ToolResultPayload p{c.ok, c.error, nlohmann::json::parse(c.result)};
        EXPECT_EQ(show(tool_result_preview_text("tovra:n", p)), show(c.want));
    }
    EXPECT_EQ(json_preview(nlohmann::json::parse(R"({"a":1})"), 10), "\x1b[2m{\n  \"a\": 1…\x1b[0m");
    EXPECT_EQ(json_preview(nlohmann::json::parse("[]"), 10), "\x1b[2m[]\x1b[0m");
}

TEST(ToolRows, RulesAndBoxes) {
    auto b = std::string(colors::border()), p = std::string(colors::purple());
    std::string rule80;
    for (int i = 0; i < 80; ++i) rule80 += "─";
    EXPECT_EQ(separator_text(100), b + rule80 + "\x1b[0m\n");
    EXPECT_EQ(separator_labeled_text(std::string(75, 'L'), 100), b + "── " + p + std::string(75, 'L') + b + " ──\x1b[0m\n");
    EXPECT_EQ(separator_labeled_text("ab", 10), b + "── " + p + "ab" + b + " ──\x1b[0m\n");
    EXPECT_EQ(show(info_box_text({"\x1b[32mok\x1b[0m"}, 8)),
              show("  " + b + "┌──────┐\x1b[0m\n  " + b + "│\x1b[0m \x1b[32mok\x1b[0m  " + b + " │\x1b[0m\n  " + b + "└──────┘\x1b[0m\n"));
    EXPECT_NO_THROW(info_box_text({"wide line"}, 1));
}

// Every helper that takes plain text styles it only after cleaning, so a
// server's name or message passed straight through cannot talk to the
// terminal; the JSON writer leaves C1 and DEL raw, so the previews clean too.
TEST(ToolRows, TextArgumentsAreCleanedBeforeStyling) {
    using vesk::test::HOSTILE;
    const auto hostile_json = nlohmann::json{{"path", std::string(HOSTILE)}, {"n", 1}};
    const std::string outputs[] = {
        kv_text(HOSTILE, "v"),
        kv_desc_text(HOSTILE, "v", HOSTILE),
        section_text(HOSTILE),
        separator_labeled_text(HOSTILE, 80),
        Progress{2, 0}.step_text(HOSTILE),
        json_preview(hostile_json, 300),
        json_preview(nlohmann::json("\u009b\u007f"), 300),
        confirm_header_text(HOSTILE, HOSTILE),
    };
    for (const auto& out : outputs) {
        SCOPED_TRACE(show(out));
        EXPECT_EQ(vesk::test::hostile_sequence_in(out), std::nullopt);
        EXPECT_EQ(out.find('\x7f'), std::string::npos);
    }
}

TEST(ToolRows, NamesAndDetailsStayOnTheirRow) {
    // A tool or agent name, or a detail from the call, holding a line break
    // cannot print a row of ours.
    const std::string forged(vesk::test::FORGED_ROW);
    const auto name = "file_read" + forged;
    const std::string outputs[] = {
        tool_call_start_text(name, "a"),
        tool_call_result_text(name, false, "e"),
        tool_status_text(name, "d", "allowed"),
        tool_result_preview_text(name, ToolResultPayload{false, "e", {}}),
        confirm_header_text(name, "d"),
        agent_summary_text(name, 1, 0),
        tool_call_start_text("dir_list", forged),
        tool_call_result_text("dir_list", false, forged),
        tool_status_text("dir_list", forged, "allowed"),
        tool_result_preview_text("dir_list", ToolResultPayload{false, forged, {}}),
        confirm_header_text("shell_exec", forged),
    };
    for (const auto& out : outputs) EXPECT_FALSE(vesk::test::forged_row_in(out)) << show(out);
}
