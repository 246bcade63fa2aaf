// Frames of the full-screen view at the widths people use (40 and 80
// columns): every cluster measured once, wrapping at spaces, the input box
// scrolling, pop-ups that stop at both ends, hints and boxes that fit.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/tui/drawn.hpp"
#include "cli/tui/event.hpp"
#include "cli/tui/mod.hpp"
#include "support/screen.hpp"
#include "text.hpp"

namespace vesk::cli::tui {
namespace {

namespace tk = platform::tui;
using platform::term::KeyCode;

constexpr uint16_t WIDTHS[] = {40, 80};

std::vector<std::string> rows_of(const App& app, uint16_t w, uint16_t h) {
    const auto drawn = test_support::draw_app(app, w, h);
    std::vector<std::string> out;
    for (auto l : text::lines_of(drawn.text)) out.emplace_back(l);
    return out;
}

size_t index_of(const std::vector<std::string>& rows, std::string_view start) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].starts_with(start)) return i;
    return rows.size();
}

bool shows(const std::vector<std::string>& rows, std::string_view text) {
    for (const auto& r : rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

// A key as the loop handles it: the key, then the frame settles and draws.
void press(App& app, KeyCode code, uint16_t w, uint16_t h, int times = 1) {
    for (int i = 0; i < times; ++i) {
        event::handle_key(app, platform::term::key(code));
        ui::settle(app, tk::Rect{0, 0, w, h});
    }
}

struct Cluster {
    std::string_view text;
    int width;
};
// Emoji that a selector makes wide, a flag, joined emoji, a wide CJK
// character and a letter with a combining mark.
constexpr Cluster CLUSTERS[] = {{"⚠️", 2}, {"❤️", 2}, {"✔️", 2}, {"🇩🇪", 2}, {"👩‍💻", 2}, {"日", 2}, {"e\u0301", 1}};

TEST(Frames, ClustersKeepTheirWidthAtTheLineEdge) {
    for (auto w : WIDTHS)
        for (const auto& c : CLUSTERS)
            for (Role role : {Role::User, Role::Assistant}) {
                SCOPED_TRACE(fmt::format("{} at {} columns, role {}", c.text, w, static_cast<int>(role)));
                // The cluster falls on the last column: a wide one moves to the
                // next row whole, a narrow one stays.
                App a("helper");
                a.push_message(role, std::string(w - 1, 'x') + std::string(c.text) + "yz");
                auto rows = rows_of(a, w, 15);
                auto at = index_of(rows, role == Role::User ? "you:" : "helper:");
                ASSERT_LT(at + 2, rows.size());
                const std::string narrow = c.width == 1 ? std::string(c.text) : "";
                EXPECT_EQ(rows[at + 1], std::string(w - 1, 'x') + narrow);
                EXPECT_EQ(rows[at + 2], (c.width == 2 ? std::string(c.text) : "") + "yz");
            }
}

TEST(Frames, TheInputBoxDrawsWhatItMeasures) {
    for (auto w : WIDTHS)
        for (const auto& c : CLUSTERS) {
            SCOPED_TRACE(fmt::format("{} at {} columns", c.text, w));
            // The first row is full to the border; the rest goes on the next.
            App a("helper");
            const std::string first = std::string(c.text) + std::string(w - 2 - c.width, '1');
            a.input = first + "XYZ";
            a.cursor = a.input.size();
            auto d = test_support::draw_app(a, w, 15);
            std::vector<std::string> rows;
            for (auto l : text::lines_of(d.text)) rows.emplace_back(l);
            auto top = index_of(rows, "┌ message ");
            ASSERT_LT(top + 3, rows.size());
            EXPECT_EQ(rows[top + 1], "│" + first + "│");
            EXPECT_EQ(rows[top + 2], "│XYZ" + std::string(w - 5, ' ') + "│");
            EXPECT_EQ(text::display_width(rows[top]), w);  // no border cell pushed out
            ASSERT_TRUE(d.cursor);
            EXPECT_EQ(*d.cursor, (tk::Position{4, static_cast<uint16_t>(top + 2)}));
        }
}

TEST(Frames, ParagraphsWrapAtSpaces) {
    std::string words;
    for (int i = 1; i <= 61; ++i) words += fmt::format("{}word{}", i > 1 ? " " : "", i);
    for (auto w : WIDTHS) {
        SCOPED_TRACE(w);
        App a("helper");
        a.push_message(Role::Assistant, words);
        a.push_message(Role::User, std::string(w + 5, 'a'));  // longer than the line: cut
        auto rows = rows_of(a, w, 40);
        auto at = index_of(rows, "helper:");
        std::string joined;
        for (size_t i = at + 1; i < rows.size() && !rows[i].empty(); ++i) {
            // Every row ends at a word's end: the next row starts the next word.
            EXPECT_TRUE(rows[i].starts_with("word")) << rows[i];
            EXPECT_FALSE(rows[i].ends_with(" ")) << rows[i];
            joined += (joined.empty() ? "" : " ") + rows[i];
        }
        EXPECT_EQ(joined, words);
        auto you = index_of(rows, "you:");
        ASSERT_LT(you + 2, rows.size());
        EXPECT_EQ(rows[you + 1], std::string(w, 'a'));
        EXPECT_EQ(rows[you + 2], "aaaaa");
    }
}

// A list item too long for a row goes on under its text, not its mark.
TEST(Frames, AWrappedListItemKeepsItsIndent) {
    std::string words;
    for (int i = 1; i <= 20; ++i) words += fmt::format(" word{}", i);
    for (auto w : WIDTHS) {
        SCOPED_TRACE(w);
        App a("helper");
        a.push_message(Role::Assistant, "- first" + words + "\n  - nested" + words + "\n\n1. numbered" + words);
        auto rows = rows_of(a, w, 40);
        auto item = [&](std::string_view mark, std::string_view indent) {
            auto at = index_of(rows, mark);
            ASSERT_LT(at + 1, rows.size());
            for (size_t i = at + 1; i < rows.size() && rows[i].starts_with(" ") && !rows[i].starts_with("  •"); ++i) {
                EXPECT_TRUE(rows[i].starts_with(std::string(indent) + "word")) << rows[i];
                EXPECT_FALSE(rows[i].starts_with(std::string(indent) + " ")) << rows[i];
            }
            EXPECT_TRUE(rows[at + 1].starts_with(indent)) << rows[at + 1];
        };
        item("• first", "  ");
        item("  • nested", "    ");
        item("1. numbered", "   ");
    }
}

// The input box wraps at spaces as the answers do, and its cursor stands
// where the next character goes.
TEST(Frames, TheInputBoxWrapsAtSpaces) {
    struct Case {
        std::string_view text;
        size_t cursor;
        uint16_t width;
        std::vector<std::string> rows;
        ui::CellPos at;
        const char* why;
    };
    const Case cases[] = {
        {"hello world", 11, 8, {"hello ", "world"}, {1, 5}, "a word that does not fit moves down whole"},
        {"hello world", 6, 8, {"hello ", "world"}, {1, 0}, "before the moved word: the start of its row"},
        {"hello world", 5, 8, {"hello ", "world"}, {0, 5}, "before the space: on the first row"},
        {"abcdefghij", 10, 4, {"abcd", "efgh", "ij"}, {2, 2}, "a word wider than the row is cut"},
        {"abcd", 4, 4, {"abcd", ""}, {1, 0}, "after a full row: the start of the next"},
        {"ab\ncd ef", 8, 4, {"ab", "cd ", "ef"}, {2, 2}, "a line feed starts a row"},
        {"日本 語x", 11, 5, {"日本 ", "語x"}, {1, 3}, "wide characters count two cells"},
        {"", 0, 10, {""}, {0, 0}, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto l = ui::lay_out_input(c.text, c.cursor, c.width);
        EXPECT_EQ(l.rows, c.rows);
        EXPECT_EQ(l.cursor, c.at);
    }
    std::string words;
    for (int i = 1; i <= 20; ++i) words += fmt::format("{}word{}", i > 1 ? " " : "", i);
    for (auto w : WIDTHS) {
        SCOPED_TRACE(w);
        App a("helper");
        a.input = words;
        a.cursor = a.input.size();
        auto d = test_support::draw_app(a, w, 24);
        std::vector<std::string> rows;
        for (auto l : text::lines_of(d.text)) rows.emplace_back(l);
        const auto top = index_of(rows, "┌ message");
        std::string joined;
        size_t last = top;
        for (size_t i = top + 1; i < rows.size() && rows[i].starts_with("│"); ++i) {
            auto inner = std::string(text::trim(rows[i].substr(std::string_view("│").size(), rows[i].size() - 2 * std::string_view("│").size())));
            EXPECT_TRUE(inner.starts_with("word")) << rows[i];
            joined += (joined.empty() ? "" : " ") + inner;
            last = i;
        }
        EXPECT_EQ(joined, words);
        ASSERT_TRUE(d.cursor);
        EXPECT_EQ(d.cursor->y, last);  // after the last word
        EXPECT_EQ(d.cursor->x, 1 + text::display_width(text::trim(rows[last].substr(3, rows[last].size() - 6))));
    }
}

TEST(Frames, TheInputBoxScrollsToKeepTheCursorInView) {
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{40, 15}, {80, 24}}) {
        SCOPED_TRACE(w);
        App a("helper");
        for (int i = 1; i <= 8; ++i) a.input += fmt::format("{}line{}", i > 1 ? "\n" : "", i);
        a.cursor = a.input.size();
        auto d = test_support::draw_app(a, w, h);
        std::vector<std::string> rows;
        for (auto l : text::lines_of(d.text)) rows.emplace_back(l);
        auto top = index_of(rows, "┌ message · ↑3 more ");  // five rows shown, three above
        ASSERT_LT(top + 6, rows.size()) << d.text;
        EXPECT_TRUE(rows[top + 1].starts_with("│line4"));
        EXPECT_TRUE(rows[top + 5].starts_with("│line8"));
        EXPECT_TRUE(rows[top + 6].starts_with("└──"));
        ASSERT_TRUE(d.cursor);
        EXPECT_EQ(*d.cursor, (tk::Position{6, static_cast<uint16_t>(top + 5)}));

        a.cursor = 0;  // back at the start: the first rows, and a mark for those below
        rows = rows_of(a, w, h);
        top = index_of(rows, "┌ message ─");
        ASSERT_LT(top + 6, rows.size());
        EXPECT_TRUE(rows[top + 1].starts_with("│line1"));
        EXPECT_TRUE(rows[top + 6].starts_with("└ ↓3 more ─"));
    }
}

TEST(Frames, PopUpsScrollTowardTheirEndAndStopAtBothEnds) {
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{40, 15}, {80, 24}}) {
        SCOPED_TRACE(w);
        App a("helper");
        a.open_help();
        press(a, KeyCode::Down, w, h);
        EXPECT_EQ(a.overlay->scroll, 1);
        press(a, KeyCode::PageDown, w, h, 60);
        const auto end = a.overlay->scroll;
        EXPECT_TRUE(shows(rows_of(a, w, h), "comes back when you"));
        press(a, KeyCode::Up, w, h);
        EXPECT_EQ(a.overlay->scroll, end - 1);  // one step back from the end, not a hundred
        press(a, KeyCode::PageUp, w, h, 60);
        EXPECT_EQ(a.overlay->scroll, 0);
        EXPECT_TRUE(shows(rows_of(a, w, h), "│Chat"));

        App t("helper");
        t.begin_turn();
        PendingConfirm pc;
        pc.tool = "file_write";
        for (int i = 0; i < 40; ++i) pc.preview += fmt::format("line {}\n", i);
        pc.preview += "the end";
        app::apply(t, UiEvent::ConfirmTool{std::move(pc)});
        press(t, KeyCode::PageDown, w, h, 30);
        EXPECT_TRUE(shows(rows_of(t, w, h), "│the end"));
        const auto last = t.pending_confirm->scroll;
        press(t, KeyCode::Up, w, h);
        EXPECT_EQ(t.pending_confirm->scroll, last - 1);
        press(t, KeyCode::PageUp, w, h, 30);
        EXPECT_TRUE(shows(rows_of(t, w, h), "│line 0"));
    }
}

