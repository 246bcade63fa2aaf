/*
 * Renders history messages as bordered boxes and compares the raw terminal text, colour codes
 * included, with what is expected. The box is cut into lines by a small splitter, so single lines
 * can be checked by index, while visible widths are measured without the escape sequences. One
 * test covers the placement of user boxes, the other the header, tool, body and footer lines.
 */
#include "history_box.hpp"

#include <gtest/gtest.h>

#include "colors.hpp"
#include "support/ansi.hpp"
#include "text.hpp"

using namespace vesk::render;
using vesk::test::show;

namespace {
// Keeps empty pieces: "a\n" gives {"a", ""} and an empty string gives one empty line. A stray line
// break at the end of a box therefore raises the line count.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        auto nl = s.find('\n', start);
        out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}
}  // namespace

TEST(HistoryBox, UserBoxesSitAgainstTheRightEdge) {
    struct Case { size_t width, box, indent; };
    // Indent and box add up to the full width, as in 20 + 60 = 80. At 30 columns no room is left
    // for an indent.
    const Case cases[] = {{80, 60, 20}, {50, 40, 10}, {30, 30, 0}};
    for (const auto& c : cases) {
        for (std::string_view meta : {"", "12:00:01"}) {
            SCOPED_TRACE(fmt::format("{} '{}'", c.width, meta));
            auto box = format_history_message_named("user", std::nullopt, "hello", meta, c.width, {});
            auto lines = lines_of(box);
            ASSERT_EQ(lines.size(), 3u) << show(box);
            EXPECT_TRUE(lines[0].starts_with(std::string(c.indent, ' ') + std::string(vesk::colors::border()) + "╭"));
            EXPECT_EQ(vesk::text::visible_width(lines.front()), c.width);
            EXPECT_EQ(vesk::text::visible_width(lines.back()), c.width);
            EXPECT_FALSE(box.ends_with("\n"));
        }
    }
}

TEST(HistoryBox, SpeakersToolCallsAndFooter) {
    auto b = std::string(vesk::colors::border());
    auto box = format_history_message_named("assistant", std::string("helper"), "a\n\nb", "12:00:01", 40,
                                            {{"kv_get", true}, {"x", std::nullopt}});
    auto lines = lines_of(box);
    // One top border, two tool calls, three body lines from "a\n\nb" and the footer make 7.
    ASSERT_EQ(lines.size(), 7u) << show(box);
    EXPECT_EQ(show(lines[0]), show(b + "╭─ " + std::string(vesk::colors::purple()) + "◆ helper" + b + " " +
                                   std::string(0, ' ') + fmt::format("{:─>26}", "") + "╮\x1b[0m"));
    EXPECT_EQ(show(lines[2]), show(b + "│\x1b[0m \x1b[2m→ x\x1b[0m  \x1b[2m?\x1b[0m"));
    EXPECT_EQ(lines[4], b + "│\x1b[0m");  // a blank body line keeps the bar, nothing else
    EXPECT_EQ(show(lines[6]), show(b + "╰\x1b[2m◆ helper  \x1b[2m12:00:01\x1b[0m" + b + fmt::format("{:─>19}", "") + "╯\x1b[0m"));
    // Header: 3 + 8 + 1 + 26 + 1 = 39 columns, one less than the 40 passed in.
    for (auto& l : {lines[0], lines[6]}) EXPECT_EQ(vesk::text::visible_width(l), 39u);

    auto sys = format_history_message_named("system", std::nullopt, "", "", 40, {});
    EXPECT_NE(sys.find("\x1b[2m· system"), std::string::npos) << show(sys);
    EXPECT_EQ(lines_of(sys)[1], b + "│\x1b[0m");
}
