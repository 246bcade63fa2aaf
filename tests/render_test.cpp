/*
 * Pins the terminal renderer from single table rows up to whole messages. split_segments separates
 * pipe tables from other text, split_table_row and ascii_table read and draw rows, enrich_message
 * rewrites plain patterns into Markdown, and format_markdown styles and wraps Markdown with the
 * colours of a Skin. render_markdown_to_string is tested as the combined path, fed with
 * sanitize_for_terminal output where the input holds control bytes. Expected strings are mostly
 * exact, with escape bytes written as \e through the show and esc helpers.
 */
#include "render.hpp"

#include <gtest/gtest.h>

#include "support/ansi.hpp"

using namespace vesk::render;
using vesk::test::esc;
using vesk::test::show;

TEST(TableRow, SplitsCellsWithEscapedBars) {
    struct Case { std::string_view line; std::vector<std::string> want; };
    // After the leading bar, "| x | |" splits into " x ", " " and "": the last is dropped and the
    // blank one trims to an empty cell. An escaped bar stays in its cell, other backslashes are
    // kept, and curly quotes become straight.
    const Case cases[] = {
        {"| a | b |", {"a", "b"}},
        {"| a \\| b | c |", {"a | b", "c"}},
        {"| x |", {"x"}},
        {"| x | |", {"x", ""}},  // only a last cell of zero length is dropped
        {"a|b", {"a", "b"}},
        {"| a\\nb \\", {"a\\nb \\"}},
        {"|", {}},
        {"| \u201cq\u201d |", {"\"q\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split_table_row(c.line), c.want);
    }
}

namespace {

// Flattens segments into one comparable string. A ; follows every cell, so empty cells show:
// "Tab[a;b;/1;;]" is headers a and b, then a row holding 1 and an empty cell.
std::string describe(const std::vector<MdSegment>& segs) {
    std::string out;
    for (const auto& s : segs) {
        if (auto* t = std::get_if<MdText>(&s)) {
            out += "T[" + t->text + "]";
        } else {
            auto& tb = std::get<MdTable>(s);
            out += "Tab[";
            for (auto& h : tb.headers) out += h + ";";
            for (auto& r : tb.rows) {
                out += "/";
                for (auto& c : r) out += c + ";";
            }
            out += "]";
        }
    }
    return out;
}

}  // namespace

TEST(Segments, FindsPipeTablesOutsideFences) {
    struct Case { std::string_view text, want; };
    // Rows are fitted to the header count: under one header, 1, 2, 3 is cut to 1, and under two a
    // lone 1 gains an empty cell. A fence of four backticks is not closed by three, so the table
    // inside it stays text.
    const Case cases[] = {
        {"intro\n| a | b |\n|---|:--:|\n| 1 | 2 |\n\nafter | bar\n", "T[intro\n]Tab[a;b;/1;2;]T[\nafter | bar\n]"},
        {"| a | b |\nplain\n", "T[| a | b |\nplain\n]"},
        {"| a |\n|---|\n| 1 | 2 | 3 |\n|\n", "Tab[a;/1;/;]"},
        {"| a | b |\n|---|---|\n| 1 |\n```\nx\n", "Tab[a;b;/1;;]T[```\nx\n]"},
        {"````\n```\n| a |\n|---|\n````\n", "T[````\n```\n| a |\n|---|\n````\n]"},
        {"|\n|---|\n| x |\n", "Tab[/]"},
        {"no newline", "T[no newline]"},
        {"| a |\n| -- |", "Tab[a;]"},
        {"| a |\n| x |", "T[| a |\n| x |]"},  // separator cells need a hyphen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(split_segments(c.text)), c.want);
    }
}

TEST(AsciiTable, DrawsBoxesCountingColumns) {
    // Seven accented letters take fourteen bytes but seven columns, so the border is 7 + 2 = 9
    // dashes. Counting bytes would widen the box.
    auto got = ascii_table({"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "n"}, {{"x", "12"}});
    EXPECT_EQ(show(got),
              "  ┌─────────┬────┐\n"
              "  │ \\e[1mééééééé\\e[0m │ \\e[1mn\\e[0m  │\n"
              "  ├─────────┼────┤\n"
              "  │ x       │ 12 │\n"
              "  └─────────┴────┘\n");
    EXPECT_EQ(ascii_table({}, {{"lost"}}), "");
    // Wide characters take two columns, so the borders stay in line.
    EXPECT_EQ(show(ascii_table({"name", "ok"}, {{"日本", "✅"}, {"x", "❌"}, {"emoji 🚀", ""}})),
              "  ┌──────────┬────┐\n"
              "  │ \\e[1mname\\e[0m     │ \\e[1mok\\e[0m │\n"
              "  ├──────────┼────┤\n"
              "  │ 日本     │ ✅ │\n"
              "  │ x        │ ❌ │\n"
              "  │ emoji 🚀 │    │\n"
              "  └──────────┴────┘\n");
}

TEST(Enrich, RewritesToolResultPatterns) {
    struct Case { std::string_view in, want; };
    // An item number needs a blank on both sides: 3.14 and a final "5." stay as they are. In "1.
    // 2. 3. x" the match on 2. uses up the blank after it, so 3. is not split off.
    const Case cases[] = {
        {"status: ok", "**status:** ok"},
        {"x\n  status: ok", "x\n  status: ok"},  // only at the start of a line
        {"success:   true", "**success:** `true`"},
        {"success: false", "**success:** `false`"},
        {"error: \"\"", "**error:** _none_"},
        {"use [read, write]", "use `read` `write`"},
        {"see [docs](http://d) now", "see [docs](http://d) now"},  // a link's text stays a link
        {"call 'kv_get' now", "call `kv_get` now"},
        {"Done. 1. First", "Done.\n\n1. First"},
        // A numbered item on a line of its own already belongs to a list.
        {"Steps:\n1. Open\n2. Close", "Steps:\n1. Open\n2. Close"},
        {"a\n\n1. x\n2. y", "a\n\n1. x\n2. y"},
        {"a\n\n\n\nb", "a\n\nb"},
        {"a \u2014 b", "a -- b"},
        // Numbered items: digits and blanks of any script; matches never overlap.
        {"a\u3000\u0661. b", "a\n\n\u0661. b"},
        {"x) y\u2003 12)\u2003z", "x) y\n\n12)\u2003z"},
        {"caf\u00e9  7) seven", "caf\u00e9\n\n7) seven"},
        {"1. 2. 3. x", "1.\n\n2. 3. x"},
        {"v 3.14 and item 4.\tfour", "v 3.14 and item\n\n4.\tfour"},
        {"end 5.", "end 5."},
        // Code is never rewritten.
        {"`status: 'x'` and [a, b]", "`status: 'x'` and `a` `b`"},
        {"```\nstatus: ok\n\n\n\nDone. 1. x\n```\nstatus: ok", "```\nstatus: ok\n\n\n\nDone. 1. x\n```\n**status:** ok"},
        {"~~~~\n'id'\n", "~~~~\n'id'\n"},
        {"``a ` b`` 'x'", "``a ` b`` `x`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(enrich_message(c.in), c.want);
    }
}

// Goldens in the 256-colour forms: p is the brand paragraph colour.
TEST(Markdown, EachConstructRenders) {
    const auto skin = brand_skin(false);
    struct Case { std::string_view md; size_t width; std::string_view want; };
    // Wrapping at 9: "one two" is 7 columns and "three four" would be 10, so each of the last two
    // words gets its own line. A bullet and its blank use 2 of 8 columns and leave 6 for text.
    // Code lines are padded to the full width, and the leading tab becomes four spaces after the
    // one-column margin.
    const Case cases[] = {
        {"hello world", 40, R"(\e[38;5;253mhello world\e[0m
)"},
        {"one two three four", 9, R"(\e[38;5;253mone two\e[0m
\e[38;5;253mthree\e[0m
\e[38;5;253mfour\e[0m
)"},
        {"a *it* **b** ~~s~~ `c`", 40,
         R"(\e[38;5;253ma \e[0m\e[3;38;5;141mit\e[0m\e[38;5;253m \e[0m\e[1;38;5;15mb\e[0m\e[38;5;253m \e[0m\e[9;38;5;248ms\e[0m\e[38;5;253m \e[0m\e[38;5;215;48;5;234mc\e[0m
)"},
        {"# One\n## Two\n#### Four", 40, R"(\e[1;4;38;5;63mOne\e[0m

\e[1;38;5;129mTwo\e[0m

\e[1;38;5;211mFour\e[0m
)"},
        {"- a\n- b\n  - c", 40, R"(\e[38;5;129m▪\e[0m \e[38;5;253ma\e[0m
\e[38;5;129m▪\e[0m \e[38;5;253mb\e[0m
  \e[38;5;129m▪\e[0m \e[38;5;253mc\e[0m
)"},
        {"- long words here", 8, R"(\e[38;5;129m▪\e[0m \e[38;5;253mlong\e[0m
  \e[38;5;253mwords\e[0m
  \e[38;5;253mhere\e[0m
)"},
        {"3) x", 40, R"(\e[38;5;129m3)\e[0m \e[38;5;253mx\e[0m
)"},
        {"> q\n>\n> r", 40, R"(\e[38;5;248m▌\e[0m \e[38;5;253mq\e[0m
\e[38;5;248m▌\e[0m
\e[38;5;248m▌\e[0m \e[38;5;253mr\e[0m
)"},
        {"```\nab\n\tc\n```", 12, R"(\e[38;5;114;48;5;234m ab         \e[0m
\e[38;5;114;48;5;234m     c      \e[0m
)"},
        {"a\n\n***\n\nb", 6, R"(\e[38;5;253ma\e[0m

\e[38;5;248m──────\e[0m

\e[38;5;253mb\e[0m
)"},
        {"[x](http://h/p)", 40, R"(\e[38;5;253mx (http://h/p)\e[0m
)"},
        {"a&#x1b;[2Jb &amp; &copy;", 40, R"(\e[38;5;253ma[2Jb & ©\e[0m
)"},
        {"a  \nb", 40, R"(\e[38;5;253ma\e[0m
\e[38;5;253mb\e[0m
)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.md);
        // Line breaks inside the raw strings belong to the expected output. show makes escape
        // bytes readable when a case fails.
        EXPECT_EQ(show(format_markdown(skin, c.md, c.width)), show(esc(c.want)));
    }
}

TEST(Markdown, WrapsByDisplayColumns) {
    Skin plain;
    plain.bold = plain.italic = plain.strikeout = Style{};
    struct Case { std::string_view md; size_t width; std::string_view want; };
    // At width 5 two wide characters fill 4 columns and a third would need 6, so lines hold two. A
    // word longer than the line is cut: abcd, efgh, then "ij k" fits exactly. Width 0 must still
    // produce output.
    const Case cases[] = {
        // Wide characters take two columns each.
        {"日本語 テキスト です", 8, "日本語\nテキスト\nです\n"},
        {"日本語テキスト", 5, "日本\n語テ\nキス\nト\n"},
        {"abcdefghij k", 4, "abcd\nefgh\nij k\n"},
        {"é\u0301t\u00e9 ok", 4, "é\u0301t\u00e9\nok\n"},  // a combining mark takes no column
        {"x", 0, "x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.md);
        EXPECT_EQ(format_markdown(plain, c.md, c.width), c.want);
    }
}

TEST(Markdown, TablesAndTextKeepABlankLineApart) {
    Skin plain;
    plain.bold = Style{};
    auto got = render_markdown_to_string(plain, "intro\n| a |\n|---|\n| 1 |\nafter\n", 40);
    EXPECT_EQ(show(got), show(esc("intro\n\n  ┌───┐\n  │ \\e[1ma\\e[0m │\n  ├───┤\n  │ 1 │\n  └───┘\n\nafter\n")));
    // A table inside a list item, found by the parser itself, is drawn the same way.
    auto nested = format_markdown(plain, "- | a |\n  |---|\n  | 1 |", 40);
    // Only the border is looked for, which leaves the indentation inside the list item unpinned.
    EXPECT_NE(nested.find("┌───┐"), std::string::npos) << show(nested);
    EXPECT_EQ(render_markdown_to_string(plain, "\n\n", 40), "\n\n");
}

// Every control byte in rendered output is a line end, a tab, or part of one
// of our own styling sequences (CSI ... m, and the line-clear CSI K).
::testing::AssertionResult only_styling_controls(std::string_view out) {
    for (size_t i = 0; i < out.size(); ++i) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // fail the c >= 0x20 test.
        auto c = static_cast<unsigned char>(out[i]);
        if (c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c != 0x7f)) continue;
        if (c == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
            // Walks over digits and semicolons to the final byte: \e[1;38m is accepted, while
            // \e[2J or a sequence cut off at the end falls through to the failure.
            size_t j = i + 2;
            while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
            if (j < out.size() && (out[j] == 'm' || out[j] == 'K')) {
                // Leaves i on the final byte; the loop's own increment then steps past it.
                i = j;
                continue;
            }
        }
        return ::testing::AssertionFailure() << "byte " << int(c) << " at " << i << " in " << show(out);
    }
    return ::testing::AssertionSuccess();
}

TEST(Markdown, NestedCodeIsRestoredAndNoControlByteSurvives) {
    const Skin skin = brand_skin(false);
    // A lone backtick around a fenced block: the inline span encloses the
    // block's placeholder, which must come back too.
    const std::string nested = "`\n```\n```\n`";
    EXPECT_EQ(enrich_message(nested), nested);
    // Quotes become code outside the span only: 'x' inside stays and 'y' after it changes. status
    // is not at the start of a line, so it is left alone.
    EXPECT_EQ(enrich_message("`a\n```\ncode 'x'\n```\nb` status: 'y'"), "`a\n```\ncode 'x'\n```\nb` status: `y`");
    for (std::string_view md : {std::string_view(nested), std::string_view("``x\n~~~\nin\n~~~\n`` and `\n```py\nz\n```\n`"),
                                std::string_view("evil \x1b]52;c;eA==\x07 \x01 0\x02 `\x02`")}) {
        SCOPED_TRACE(show(md));
        auto out = render_markdown_to_string(skin, sanitize_for_terminal(md), 40);
        EXPECT_TRUE(only_styling_controls(out));
    }
    auto code = render_markdown_to_string(skin, "`a`\n```\nkept text\n```\n`b`", 40);
    EXPECT_NE(code.find("kept text"), std::string::npos) << show(code);
}

TEST(Skins, FallbackAndTruecolorForms) {
    // 38;2;r;g;b is a truecolour foreground and 38;5;n a palette index; 48 in the same sequence
    // sets the background.
    EXPECT_EQ(show(brand_skin(true).paragraph.sgr()), "\\e[38;2;220;220;220m");
    EXPECT_EQ(show(brand_skin(false).paragraph.sgr()), "\\e[38;5;253m");
    EXPECT_EQ(show(brand_skin(true).bold.sgr()), "\\e[1;38;5;15m");  // bright white in both forms
    EXPECT_EQ(show(brand_skin(true).inline_code.sgr()), "\\e[38;2;253;186;116;48;2;30;30;35m");
    EXPECT_EQ(show(dim_skin(false).paragraph.sgr()), "\\e[38;5;248m");
    EXPECT_EQ(show(dim_skin(false).bold.sgr()), "\\e[1;38;5;249m");
    EXPECT_EQ(show(user_skin(true).paragraph.sgr()), "\\e[38;2;0;200;200m");
    EXPECT_EQ(show(user_skin(false).bold.sgr()), "\\e[1;38;5;87m");
    EXPECT_EQ(show(user_skin(false).inline_code.sgr()), "\\e[38;5;215m");
    EXPECT_EQ(show(brand_skin(false).headers[0].sgr()), "\\e[1;4;38;5;63m");
}