// PgUp stops at the first row of the conversation, so the first PgDn after
// any number of them moves back down at once.
TEST(Frames, PageUpStopsAtTheFirstRow) {
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += fmt::format("{}line {}", i ? "\n" : "", i);
    for (auto w : WIDTHS) {
        SCOPED_TRACE(w);
        App a("helper");
        a.push_user(lines);
        press(a, KeyCode::PageUp, w, 24, 40);
        auto rows = rows_of(a, w, 24);
        EXPECT_EQ(rows[1], "you:");
        EXPECT_EQ(rows[2], "line 0");
        press(a, KeyCode::PageDown, w, 24);
        rows = rows_of(a, w, 24);
        EXPECT_EQ(rows[1], "line 9");
        press(a, KeyCode::PageDown, w, 24, 40);
        EXPECT_EQ(a.scroll, 0);
        EXPECT_EQ(rows_of(a, w, 24)[18], "line 299");  // then the blank after the message
    }
}

TEST(Frames, TheHintRowDropsWholeHints) {
    App a("helper");
    EXPECT_EQ(rows_of(a, 80, 24).back(), " /help menu · Enter send · ⇧/⌥+Enter newline · Tab complete · Ctrl-C quit");
    EXPECT_EQ(rows_of(a, 40, 15).back(), " /help menu · Enter send · Ctrl-C quit");
    EXPECT_EQ(rows_of(a, 12, 15).back(), " Enter send");
    for (auto w : WIDTHS)
        for (auto mode : {Mode::Normal, Mode::Streaming, Mode::ToolConfirm, Mode::Selection, Mode::Overlay, Mode::Perms,
                          Mode::PendingAction, Mode::Deploy, Mode::Collections, Mode::Config, Mode::AgentWizard,
                          Mode::Form}) {
            SCOPED_TRACE(fmt::format("mode {} at {}", static_cast<int>(mode), w));
            a.mode = mode;  // no pop-up state: only the rows are drawn
            auto row = rows_of(a, w, 15).back();
            EXPECT_LE(text::display_width(row), w);
            std::string_view rest = text::trim(row);
            ASSERT_FALSE(rest.empty());
            size_t shown = 0;
            for (;;) {
                auto dot = rest.find(" · ");
                auto piece = rest.substr(0, dot);
                bool known = false;
                for (const auto& hint : ui::hints(mode)) known = known || hint.text == piece;
                EXPECT_TRUE(known) << "cut hint: " << piece;
                ++shown;
                if (dot == std::string_view::npos) break;
                rest = rest.substr(dot + std::string_view(" · ").size());
            }
            EXPECT_GE(shown, 1u);
        }
}

