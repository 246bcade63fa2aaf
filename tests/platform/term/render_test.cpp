#include "platform/term/render.hpp"

#include <gtest/gtest.h>

#include "support/screen.hpp"

namespace vesk::platform::term {
namespace {

struct Frame {
    std::string text;
    size_t cursor;
};

// What a fresh terminal shows after drawing only `f`.
std::string fresh(const Frame& f, int width) {
    test::Screen s(width, 12);
    BlockRenderer r;
    s.feed(r.update(f.text, f.cursor, width));
    return s.text();
}

TEST(BlockRenderer, UpdatesLeaveTheScreenAsAFreshDrawWould) {
    const int W = 10;
    struct Case { const char* name; std::vector<Frame> frames; };
    const Case cases[] = {
        {"typing", {{"> ", 2}, {"> a", 3}, {"> ab", 4}, {"> abc", 5}}},
        {"deleting in the middle", {{"> hello", 7}, {"> helo", 5}, {"> heo", 4}}},
        {"wrapping and unwrapping", {{"> 12345678", 10}, {"> 123456789", 11}, {"> 12345678", 10}, {"> 1", 3}}},
        {"a line break in the text", {{"> a\nbc", 6}, {"> a\nb", 5}, {"> ab", 4}, {"> a\n\nb", 6}}},
        {"styled prompt and hint", {{"\x1b[32m>\x1b[0m /h", 5}, {"\x1b[32m>\x1b[0m /h\x1b[2melp\x1b[0m", 5},
                                    {"\x1b[32m>\x1b[0m /he\x1b[2mlp\x1b[0m", 6}, {"\x1b[31m>\x1b[0m /he", 6}}},
        {"wide characters at the edge", {{"> 漢字漢字", 10}, {"> 漢字漢字漢", 12}, {"> a漢字漢字", 11}}},
        {"menu rows shrinking", {{"? pick\n> a\n  b\n  c", 0}, {"? pick\n  a\n> b", 0}, {"done", 4}}},
        // Measured by cluster as the full-screen view measures; a joiner
        // typed before what it joins is never left pending on the terminal.
        {"joined emoji typed code point by code point", {{"> x👩", 7}, {"> x👩\u200D", 10}, {"> x👩\u200D💻", 14},
                                                         {"> x👩\u200D💻éb", 17}, {"> x👩\u200D💻éb", 14}}},
        {"flags, marks and selectors", {{"> 🇩🇪e\u0301", 13}, {"> 🇩🇪e\u0301❤️b", 20}, {"> 🇩🇪e\u0301❤️b", 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Screen screen(W, 12);
        BlockRenderer r;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE(i);
            screen.feed(r.update(c.frames[i].text, c.frames[i].cursor, W));
            EXPECT_EQ(screen.text(), fresh(c.frames[i], W));
            auto l = BlockRenderer::layout(c.frames[i].text, c.frames[i].cursor, W);
            EXPECT_EQ(screen.cursor_row(), l.cursor_row);
            EXPECT_EQ(screen.cursor_col(), l.cursor_col);
        }
    }
}

TEST(BlockRenderer, ClustersTakeTheColumnsTheViewCounts) {
    // Joined emoji are two columns, not four; a flag two; a letter with its
    // mark one; an emoji made wide by its selector two, blanked first and
    // followed by a placed cursor, as terminals draw it one or two wide.
    const std::string text = "a👩\u200D💻🇩🇪e\u0301❤️b";
    auto l = BlockRenderer::layout(text, text.size() - 1, 80);
    EXPECT_EQ(l.cursor_col, 8);
    ASSERT_EQ(l.rows[0].size(), 6u);
    EXPECT_EQ(l.rows[0][4].bytes, "  \x1b[7G❤️\x1b[9G");
    test::Screen screen(80, 2);
    BlockRenderer r;
    screen.feed(r.update(text, text.size() - 1, 80));
    EXPECT_EQ(screen.row(0), "a👩\u200D💻🇩🇪e\u0301❤️ b");
    EXPECT_EQ(screen.cursor_col(), 8);  // on the b, where the next key goes
}

TEST(BlockRenderer, RewritesOnlyWhatChanged) {
    BlockRenderer r;
    r.update("> ab", 4, 80);
    EXPECT_EQ(r.update("> abc", 5, 80), "c");          // typing at the end: one byte
    EXPECT_EQ(r.update("> abc", 5, 80), "");           // nothing changed: nothing written
    EXPECT_EQ(r.update("> abc", 3, 80), "\r\x1b[3C");  // cursor move only
    // Inserting before the cursor rewrites from the change on, never the prompt.
    auto out = r.update("> aXbc", 4, 80);
    EXPECT_EQ(out.find("> "), std::string::npos);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(out.find("Xbc"), std::string::npos);
}

TEST(BlockRenderer, CursorAtTheRowEndSitsOnTheNextRow) {
    auto l = BlockRenderer::layout("abcde", 5, 5);
    EXPECT_EQ(l.cursor_row, 1);
    EXPECT_EQ(l.cursor_col, 0);
    EXPECT_EQ(l.rows.size(), 2u);
    // Escape sequences take no columns.
    l = BlockRenderer::layout("\x1b[1;32mab\x1b[0mc", 9, 5);
    EXPECT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.cursor_col, 2);
}

TEST(BlockRenderer, FinishAndEraseLeaveTheRightScreen) {
    test::Screen s(20, 6);
    BlockRenderer r;
    s.feed("before\r\n");
    s.feed(r.update("? title\n> one\n  two", 0, 20));
    s.feed(r.erase());
    EXPECT_EQ(s.text(), "before");
    s.feed(r.update("> typed", 3, 20));
    s.feed(r.finish());
    s.feed("after");
    EXPECT_EQ(s.text(), "before\n> typed\nafter");
}

TEST(EntryWindow, ShowsTheRowsAroundTheCursorAndCountsTheLinesBeyond) {
    // Ten one-character lines, "0\n1\n...\n9"; five rows of ten columns.
    std::string ten;
    for (char c = '0'; c <= '9'; ++c) ten += std::string(c > '0' ? "\n" : "") + c;
    const std::string long_line(50, 'x');
    struct Case {
        const char* name;
        std::string prompt, entry;
        size_t cursor;
        size_t from, to, above, below;
    };
    const Case cases[] = {
        {"all of it fits", "> ", "a\n", 2, 0, 2, 0, 0},
        {"at the end: the cursor's row last, a row for the count above", "> ", ten, ten.size(), 14, 19, 7, 0},
        {"at the start: from the prompt on, the line break before the count dropped", "> ", ten, 0, 0, 7, 0, 6},
        {"in the middle", "> ", ten, 10, 6, 11, 3, 4},
        {"one line taller than the screen: part of it counts", "> ", long_line, 50, 28, 50, 1, 0},
        {"a prompt of two rows leaves fewer", "● h\n> ", ten, ten.size(), 16, 19, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto w = entry_window(c.prompt, c.entry, c.cursor, 10, 5);
        EXPECT_EQ(w.from, c.from);
        EXPECT_EQ(w.to, c.to);
        EXPECT_EQ(w.above, c.above);
        EXPECT_EQ(w.below, c.below);
    }
}

TEST(Truncate, KeepsStylesAndCountsColumns) {
    EXPECT_EQ(truncate_to_width("\x1b[31mred\x1b[0m text", 5), "\x1b[31mred\x1b[0m t\x1b[0m");
    EXPECT_EQ(truncate_to_width("漢字", 3), "漢");
    EXPECT_EQ(truncate_to_width("short", 10), "short");
    EXPECT_EQ(strip_escapes("\x1b[2mdim\x1b[0m"), "dim");
}

}  // namespace
}  // namespace vesk::platform::term
