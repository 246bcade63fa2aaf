/*
 * Checks how Markdown and source code become styled lines for the terminal. The Markdown tests
 * flatten the result to text to compare layout, or look up one span to compare its style. The
 * highlighter is then called directly, since its line splitting and its fallback for unknown
 * languages are easier to see without Markdown around them.
 */
#include "cli/tui/markdown.hpp"

#include <gtest/gtest.h>

#include "cli/tui/highlight.hpp"

namespace vesk::cli::tui {
namespace {

namespace tk = platform::tui;

// Styles are dropped and a newline follows every line, the last one too, so expected texts end in
// "\n" even where the Markdown does not.
std::string plain(const std::vector<tk::Line>& lines) {
    std::string out;
    for (const auto& l : lines) {
        for (const auto& s : l.spans) out += s.content;
        out += "\n";
    }
    return out;
}

// The style of the first span whose text contains `needle`.
std::optional<tk::Style> style_of(const std::vector<tk::Line>& lines, std::string_view needle) {
    // The needle must lie within one span; text split over two differently styled spans is not
    // found and gives nullopt.
    for (const auto& l : lines)
        for (const auto& s : l.spans)
            if (s.content.find(needle) != std::string::npos) return s.style;
    return std::nullopt;
}

TEST(Markdown, BlocksBecomeLines) {
    struct Case {
        std::string md;
        std::string want;
    };
    // Worked widths: the code line gets 2 columns of indent and its tab becomes 4, hence six
    // blanks before x. In the table each rule covers its column plus the blanks beside the bar: 2
    // dashes for "a", 3 for "bb". The BEL and ESC bytes are dropped, but the printable "[31m"
    // after ESC stays.
    const Case cases[] = {
        {"# Title\n\nSome **bold** and `code`.", "Title\n\nSome bold and code.\n"},
        {"line one\nline two", "line one\nline two\n"},
        {"- a\n- b\n  - c\n\n1. x\n2. y", "• a\n• b\n  • c\n\n1. x\n2. y\n"},
        {"> quoted\n> more", "│ quoted\n│ more\n"},
        {"see [docs](https://x.test) or <https://y.test>", "see docs (https://x.test) or https://y.test\n"},
        {"| a | bb |\n|---|---|\n| 1 | 2 |", "a │ bb\n──┼───\n1 │ 2\n"},
        {"```\n\tx\n```", "      x\n"},
        {"a &amp; b &#65;", "a & b A\n"},
        {"bell\x07 and \x1b[31mred", "bell and [31mred\n"},
        {"---", "────────────────────────────────────────\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.md);
        EXPECT_EQ(plain(markdown::to_lines(c.md)), c.want);
    }
}

TEST(Markdown, EmphasisAndCodeKeepTheirStyles) {
    auto lines = markdown::to_lines("**strong** *soft* `tick`\n\n```python\ndef f(): return 1  # note\n```");
    EXPECT_TRUE(style_of(lines, "strong")->mods & tk::modifier::BOLD);
    EXPECT_TRUE(style_of(lines, "soft")->mods & tk::modifier::ITALIC);
    EXPECT_EQ(style_of(lines, "tick")->fg, tk::colors::Yellow);
    auto def = style_of(lines, "def"), comment = style_of(lines, "# note"), one = style_of(lines, "1");
    ASSERT_TRUE(def && comment && one);
    // The test asks that the colours differ, not which they are, so a new palette passes as long
    // as keywords, comments and numbers stay apart.
    EXPECT_NE(def->fg, comment->fg);
    EXPECT_NE(def->fg, one->fg);
    EXPECT_EQ(plain(lines), "strong soft tick\n\n  def f(): return 1  # note\n");
}

TEST(Highlight, LanguagesHaveRuleSetsAndOthersArePlain) {
    for (auto lang : {"sh", "json", "toml", "yaml", "python", "js", "TypeScript", "rust", "go", "cpp", "sql", "diff"}) {
        SCOPED_TRACE(lang);
        EXPECT_TRUE(highlight::known(lang));
    }
    EXPECT_FALSE(highlight::known("cobol"));
    // The newline at the end closes the second line and does not open an empty third one.
    auto plain_lines = highlight::code_lines("cobol", "MOVE A TO B.\nSTOP RUN.\n");
    ASSERT_EQ(plain_lines.size(), 2u);
    EXPECT_EQ(plain_lines[0].spans.size(), 1u);

    auto diff = highlight::code_lines("diff", "@@ -1 +1 @@\n-old\n+new\n same");
    ASSERT_EQ(diff.size(), 4u);
    EXPECT_NE(diff[1].spans[0].style.fg, diff[2].spans[0].style.fg);
    // A comment running over lines keeps its colour on each.
    auto c = highlight::code_lines("c", "/* one\ntwo */ int x;");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].spans[0].style, c[1].spans[0].style);
    EXPECT_EQ(c[1].spans[0].content, "two */");
}

}  // namespace
}  // namespace vesk::cli::tui
