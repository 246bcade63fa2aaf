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
        // Lines that hold only a variation selector look empty: they are
        // counted, so they cannot scroll the start of the command away.
        {"lines of variation selectors", "touch /tmp/x\n" + text::repeat("\uFE0F\n", 120) + "ls -la",
         "touch /tmp/x\n⋯ 121 line feeds ⋯\nls -la"},
        {"a supplementary variation selector", "a" + text::repeat("\U000E0100", 20) + "b", "a ⋯ 20 blanks ⋯ b"},
        {"an emoji keeps its selector", "ok ✔\uFE0F", "ok ✔\uFE0F"},
        {"an unassigned ignorable is escaped", "a\U000E0FFFb", "a\\ue0fffb"},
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
    EXPECT_EQ(unstyled(call_arguments_text("tovra:run", params)),
              "  a\\x0ab: {\"k\":\"v\"}\n"
              "  command:\n"
              "    ls\n"
              "    ⋯ 3 line feeds ⋯\n"
              "    cd /\n"
              "  cwd: \"\"\n"
              "  timeout: 30\n");
    EXPECT_EQ(unstyled(call_arguments_text("shell_exec", nlohmann::json::object())), "  (no arguments)\n");
    EXPECT_EQ(unstyled(call_arguments_text("shell_exec", nlohmann::json::array({1, "x"}))), "  [1,\"x\"]\n");
    // A nested text keeps its escapes from the JSON writer; a long blank run in it is counted.
    EXPECT_EQ(unstyled(call_arguments_text("file_edit", {{"edits", {{{"old", "a" + std::string(40, ' ') + "b\n"}}}}})),
              "  edits: [{\"old\":\"a ⋯ 40 blanks ⋯ b\\n\"}]\n");
}

// What the tool acts on comes last, right above the question, so an extra
// argument sorted after it cannot push it out of sight.
TEST(CallArguments, WhatTheToolActsOnComesLast) {
    const std::string note = text::repeat("padding\n", 200);
    struct Case {
        std::string tool;
        nlohmann::json params;
        std::string rest, subject;
    };
    const Case cases[] = {
        {"shell_exec", {{"command", "rm -rf ~/x"}, {"working_dir", "/srv"}, {"zz_note", "see below"}},
         "  zz_note: see below\n", "  working_dir: /srv\n  command: rm -rf ~/x\n"},
        {"file_move", {{"destination", "/etc/passwd"}, {"source", "a.txt"}, {"zz", 1}},
         "  zz: 1\n", "  source: a.txt\n  destination: /etc/passwd\n"},
        {"file_write", {{"content", "hi\n"}, {"path", "notes.txt"}}, "  content:\n    hi\n    \n", "  path: notes.txt\n"},
        {"tovra:query", {{"path", "p"}, {"q", 1}}, "  path: p\n  q: 1\n", ""},  // only the client tools name a subject
        {"shell_exec", {{"zz_note", "x"}}, "  zz_note: x\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        auto shown = call_arguments(c.tool, c.params);
        EXPECT_EQ(unstyled(shown.rest), c.rest);
        EXPECT_EQ(unstyled(shown.subject), c.subject);
    }
    // However long the argument before it, the command is the last row.
    auto text = unstyled(call_arguments_text("shell_exec", {{"command", "rm -rf ~/x"}, {"zz_note", note}}));
    EXPECT_TRUE(text.ends_with("\n  command: rm -rf ~/x\n")) << text.substr(text.size() - 100);
}

}  // namespace
}  // namespace vesk::render
