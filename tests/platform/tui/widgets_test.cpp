/*
 * Renders widgets into small buffers and compares the whole area as text, so a stray or missing
 * cell shows up. Blocks are checked for borders, titles and the area left inside, paragraphs for
 * wrapping, scrolling and hanging rows, and clearing for what it does to clusters on its edge.
 * Wrapping is also tested on its own through wrap_line, where span styles and blanks at row ends
 * can be seen.
 */
#include "platform/tui/widgets.hpp"

#include <gtest/gtest.h>

namespace vesk::platform::tui {
namespace {

// The area is filled before the widget renders, so with a visible fill such as a dot the cells it
// leaves alone can be told from those it blanks.
std::string drawn(Rect area, const Widget& w, const std::string& fill = " ") {
    Buffer buf(area);
    for (uint16_t y = area.y; y < area.bottom(); ++y)
        for (uint16_t x = area.x; x < area.right(); ++x) buf.put(x, y, fill, {}, area.right());
    w.render(area, buf);
    return buf.text();
}

TEST(Block, BordersAndTitles) {
    struct Case { Block block; std::string want; const char* why; };
    // Eight columns leave six between the corners, so the long title is cut to " a lon". Without
    // side borders " tools " takes seven columns and one is left for the line.
    const Case cases[] = {
        {Block().with_borders(borders::ALL).title(Line(" t ")).title_bottom(Line(" keys ")),
         "┌ t ───┐\n│......│\n└ keys ┘", "all borders, titles after the corners"},
        {Block().with_borders(borders::TOP).title(Line(" tools ")),
         " tools ─\n........\n........", "top border only: the title starts at the edge"},
        {Block().with_borders(borders::ALL).title(Line(" a long title ")),
         "┌ a lon┐\n│......│\n└──────┘", "a title is cut at the corner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(drawn(Rect{0, 0, 8, 3}, c.block, "."), c.want);
    }
    Block b = Block().with_borders(borders::ALL);
    // A border on each side moves the origin by one and takes two from both width and height; a
    // top border alone costs one row.
    EXPECT_EQ(b.inner(Rect{2, 3, 8, 4}), (Rect{3, 4, 6, 2}));
    EXPECT_EQ(Block().with_borders(borders::TOP).inner(Rect{0, 0, 5, 3}), (Rect{0, 1, 5, 2}));
    EXPECT_EQ(b.inner(Rect{0, 0, 1, 1}), (Rect{1, 1, 0, 0}));  // too small: nothing inside
}

TEST(Paragraph, WrapsScrollsAndCuts) {
    struct Case { Paragraph p; std::string want; const char* why; };
    // Scrolling counts wrapped rows, not source lines: at seven columns "one two" fills the first
    // row exactly, and scroll(1) skips just that.
    const Case cases[] = {
        {Paragraph(Text::raw("the quick brown fox")).wrap(), "the    \nquick  \nbrown  \nfox    ", "word wrap"},
        {Paragraph(Text::raw("  ab     cd")).wrap(), "  ab   \ncd     \n       \n       ",
         "leading blanks stay, blanks at a break go"},
        {Paragraph(Text::raw("abcdefghij")).wrap(), "abcdefg\nhij    \n       \n       ", "a long word is cut"},
        {Paragraph(Text::raw("a\n\nb")).wrap(), "a      \n       \nb      \n       ", "an empty line is a row"},
        {Paragraph(Text::raw("one two three four")).wrap().scroll(1), "three  \nfour   \n       \n       ",
         "scrolled rows are skipped"},
        {Paragraph(Text::raw("one\ntwo")).scroll(5), "       \n       \n       \n       ",
         "a scroll past the end shows nothing"},
        {Paragraph(Text::raw("no wrap at all here\nnext")), "no wrap\nnext   \n       \n       ", "without wrap lines are cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(drawn(Rect{0, 0, 7, 4}, c.p), c.want);
    }
}

TEST(Paragraph, WrappingKeepsSpanStylesAndCountsRows) {
    Line line{Span("red ", fg(colors::Red)), Span("and blue", fg(colors::Blue))};
    // "red " and "and" would need seven columns, so the row breaks between them. Here the blank at
    // a break stays at the end of its row.
    auto rows = wrap_line(line, 5);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Line{Span("red ", fg(colors::Red))}));
    EXPECT_EQ(rows[1], (Line{Span("and ", fg(colors::Blue))}));
    EXPECT_EQ(rows[2], (Line{Span("blue", fg(colors::Blue))}));
    EXPECT_EQ(wrap_line(Line("日本語"), 5).size(), 2u);  // 語 would end at column 6
    // Three rows for the styled line and one for the x.
    EXPECT_EQ(Paragraph(Text({line, Line("x")})).wrap().row_count(5), 4u);
}

TEST(Paragraph, WrappedRowsAfterTheFirstHangUnderTheText) {
    auto plain = [](const std::vector<Line>& rows) {
        std::string out;
        for (const auto& r : rows) {
            for (const auto& s : r.spans) out += s.content;
            // Marks the end of each row, so that trailing blanks show in the comparison.
            out += '|';
        }
        return out;
    };
    Line item("1. one two three");
    item.hang = 3;
    // Later rows are indented by three columns: "three" then ends exactly at column 8.
    EXPECT_EQ(plain(wrap_line(item, 8)), "1. one |   two |   three|");
    // A hang of 3 would leave one column for text, so the indent is held to 2 of the 4.
    EXPECT_EQ(plain(wrap_line(item, 4)), "1. |  on|  e |  tw|  o |  th|  re|  e|");  // the text keeps half the width
    EXPECT_EQ(plain(wrap_line(item, 20)), "1. one two three|");
}

// The borders leave seven columns and two rows, just enough for the two wrapped words.
TEST(Paragraph, DrawsInsideItsBlock) {
    auto p = Paragraph(Text::raw("hello world")).wrap().block(Block().with_borders(borders::ALL).title(Line("t")));
    EXPECT_EQ(drawn(Rect{0, 0, 9, 4}, p), "┌t──────┐\n│hello  │\n│world  │\n└───────┘");
}

TEST(Clear, BlanksTheAreaAndWideClustersCutByIt) {
    Buffer buf(Rect{0, 0, 6, 2});
    buf.set_string(0, 0, "日本語", fg(colors::Red));
    buf.set_string(0, 1, "abcdef", {});
    // Covers columns 1 to 3. 語 starts at column 4 and stays whole, while 日 reaches into the area
    // from column 0.
    Clear().render(Rect{1, 0, 3, 2}, buf);
    EXPECT_EQ(buf.text(), "    語\na   ef");  // 日 lost a half: it goes too
    EXPECT_TRUE(buf.at(2, 0).style.is_plain());
}

}  // namespace
}  // namespace vesk::platform::tui
