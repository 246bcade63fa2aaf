/*
 * Checks the cell grid that drawing goes into and the splitting of an area into smaller ones.
 * Strings and styled lines are drawn into a one-row buffer and read back as text or as single
 * cells, which shows how clusters share cells and how styles combine. The layout test needs no
 * buffer: it compares the rectangles that a list of constraints yields.
 */
#include "platform/tui/buffer.hpp"

#include <gtest/gtest.h>

#include "platform/tui/layout.hpp"

namespace vesk::platform::tui {
namespace {

// Cells nobody drew read back as blanks, so expected texts are padded to the width. A wide cluster
// appears once but uses two columns: 日本 in ten columns is followed by six blanks.
std::string drawn(uint16_t width, const std::function<void(Buffer&)>& draw) {
    Buffer buf(Rect{0, 0, width, 1});
    draw(buf);
    return buf.text();
}

TEST(Buffer, StringsTakeTheirDisplayWidth) {
    struct Case { std::string_view text; uint16_t max; std::string_view want; const char* why; };
    // Of the colour sequence only the escape byte is dropped; its printable rest, [31m, is drawn
    // like other text. The literal after \xff is split because a following b would be read as part
    // of the hex escape.
    const Case cases[] = {
        {"abc", 10, "abc       ", "plain"},
        {"日本", 10, "日本      ", "wide clusters take two cells"},
        {"e\u0301x", 10, "e\u0301x        ", "a combining mark stays with its base"},
        {"👍🏽!", 10, "👍🏽!       ", "an emoji with its skin tone is one cluster"},
        {"a\x1b[31mb\tc\r\nd", 10, "a[31mbcd  ", "control characters never reach a cell"},
        {"a\u202Eb\u2066c", 10, "abc       ", "nor do bidirectional overrides"},
        {"a\xff" "b", 10, "a\uFFFDb       ", "a byte that is not UTF-8 is drawn as the replacement mark"},
        {"abcdef", 4, "abcd      ", "cut at the given width"},
        {"ab日", 3, "ab        ", "a wide cluster that does not fit is left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(drawn(10, [&](Buffer& b) { b.set_string(0, 0, c.text, {}, c.max); }), c.want);
    }
}

// The three clusters start at columns 0, 2 and 4. Writing x at 1 blanks column 0, and writing y at
// 4 blanks column 5, so no half cluster is left.
TEST(Buffer, OverwritingHalfAWideClusterBlanksTheOtherHalf) {
    EXPECT_EQ(drawn(6, [](Buffer& b) {
        b.set_string(0, 0, "日本語", {});
        b.set_string(1, 0, "x", {});  // into the second half of 日
        b.set_string(4, 0, "y", {});  // onto the first half of 語
    }), " x本y ");
}

TEST(Buffer, LineSpansLayTheirStyleOverTheBase) {
    Buffer buf(Rect{0, 0, 4, 1});
    Line line{Span("a", fg(colors::Red)), Span("b", Style{}.bold())};
    auto end = buf.set_line(0, 0, line, 4, Style{}.back(colors::Blue));
    // The result is the column after the last one drawn, not the limit of 4. Cells from there on
    // do not get the base style either.
    EXPECT_EQ(end, 2);
    EXPECT_EQ(buf.at(0, 0).style, (Style{colors::Red, colors::Blue, 0}));
    EXPECT_EQ(buf.at(1, 0).style, (Style{colors::Default, colors::Blue, modifier::BOLD}));
    EXPECT_TRUE(buf.at(2, 0).style.is_plain());
}

TEST(Layout, SplitsByLengthMinimumAndPercentage) {
    using C = Constraint;
    struct Case { uint16_t total; std::vector<Constraint> cs; std::vector<uint16_t> want; const char* why; };
    // In the first case the lengths use 7 of 20, leaving 13 for the minimum. For percentages, 25%
    // of 10 rounds down to 2, and the spare row makes the last one 3. In the last case the lengths
    // need 5 of 3 rows: the minimum drops to 0, then the first two lengths lose one row each.
    const Case cases[] = {
        {20, {C::length(1), C::min(3), C::length(5), C::length(1)}, {1, 13, 5, 1}, "the minimum takes the rest"},
        {10, {C::percentage(25), C::percentage(50), C::percentage(25)}, {2, 5, 3}, "rounding leftovers go to the last"},
        {10, {C::min(2), C::min(2)}, {5, 5}, "minimums share the rest"},
        {6, {C::length(1), C::min(3), C::length(3), C::length(1)}, {1, 1, 3, 1}, "the minimum gives way first"},
        {3, {C::length(1), C::min(3), C::length(3), C::length(1)}, {0, 0, 2, 1}, "then lengths, from the first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The area starts at row 2, so a split that forgot the origin would fail.
        auto rects = split(Rect{0, 2, 8, c.total}, Direction::Vertical, c.cs);
        std::vector<uint16_t> heights;
        uint16_t y = 2;
        for (const auto& r : rects) {
            EXPECT_EQ(r.y, y);  // side by side, no gaps
            EXPECT_EQ(r.width, 8);
            heights.push_back(r.height);
            y = static_cast<uint16_t>(y + r.height);
        }
        EXPECT_EQ(heights, c.want);
    }
    // The second column starts at 4 + 3 = 7 and takes the remaining 10 - 3 = 7 columns.
    auto cols = split(Rect{4, 0, 10, 2}, Direction::Horizontal, {C::length(3), C::min(0)});
    EXPECT_EQ(cols[1], (Rect{7, 0, 7, 2}));
}

}  // namespace
}  // namespace vesk::platform::tui
