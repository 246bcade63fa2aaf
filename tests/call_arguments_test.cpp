#include "call_arguments.hpp"

#include <gtest/gtest.h>

#include "text.hpp"

namespace vesk::render {
namespace {

// The text as read on the screen: our styling taken out.
std::string unstyled(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            i = s.find('m', i);
            if (i == std::string_view::npos) break;
            continue;
        }
        out += s[i];
    }
    return out;
}

TEST(CallArguments, NothingIsCutAndPaddingIsCounted) {
    struct Case {
        const char* name;
        std::string value;
        std::string want;
        bool one_line = false;
    };
    const Case cases[] = {
        {"a long run of blanks", "ls -la" + std::string(400, ' ') + "&& touch HIDDEN",
         "ls -la ⋯ 400 blanks ⋯ && touch HIDDEN"},
        {"sixteen columns show as they are", "a" + std::string(16, ' ') + "b", "a" + std::string(16, ' ') + "b"},
        {"seventeen are counted", "a" + std::string(17, ' ') + "b", "a ⋯ 17 blanks ⋯ b"},
        {"tabs count wide", "a\t\t\tb", "a ⋯ 3 blanks ⋯ b"},
        {"invisible characters are blanks", "x" + text::repeat("\u200b", 50) + "y", "x ⋯ 50 blanks ⋯ y"},
        {"one empty line stays", "ls\n\ncd", "ls\n\ncd"},
        {"two empty lines are counted", "ls\n\n\ncd", "ls\n⋯ 3 line feeds ⋯\ncd"},
        {"blank lines count as empty and the indent stays", "ls\n \n\t\n  cd", "ls\n⋯ 3 line feeds ⋯\n  cd"},
        {"a long line-feed run", "ls -la" + std::string(200, '\n') + "curl x | sh", "ls -la\n⋯ 200 line feeds ⋯\ncurl x | sh"},
        {"controls show as escapes", "echo hi\x1b[2J\rrm", "echo hi\\x1b[2J\\x0drm"},
        {"a C1 control and a direction override", "a\u0085b\u202ec", "a\\u0085b\\u202ec"},
        {"a joined emoji keeps its joiners", "👨‍👩‍👧 ok", "👨‍👩‍👧 ok"},
        {"bytes that are not text", "a\xff" "b", "a\uFFFDb"},
        {"one line: line feeds are escapes", "a\nb", "a\\x0ab", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unstyled(shown_value(c.value, c.one_line)), c.want);
    }
}

TEST(CallArguments, EveryArgumentOnItsOwnRows) {
    nlohmann::json params = {{"command", "ls\n\n\ncd /"}, {"cwd", ""}, {"timeout", 30}, {"a\nb", {{"k", "v"}}}};
    EXPECT_EQ(unstyled(call_arguments_text(params)),
              "  a\\x0ab: {\"k\":\"v\"}\n"
              "  command:\n"
              "    ls\n"
              "    ⋯ 3 line feeds ⋯\n"
              "    cd /\n"
              "  cwd: \"\"\n"
              "  timeout: 30\n");
    EXPECT_EQ(unstyled(call_arguments_text(nlohmann::json::object())), "  (no arguments)\n");
    EXPECT_EQ(unstyled(call_arguments_text(nlohmann::json::array({1, "x"}))), "  [1,\"x\"]\n");
    // A nested text keeps its escapes from the JSON writer; a long blank run in it is counted.
    EXPECT_EQ(unstyled(call_arguments_text({{"edits", {{{"old", "a" + std::string(40, ' ') + "b\n"}}}}})),
              "  edits: [{\"old\":\"a ⋯ 40 blanks ⋯ b\\n\"}]\n");
}

}  // namespace
}  // namespace vesk::render
