#include "platform/tui/terminal.hpp"

#include <gtest/gtest.h>

#include "support/screen.hpp"

namespace vesk::platform::tui {
namespace {

struct Screen {
    StringBackend* backend;
    Terminal term;

    explicit Screen(Size size, bool truecolor = true)
        : Screen(std::make_unique<StringBackend>(size), truecolor) {}
    Screen(std::unique_ptr<StringBackend> b, bool truecolor)
        : backend(b.get()), term(std::move(b), TerminalOptions{truecolor}) {}

    // The bytes one frame wrote.
    std::string frame(const std::function<void(Frame&)>& draw) {
        backend->out.clear();
        term.draw(draw);
        return backend->out;
    }
};

void text_at(Frame& f, uint16_t x, uint16_t y, std::string_view s, Style st = {}) {
    f.buffer().set_string(x, y, s, st);
}

// A frame's bytes as one synchronized update.
std::string sync(std::string_view body) { return "\x1b[?2026h" + std::string(body) + "\x1b[?2026l"; }

TEST(TerminalFlush, WritesOnlyWhatChanged) {
    Screen s({10, 3});
    auto first = s.frame([](Frame& f) { text_at(f, 0, 0, "hello"); });
    EXPECT_EQ(first, sync("\x1b[?25l\x1b[2J\x1b[1;1Hhello"));  // a new size starts from a blank screen
    EXPECT_EQ(s.term.last_frame().text(), "hello     \n          \n          ");

    auto same = s.frame([](Frame& f) { text_at(f, 0, 0, "hello"); });
    EXPECT_EQ(same, "");  // an unchanged frame writes nothing

    auto one = s.frame([](Frame& f) { text_at(f, 0, 0, "hellO"); });
    EXPECT_EQ(one, sync("\x1b[1;5HO"));

    auto two = s.frame([](Frame& f) {
        text_at(f, 0, 0, "hellO");
        text_at(f, 3, 2, "ab");
    });
    EXPECT_EQ(two, sync("\x1b[3;4Hab"));  // neighbours go out without a second move
}

TEST(TerminalFlush, StylesAndWideClusters) {
    Screen s({6, 1});
    s.frame([](Frame&) {});
    EXPECT_EQ(s.frame([](Frame& f) { text_at(f, 1, 0, "ab", fg(colors::Red).bold()); }),
              sync("\x1b[1;2H\x1b[0;1;31mab\x1b[0m"));
    EXPECT_EQ(s.frame([](Frame& f) { text_at(f, 1, 0, "日c"); }), sync("\x1b[1;2H日c"));
    EXPECT_EQ(s.frame([](Frame& f) { text_at(f, 1, 0, "xyc"); }), sync("\x1b[1;2Hxy"));
}

TEST(TerminalFlush, ClustersOfUncertainWidthLeaveNoGhost) {
    // The screen model reads code points, as tmux 3.3 does: "⚠️" and "❤️"
    // one cell wide, a flag two. Terminals that draw them two wide see the
    // cells the frame counts. Either way no old glyph stays beside the
    // cluster and the rest of the row keeps its columns.
    struct Case {
        std::string_view cluster, shown;
    };
    const Case cases[] = {{"⚠️", "⚠️ cdefgh"}, {"❤️", "❤️ cdefgh"}, {"🇩🇪", "🇩🇪cdefgh"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cluster);
        Screen s({8, 1});
        test::Screen model(8, 1);
        model.feed(s.frame([](Frame& f) { text_at(f, 0, 0, "abcdefgh"); }));
        auto bytes = s.frame([&](Frame& f) { text_at(f, 0, 0, std::string(c.cluster) + "cdefgh"); });
        // The cells it covers are blanked first; the next cell is placed, not assumed.
        EXPECT_EQ(bytes, sync("\x1b[1;1H  \x1b[1;1H" + std::string(c.cluster) + "\x1b[1;3Hcdefgh"));
        model.feed(bytes);
        EXPECT_EQ(model.row(0), c.shown);
        // A change further on rewrites the row from its start: a terminal
        // that drew the cluster wider may have covered the cells after it.
        bytes = s.frame([&](Frame& f) { text_at(f, 0, 0, std::string(c.cluster) + "cdefgX"); });
        EXPECT_EQ(bytes, sync("\x1b[1;1H  \x1b[1;1H" + std::string(c.cluster) + "\x1b[1;3HcdefgX"));
        model.feed(bytes);
        EXPECT_EQ(model.row(0), std::string(c.shown).replace(std::string(c.shown).size() - 1, 1, "X"));
    }
}

TEST(TerminalFlush, AJoinerAtTheEndOfAClusterIsNotSent) {
    // A dangling joiner (a name stored half-deleted) is held by terminals and
    // joined to the next character sent, wherever it goes: here the "é" and
    // the line that replace a pop-up's borders would join the blank before
    // them and leave the old borders standing.
    Screen s({8, 1});
    test::Screen model(8, 1);
    model.feed(s.frame([](Frame& f) { text_at(f, 0, 0, "ab│de│gh"); }));
    const auto bytes = s.frame([](Frame& f) { text_at(f, 0, 0, "x👩\u200D é─z"); });
    EXPECT_EQ(bytes.find("\u200D"), std::string::npos);
    model.feed(bytes);
    EXPECT_EQ(model.row(0), "x👩 é─z");
    // Joined emoji still go out whole.
    model.feed(s.frame([](Frame& f) { text_at(f, 0, 0, "x👩\u200D💻é─z"); }));
    EXPECT_EQ(model.row(0), "x👩\u200D💻é─z");
}

TEST(TerminalFlush, TrueColourFallsBackTo256) {
    struct Case { Style style; bool truecolor; std::string_view sgr; };
    const Case cases[] = {
        {fg(Color::rgb(0x3B82F6)), true, "\x1b[0;38;2;59;130;246m"},
        {fg(Color::rgb(0x3B82F6)), false, "\x1b[0;38;5;69m"},
        {fg(Color::rgb(0x808080)), false, "\x1b[0;38;5;244m"},  // the gray ramp beats the cube
        {Style{}.back(colors::DarkGray).reversed(), true, "\x1b[0;7;100m"},
        {fg(Color::indexed(200)).italic().dim(), false, "\x1b[0;2;3;38;5;200m"},
        {Style{}, true, "\x1b[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(sgr(c.style, c.truecolor), c.sgr);
}

TEST(TerminalFlush, CursorIsShownWhereTheFrameSetsIt) {
    Screen s({10, 3});
    auto hidden = s.frame([](Frame& f) { text_at(f, 0, 0, "x"); });
    EXPECT_NE(hidden.find("\x1b[?25l"), std::string::npos);
    auto shown = s.frame([](Frame& f) {
        text_at(f, 0, 0, "x");
        f.set_cursor(4, 1);
    });
    EXPECT_EQ(shown, sync("\x1b[2;5H\x1b[?25h"));
    EXPECT_EQ(s.frame([](Frame& f) {
        text_at(f, 0, 0, "x");
        f.set_cursor(4, 1);
    }), "");  // same place: nothing to do
    EXPECT_EQ(s.frame([](Frame& f) {
        text_at(f, 0, 0, "y");
        f.set_cursor(4, 1);
    }), sync("\x1b[?25l\x1b[1;1Hy\x1b[2;5H\x1b[?25h"));  // hidden while drawing, then put back
}

TEST(TerminalFlush, ResizeAndClearRepaintEverything) {
    auto backend = std::make_unique<StringBackend>(Size{4, 1});
    auto* b = backend.get();
    Terminal term(std::move(backend));
    auto draw = [](Frame& f) { f.buffer().set_string(0, 0, "ab", {}); };
    term.draw(draw);
    b->resize({5, 2});
    b->out.clear();
    term.draw(draw);
    EXPECT_EQ(b->out, sync("\x1b[2J\x1b[1;1Hab"));
    EXPECT_EQ(term.size(), (Size{5, 2}));
    term.clear();
    b->out.clear();
    term.draw(draw);
    EXPECT_EQ(b->out, sync("\x1b[1;1Hab"));
}

TEST(TerminalFlush, DroppingTheTerminalShowsAHiddenCursor) {
    // Writes into a string that outlives the terminal.
    struct Outside : Backend {
        std::string& out;
        explicit Outside(std::string& o) : out(o) {}
        Size size() override { return {4, 1}; }
        void write(std::string_view bytes) override { out += bytes; }
        void set_cursor_visible(bool visible) override { out += visible ? "show" : "hide"; }
    };
    std::string out;
    {
        Terminal term(std::make_unique<Outside>(out));
        term.draw([](Frame&) {});
        EXPECT_EQ(out, sync("hide\x1b[2J"));
    }
    EXPECT_EQ(out, sync("hide\x1b[2J") + "show");
}

}  // namespace
}  // namespace vesk::platform::tui
