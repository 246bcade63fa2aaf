#include "text.hpp"

#include <gtest/gtest.h>

#include "support/ansi.hpp"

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
        // Measured by grapheme cluster, as the screen draws them.
        {"\u26a0\ufe0f!", 3, 3},                 // a selector makes the sign an emoji, two wide
        {"\U0001F1E9\U0001F1EA", 2, 2},          // a flag is one cluster of two indicators
        {"\U0001F469\u200d\U0001F4BB", 2, 2},    // joined emoji
        {"\x1b[1m\u2764\ufe0f\x1b[0m", 8, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::display_width(c.s), c.display) << c.s;
        EXPECT_EQ(text::visible_width(c.s), c.visible) << c.s;
    }
}

TEST(Text, ClustersWhoseWidthTerminalsDisagreeOn) {
    struct Case { std::string_view g; int width; bool uncertain; };
    const Case cases[] = {
        {"a", 1, false},
        {"\u65e5", 2, false},
        {"e\u0301", 1, false},                    // a combining mark is drawn in its base's cell
        {"\u26a0\ufe0f", 2, true},                // narrow base, emoji selector
        {"\u2714\ufe0f", 2, true},
        {"\U0001F1E9\U0001F1EA", 2, true},        // a flag
        {"\U0001F1E9", 1, true},                  // a lone indicator
        {"\U0001F469\u200d\U0001F4BB", 2, true},  // drawn as two emoji where joining is unknown
        {"\U0001F44D\U0001F3FD", 2, true},        // a skin tone
        {"1\ufe0f\u20e3", 2, true},               // a keycap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.g);
        EXPECT_EQ(text::next_grapheme(c.g, 0), c.g.size());  // one cluster
        EXPECT_EQ(text::grapheme_width(c.g), c.width);
        EXPECT_EQ(text::grapheme_width_uncertain(c.g), c.uncertain);
    }
    EXPECT_EQ(text::prefix_width("ab\U0001F1E9\U0001F1EAc", 3), "ab");  // a cluster is never split
}

