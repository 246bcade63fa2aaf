#include "text.hpp"

#include <gtest/gtest.h>

using namespace vesk;

TEST(Text, Widths) {
    struct Case { std::string_view s; size_t display, visible; };
    const Case cases[] = {
        {"abc", 3, 3},
        {"\u65e5\u672c", 4, 4},                  // wide characters
        {"e\u0301", 1, 1},                       // combining accent
        {"\x1b[1;31mred\x1b[0m", 12, 3},          // SGR takes no columns when visible
        {"\x1b]8;;http://x\x1b\\link", 17, 4},   // OSC hyperlink
        {"\xff", 1, 1},                          // invalid byte counts as one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::display_width(c.s), c.display) << c.s;
        EXPECT_EQ(text::visible_width(c.s), c.visible) << c.s;
    }
}

TEST(Text, TrimAndUtf8) {
    EXPECT_EQ(text::trim(" \t a b \u00a0\n"), "a b");
    EXPECT_TRUE(text::is_valid_utf8("\u2192"));
    EXPECT_FALSE(text::is_valid_utf8("\xc3"));
}

TEST(Text, LowerUnicode) {
    EXPECT_EQ(text::to_lower_unicode("ÀB\u212A"), "àbk");
    EXPECT_EQ(text::to_lower_unicode("\u0130X"), "i\u0307x");  // never a plain i
    EXPECT_EQ(text::to_lower_unicode("a\xffZ"), "a\xffz");      // invalid bytes kept
}