TEST(Frames, TheConfirmationGivesItsArgumentsRoom) {
    struct Case {
        uint16_t w, h;
        int lines;
    };
    const Case cases[] = {{60, 16, 40}, {40, 15, 40}, {80, 24, 40}, {60, 16, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}, {} lines", c.w, c.h, c.lines));
        App a("helper");
        a.begin_turn();
        PendingConfirm pc;
        pc.tool = "file_write";
        pc.summary = "notes.txt";
        for (int i = 0; i < c.lines; ++i) pc.preview += fmt::format("{}line {}", i ? "\n" : "", i);
        app::apply(a, UiEvent::ConfirmTool{std::move(pc)});
        auto rows = rows_of(a, c.w, c.h);
        int args = 0;
        for (const auto& r : rows) args += r.find("│line ") != std::string::npos;
        EXPECT_GE(args, std::min(c.lines, 3));
        // The scroll hint only where there is more than shows.
        EXPECT_EQ(shows(rows, "PgUp/PgDn scroll"), args < c.lines);
        EXPECT_TRUE(shows(rows, "Tool: file_write"));
        EXPECT_TRUE(shows(rows, "[o]/Enter allow once"));
    }
}

// A confirmation the screen cannot show (the tool, the start of its
// arguments, the options) says to enlarge the terminal and takes only a
// denial; once there is room again it asks as usual.
TEST(Frames, AConfirmationTooSmallToReadTakesOnlyADenial) {
    struct Case {
        uint16_t w, h;
        bool cramped;
    };
    const Case cases[] = {{30, 8, true}, {40, 9, true}, {80, 6, true}, {40, 15, false}, {80, 24, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
        auto [tx, rx] = platform::oneshot<ConfirmReply>();
        App a("helper");
        a.begin_turn();
        PendingConfirm pc;
        pc.tool = "file_write";
        pc.summary = "demo-note.txt";
        pc.preview = "path: demo-note.txt\ncontent: written by the demo";
        pc.reply = std::move(tx);
        app::apply(a, UiEvent::ConfirmTool{std::move(pc)});
        ui::settle(a, tk::Rect{0, 0, c.w, c.h});
        auto rows = rows_of(a, c.w, c.h);
        EXPECT_EQ(shows(rows, "enlarge"), c.cramped) << test_support::draw_app(a, c.w, c.h).text;
        EXPECT_EQ(shows(rows, "allow once"), !c.cramped);
        if (!c.cramped) {
            EXPECT_TRUE(shows(rows, "Tool: file_write"));
            EXPECT_TRUE(shows(rows, "path: demo-note.txt"));
            continue;
        }
        EXPECT_TRUE(shows(rows, "deny"));
        for (auto code : {KeyCode::Enter, KeyCode::PageDown}) event::handle_key(a, platform::term::key(code));
        for (char ch : {'o', 'a', 'm', 'x'}) event::handle_key(a, platform::term::char_key(static_cast<char32_t>(ch)));
        ASSERT_TRUE(a.pending_confirm);  // still asking
        EXPECT_FALSE(a.pending_confirm->typing_note);
        ui::settle(a, tk::Rect{0, 0, 80, 24});  // enlarged
        EXPECT_TRUE(shows(rows_of(a, 80, 24), "[o]/Enter allow once"));
        ui::settle(a, tk::Rect{0, 0, c.w, c.h});
        event::handle_key(a, platform::term::char_key('d'));
        EXPECT_FALSE(a.pending_confirm);
        auto reply = rx.recv(std::stop_token{}, std::chrono::milliseconds(0));
        ASSERT_TRUE(reply.value);
        EXPECT_EQ(reply.value->decision, ToolDecision::Deny);
    }
}

TEST(Frames, TheToolsBoxShowsTheNewestCallsAndEveryRunningOne) {
    for (auto w : WIDTHS) {
        SCOPED_TRACE(w);
        App a("helper");
        a.begin_turn();
        for (int i = 0; i < 12; ++i) a.tools.push_back({fmt::format("tool{}", i), "", ToolStatus::Ok});
        a.tools.back().status = ToolStatus::Running;
        auto rows = rows_of(a, w, 15);
        auto top = index_of(rows, " tools · +5 earlier ");
        ASSERT_LT(top + 7, rows.size());
        EXPECT_EQ(rows[top + 1], " ✓ tool5");
        EXPECT_EQ(rows[top + 7], " ⋯ tool11");

        a.tools[2].status = ToolStatus::Running;  // an older call still running stays in view
        rows = rows_of(a, w, 15);
        top = index_of(rows, " tools · +5 earlier ");
        ASSERT_LT(top + 7, rows.size());
        EXPECT_EQ(rows[top + 1], " ⋯ tool2");
        EXPECT_EQ(rows[top + 2], " ✓ tool6");
        EXPECT_EQ(rows[top + 7], " ⋯ tool11");
    }
}

TEST(Frames, ATabInTheInputBoxReachesTheNextTabStop) {
    // The inner row of the box at 40 columns is 38 wide.
    struct Case {
        std::string_view name;
        std::string input;
        size_t cursor;  // npos: at the end
        std::vector<std::string> rows;  // inside the borders, trailing blanks cut
        tk::Position at;  // the cursor on screen
    };
    const std::string x35(35, 'x'), x38(38, 'x');
    const Case cases[] = {
        {"blanks to column 8", "third\tline", std::string::npos, {"third   line"}, {13, 0}},
        {"the cursor after the tab stands on the stop", "third\tline", 6, {"third   line"}, {9, 0}},
        {"a tab at a stop is a whole stop", "12345678\tz", std::string::npos, {"12345678        z"}, {18, 0}},
        {"a tab near the row's end fills it", x35 + "\ty", std::string::npos, {x35, "y"}, {2, 1}},
        // Like a blank, a tab stays at the end of the row it follows.
        {"a tab after a full row stays on it", x38 + "\tz", std::string::npos, {x38, "z"}, {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App a("helper");
        a.input = c.input;
        a.cursor = std::min(c.cursor, a.input.size());
        const auto d = test_support::draw_app(a, 40, 15);
        std::vector<std::string> rows;
        for (auto l : text::lines_of(d.text)) rows.emplace_back(l);
        const auto top = index_of(rows, "┌ message ");
        ASSERT_LT(top + c.rows.size(), rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            auto inner = rows[top + 1 + i].substr(std::string_view("│").size());
            inner = inner.substr(0, inner.rfind("│"));
            EXPECT_EQ(inner.substr(0, inner.find_last_not_of(' ') + 1), c.rows[i]);
        }
        ASSERT_TRUE(d.cursor);
        EXPECT_EQ(*d.cursor, (tk::Position{c.at.x, static_cast<uint16_t>(top + 1 + c.at.y)}));
    }
}

TEST(Frames, TabsInTheConversationReachTheNextTabStop) {
    struct Case {
        std::string_view name;
        Role role;
        std::string text;
        std::string row;  // the first row under the label
    };
    const Case cases[] = {
        {"a pasted table under you:", Role::User, "col1\tcol2\tcol3", "col1    col2    col3"},
        {"a tab at a stop is a whole stop", Role::User, "12345678\tz", "12345678        z"},
        {"a wide character counts two", Role::User, "日本\tx", "日本    x"},
        {"in an answer", Role::Assistant, "col1\tcol2\tcol3", "col1    col2    col3"},
        {"counted from the line's start, bullet included", Role::Assistant, "- a\tb", "• a     b"},
        {"code keeps its own stops", Role::Assistant, "```\nx\ty\n```", "  x       y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App a("helper");
        a.push_message(c.role, c.text);
        auto rows = rows_of(a, 80, 15);
        const auto at = index_of(rows, c.role == Role::User ? "you:" : "helper:");
        ASSERT_LT(at + 1, rows.size());
        EXPECT_EQ(rows[at + 1], c.row);
    }

    // What was pasted shows in the message as in the input box, and goes out with its tabs.
    App a("helper");
    event::handle_paste(a, "col1\tcol2\tcol3");
    auto rows = rows_of(a, 80, 15);
    EXPECT_TRUE(shows(rows, "│col1    col2    col3"));
    const auto sent = a.take_input();
    EXPECT_EQ(sent, "col1\tcol2\tcol3");
    a.push_message(Role::User, sent);
    rows = rows_of(a, 80, 15);
    EXPECT_EQ(rows[index_of(rows, "you:") + 1], "col1    col2    col3");
}

TEST(Frames, AClosedPopUpLeavesNothingBehind) {
    // A name stored with a dangling joiner (an older client's Backspace left
    // one) and a flag, in a pick list and in the conversation beneath it. A
    // terminal holds a joiner sent last and joins it, with the next character
    // sent, to the cell before its cursor; the screen must still show the
    // frame after the pop-up opens, after it closes, and after a key.
    for (auto w : WIDTHS) {
        SCOPED_TRACE(w);
        const std::string name = "x👩\u200D";
        App a("helper");
        a.push_system("Agent '" + name + "' created. 🇩🇪");
        auto backend = std::make_unique<tk::StringBackend>(tk::Size{w, 15});
        auto* out = backend.get();
        tk::Terminal term(std::move(backend));
        test::Screen screen(w, 15);
        auto frame = [&](std::string_view step) {
            SCOPED_TRACE(step);
            out->out.clear();
            term.draw([&](tk::Frame& f) { ui::draw(f, a); });
            screen.feed(out->out);
            // What the frame holds, less the joiner nothing follows.
            std::string want;
            for (const auto& r : term.last_frame().rows()) {
                std::string row = r;
                for (size_t at; (at = row.find("👩\u200D")) != std::string::npos;) row.erase(at + 4, 3);
                want += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
            }
            while (want.ends_with("\n")) want.pop_back();
            EXPECT_EQ(screen.text(), want);
        };
        frame("before");
        Selection list;
        list.title = "agents";
        list.items = {{name + " · openai", "1"}, {"🇩🇪 berlin · openai", "2"}};
        app::apply(a, UiEvent::OpenSelection{list});
        frame("open");
        a.close_popup();
        frame("closed");
        a.insert_str("é│");
        frame("typed");
    }
}

}  // namespace
}  // namespace vesk::cli::tui