TEST(Text, ClusterStepsNeverSplitACharacter) {
    // Each text as its clusters; stepping forward and back from every
    // boundary lands on the neighbouring boundary.
    struct Case { const char* why; std::vector<std::string_view> clusters; };
    const Case cases[] = {
        {"combining mark", {"c", "e\u0301", "X"}},
        {"flags side by side", {"A", "\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7", "B"}},
        {"emoji selector", {"\u26a0\ufe0f", "a"}},
        {"joined emoji", {"\U0001F469\u200d\U0001F4BB", "z"}},
        {"wide characters", {"\u65e5", "\u672c"}},
        {"CR LF is one", {"a", "\r\n", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string s;
        std::vector<size_t> bounds{0};
        for (auto g : c.clusters) bounds.push_back((s += g).size());
        for (size_t k = 0; k + 1 < bounds.size(); ++k) {
            EXPECT_EQ(text::next_grapheme(s, bounds[k]), bounds[k + 1]);
            EXPECT_EQ(text::prev_grapheme(s, bounds[k + 1]), bounds[k]);
        }
        EXPECT_EQ(text::prev_grapheme(s, 0), 0u);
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

TEST(Text, LossyDecodingReplacesMaximalSubparts) {
    struct Case { std::string_view in, out; };
    const Case cases[] = {
        {"plain \u00e9", "plain \u00e9"},
        {"a\xff" "b", "a\ufffd" "b"},
        {"\xf0\x9f\x98" "x", "\ufffd" "x"},        // truncated 4-byte sequence: one mark
        {"\xe0\x80\x80", "\ufffd\ufffd\ufffd"},    // overlong: the lead fits nothing
        {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},    // surrogate
        {"\xc3", "\ufffd"},                       // cut at the very end
    };
    for (const auto& c : cases) EXPECT_EQ(text::to_utf8_lossy(c.in), c.out) << c.in;

    // Pieces that split a character give the same text as one piece.
    std::string out;
    text::Utf8LossyDecoder d;
    d.feed("a\xe2\x86", out);
    d.feed("\x92" "b\xf0", out);
    d.finish(out);
    EXPECT_EQ(out, "a\u2192" "b\ufffd");

    // A bad byte anywhere in a long ASCII run, which is skipped in words.
    for (size_t at = 0; at < 20; ++at) {
        std::string in(20, 'a');
        in[at] = '\xff';
        EXPECT_EQ(text::to_utf8_lossy(in), std::string(at, 'a') + "\ufffd" + std::string(19 - at, 'a')) << at;
        in[at] = '\xc3';  // a two-byte character cut by the ASCII after it
        EXPECT_EQ(text::to_utf8_lossy(in), std::string(at, 'a') + "\ufffd" + std::string(19 - at, 'a')) << at;
    }
}

TEST(Text, Utf8CheckerAcrossPieces) {
    text::Utf8Checker ok;
    EXPECT_TRUE(ok.feed("a\xe2\x86"));
    EXPECT_FALSE(ok.finish());  // incomplete so far
    EXPECT_TRUE(ok.feed("\x92"));
    EXPECT_TRUE(ok.finish());

    text::Utf8Checker bad;
    EXPECT_FALSE(bad.feed("\xe2\x41"));
    EXPECT_FALSE(bad.feed("a"));
    EXPECT_FALSE(bad.finish());
}

TEST(Text, SanitizeReplacesTypographyAndDropsControls) {
    struct Case { std::string_view in, want; };
    std::string dashes, hyphens;
    for (int i = 0; i < 40; ++i) dashes += "\u2014", hyphens += "--";
    const Case cases[] = {
        {dashes, hyphens},
        {"a\u2013b \u2018q\u2019 \u201cd\u201d \u2022 \u00b7 \u2026 x\u00a0y \u2032\u2033", "a-b 'q' \"d\" * * ... x y '\""},
        {"plain text, unchanged", "plain text, unchanged"},
        // Nothing remote may reach the terminal as a control sequence.
        {"a\x1b]52;c;aGk=\x07" "b", "a]52;c;aGk=b"},
        {"x\x1b[2Jy\rz\x7f", "x[2Jyz"},
        {"c1\u009b31m", "c131m"},
        {"tab\tand\nline", "tab\tand\nline"},
        {"bad \xff byte", "bad \uFFFD byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vesk::test::show(c.in));
        EXPECT_EQ(text::sanitize_for_terminal(c.in), c.want);
    }
    EXPECT_EQ(text::replace_typography("\x1b[1m\u2014\x1b[0m"), "\x1b[1m--\x1b[0m");
}

TEST(Text, StripControlsKeepsTypographyAndOneLineBlanksBreaks) {
    EXPECT_EQ(text::strip_controls("a\u2014\x1b]0;t\x07\u0085b\n"), "a\u2014]0;tb\n");
    EXPECT_EQ(text::strip_controls_one_line("a\nb\tc\r\n"), "a b c ");
    // A forged row in a name stays on the name's line.
    EXPECT_EQ(text::strip_controls_one_line("file_read\n  \u2714 Permission"), "file_read   \u2714 Permission");
}

TEST(Text, UrlPasswordsAreMaskedAsTheyWereMeant) {
    struct Case { std::string_view in, want; };
    const Case cases[] = {
        {"https://u:p@h/x", "https://u:****@h/x"},
        {"https://u:p@ss@h/x", "https://u:****@h/x"},  // the last "@" before the path
        {"https://admin:p/wS@db.example/api", "https://admin:****@db.example/api"},
        {"https://admin:p/wS@@db.example/api", "https://admin:****@db.example/api"},
        {"https://user:pa#S?x@db.example", "https://user:****@db.example"},
        {"https://user:S X@db.example", "https://user:****@db.example"},
        {"'https://u:a b@h' then c@d", "'https://u:****@h' then c@d"},  // a quoted URL ends at its quote
        {"a https://u:1@h and b http://v:2@k", "a https://u:****@h and b http://v:****@k"},
        // No password: a port, a login without one, an "@" in the path.
        {"http://host:8080/x@y", "http://host:8080/x@y"},
        {"http://localhost:3000, mail me@x.org", "http://localhost:3000, mail me@x.org"},
        {"ftp://me@host", "ftp://me@host"},
        {"http://host/p@q:r", "http://host/p@q:r"},
        {"https://u:p\nq@h", "https://u:p\nq@h"},  // never across lines
        {"https://a:b https://c@d", "https://a:b https://c@d"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::mask_url_password(c.in), c.want) << c.in;
}

TEST(Text, StripControlsRemovesBidiControls) {
    // Embeddings, overrides and isolates reorder what the terminal shows:
    // "exe.\u202Etxt" would read as "exe.txt" backwards.
    for (std::string_view bidi : {"a\u202Ab", "a\u202Bb", "a\u202Cb", "a\u202Db", "a\u202Eb", "a\u2066b",
                                  "a\u2067b", "a\u2068b", "a\u2069b"}) {
        SCOPED_TRACE(vesk::test::show(bidi));
        EXPECT_EQ(text::strip_controls(bidi), "ab");
        EXPECT_EQ(text::strip_controls_one_line(bidi), "ab");
        EXPECT_EQ(text::sanitize_for_terminal(bidi), "ab");
    }
    // Their neighbours are ordinary characters.
    for (std::string_view kept : {"a\u2029b", "a\u202Fb", "a\u2065b", "a\u206Ab", "a\u200Eb"})
        EXPECT_EQ(text::strip_controls(kept), kept) << vesk::test::show(kept);
    // A preview marks where something was removed; line feeds and tabs stay.
    EXPECT_EQ(text::strip_controls("a\x1b[2J\u202Eb\t\n\u0085", text::Removed::Marked), "a?[2J?b\t\n?");
}
