/*
 * Draws a whole App onto an in-memory screen of a chosen size and compares the text, and at times
 * the cursor, with what a user should see. A typical case builds an App, gives it state by setting
 * fields or by passing events through app::apply, then draws it. Drawing takes the App as const,
 * so a case can change state, draw again and put any difference down to that change. The wave bar
 * is also rendered alone into a bare buffer, where its colours can be read as well.
 */
#include "cli/tui/ui.hpp"

#include "cli/tui/drawn.hpp"
#include "cli/tui/event.hpp"
#include "cli/tui/widgets/waves.hpp"

#include <gtest/gtest.h>

namespace vesk::cli::tui {
namespace {

namespace tk = platform::tui;

using test_support::Drawn;
Drawn draw(const App& app, uint16_t w, uint16_t h) { return test_support::draw_app(app, w, h); }

TEST(Screen, WelcomeInputAndHints) {
    App a("helper");
    a.welcome = WelcomeInfo{"helper", "", "", "", "", {}, 0, 0, false};
    a.input = "ab\ncd";
    a.cursor = 4;  // after the c
    auto d = draw(a, 40, 12);
    EXPECT_EQ(d.text,
              " tovra-vesk · helper\n"
              "\n"
              "  helper — no deployment connected.\n"
              "\n"
              "\n"
              "  Use /deployments to connect, or /help\n"
              "for commands.\n"
              "┌ message ─────────────────────────────┐\n"
              "│ab                                    │\n"
              "│cd                                    │\n"
              "└──────────────────────────────────────┘\n"
              " /help menu · Enter send · Ctrl-C quit\n");  // whole hints only
    ASSERT_TRUE(d.cursor);
    // Column, then row, both from 0. Offset 4 in "ab\ncd" lies after the c, one letter into the
    // second line; the box border takes column 0, so the cursor stands at column 2. Seven rows of
    // title and welcome text, the top border and the "ab" row put it on row 9.
    EXPECT_EQ(*d.cursor, (tk::Position{2, 9}));
}

TEST(Screen, ConversationKeepsTheNewestRowsInView) {
    App a("helper");
    // Even numbers come from the user and odd ones from the assistant, so message 5 appears under
    // the helper's label.
    for (int i = 0; i < 6; ++i) a.push_message(i % 2 ? Role::Assistant : Role::User, "message " + std::to_string(i));
    a.begin_turn();
    a.stream = "partial";
    a.tools.push_back({"dir_list", ".", ToolStatus::Running});
    // Of the 14 rows the conversation gets five. That is enough for message 5 and the reply still
    // streaming, so messages 0 to 4 fall off the top.
    auto d = draw(a, 30, 14);
    EXPECT_EQ(d.text,
              " tovra-vesk · helper\n"
              "helper:\n"
              "message 5\n"
              "\n"
              "helper:\n"
              "partial\n"
              " tools ───────────────────────\n"
              " ⋯ dir_list  .\n"
              "\n"
              "▄▆▄▃▂▂▆▅▁▃ Connecting...\n"  // the wave bar fills the left third
              "┌ streaming… (Ctrl-C cancels)┐\n"
              "│                            │\n"
              "└────────────────────────────┘\n"
              " Esc/Ctrl-C cancel\n");
    a.scroll = 100;  // past the top: the first rows
    EXPECT_TRUE(draw(a, 30, 14).text.starts_with(" tovra-vesk · helper\nyou:\nmessage 0\n\nhelper:\n"));
}

TEST(Screen, AQuestionPopsUpOverTheView) {
    App a("helper");
    app::apply(a, UiEvent::DeniedCollections{{"docs"}});
    auto d = draw(a, 100, 30);
    EXPECT_NE(d.text.find("┌ confirm ───"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("│Agent was denied access to docs. Grant access and retry?"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("│[y]es   [n]o / Esc"), std::string::npos) << d.text;
    EXPECT_FALSE(d.cursor);  // the input box gives up the cursor to a pop-up
}


TEST(Screen, WavesFollowTheTick) {
    struct Case {
        uint64_t tick;
        uint16_t width;
        std::string want;
        uint32_t second_colour;  // the colours cycle one column per tick
    };
    // The heights depend on the width as well as the tick: at tick 0 the bars of 12 and 10 columns
    // part at the third column. The 10-column bar is the one the 30-column conversation screen
    // shows at its left.
    const Case cases[] = {{0, 12, "▄▆▅▂▃▂▂▆▆▃▁▃", 0x6D5EF0}, {10, 12, "▃▃▄▇▄▁▂▄▅▅▅▂", 0xEC4899}, {0, 10, "▄▆▄▃▂▂▆▅▁▃", 0x6D5EF0}};
    for (const auto& c : cases) {
        // Two rows high although the bar needs one, so that anything drawn below the first row
        // would be caught.
        tk::Buffer buf(tk::Rect{0, 0, c.width, 2});
        widgets::Waves{c.tick}.render(buf.area(), buf);
        EXPECT_EQ(buf.rows()[0], c.want);
        EXPECT_EQ(buf.rows()[1], std::string(c.width, ' '));  // one row only
        EXPECT_EQ(buf.at(1, 0).style.fg, tk::Color::rgb(c.second_colour));
    }
}

TEST(Screen, ALongToolCallScrollsInsideItsConfirmation) {
    App a("helper");
    a.begin_turn();
    PendingConfirm pc;
    pc.tool = "file_write";
    pc.summary = "notes.txt";
    // With the closing line the arguments come to 41 lines, more than the 30-row screen can hold,
    // so the pop-up has to cut them off.
    for (int i = 0; i < 40; ++i) pc.preview += "line " + std::to_string(i) + "\n";
    pc.preview += "the end";
    app::apply(a, UiEvent::ConfirmTool{std::move(pc)});
    auto d = draw(a, 60, 30);
    EXPECT_NE(d.text.find("│line 0"), std::string::npos) << d.text;
    EXPECT_EQ(d.text.find("the end"), std::string::npos);
    EXPECT_NE(d.text.find("PgUp/PgDn scroll arguments"), std::string::npos);
    EXPECT_NE(d.text.find("│[o]/Enter allow once"), std::string::npos);  // the options stay in view
    // If a page moves three rows or more, twenty presses ask for at least 60 rows, beyond the 41
    // there are. The last line must still be visible afterwards, not an empty area past it.
    for (int i = 0; i < 20; ++i) event::handle_key(a, platform::term::key(platform::term::KeyCode::PageDown));
    d = draw(a, 60, 30);
    EXPECT_NE(d.text.find("│the end"), std::string::npos) << d.text;  // scrolling stops at the end
    EXPECT_NE(d.text.find("│[o]/Enter allow once"), std::string::npos);
}

// While a tool call waits for the user, the status row says so, whatever
// the turn said before; once answered, the turn's status is back.
TEST(Screen, TheStatusRowSaysAConfirmationWaitsForTheUser) {
    App a("helper");
    a.begin_turn();
    PendingConfirm pc;
    pc.tool = "file_write";
    app::apply(a, UiEvent::ConfirmTool{std::move(pc)});
    // Both texts are checked before and after the answer, because a row that showed the two
    // together would pass a check for one alone.
    auto d = draw(a, 80, 24);
    EXPECT_NE(d.text.find("Waiting for you to allow or deny the tool call"), std::string::npos) << d.text;
    EXPECT_EQ(d.text.find("Connecting..."), std::string::npos);
    event::resolve_confirm(a, ToolDecision::Deny);
    d = draw(a, 80, 24);
    EXPECT_NE(d.text.find("Connecting..."), std::string::npos);
    EXPECT_EQ(d.text.find("Waiting for you"), std::string::npos);
}

TEST(Screen, AnswersAreMarkdownAndRemoteTextCannotEscape) {
    App a("helper");
    // The escape byte followed by [2J tells a terminal to clear its screen. Only that byte is
    // dropped, so the remaining [2J shows up as ordinary text.
    a.push_message(Role::User, "show me\x1b[2J");
    a.push_message(Role::Assistant, "**Done**:\n\n```sh\necho hi\n```");
    auto d = draw(a, 40, 14);
    EXPECT_NE(d.text.find("you:\nshow me[2J\n"), std::string::npos) << d.text;
    // The bold marks and the code fence are gone, and the fenced line is set apart by an indent of
    // two spaces instead.
    EXPECT_NE(d.text.find("helper:\nDone:\n\n  echo hi\n"), std::string::npos) << d.text;
}

// A chat row keeps its label, then its short id, and the current chat says so.
TEST(Screen, APickListRowShowsItsNoteAndTheOneInUse) {
    App a("helper");
    Selection s;
    s.title = "chats";
    // In each item the first string is the label and the third the short id drawn after it; the
    // second is not expected in the row. The final flag brings the active mark.
    s.items = {{"(untitled)  (0 msgs)", "c1", "2c2cde79-5af"},
               {"Plans  (7 msgs)", "c2", "9f00aa11-000", true},
               {"Chat with agent-3d743b20-0e11-4dea-818e-4d9888e955b7  (4 msgs)", "c3", "5e1f0c2a-77b", true}};
    app::apply(a, UiEvent::OpenSelection{std::move(s)});
    auto d = draw(a, 70, 20);
    EXPECT_NE(d.text.find("│▸ (untitled)  (0 msgs)  2c2cde79-5af"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("│  Plans  (7 msgs)  9f00aa11-000  ← active"), std::string::npos) << d.text;
    // A title too long for the row gives way to the id and the mark.
    EXPECT_NE(d.text.find("│  Chat with agent-3d74…  5e1f0c2a-77b  ← active│"), std::string::npos) << d.text;
}

TEST(Screen, APickListFiltersAndKeepsItsCursorInView) {
    App a("helper");
    Selection s;
    s.title = "models";
    for (int i = 0; i < 30; ++i) s.items.push_back({"model-" + std::to_string(i), std::to_string(i)});
    s.cursor = 20;
    app::apply(a, UiEvent::OpenSelection{std::move(s)});
    auto d = draw(a, 50, 20);
    EXPECT_NE(d.text.find("┌ models ─"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("│filter:"), std::string::npos);
    EXPECT_NE(d.text.find("│▸ model-20"), std::string::npos) << d.text;
    EXPECT_EQ(d.text.find("model-21"), std::string::npos);  // the cursor row is the last one shown
    // No label contains an x in either case, so this one letter empties the list.
    a.selection->push_filter(U'X');
    d = draw(a, 50, 20);
    EXPECT_NE(d.text.find("│(no matches)"), std::string::npos) << d.text;
    // Unlike the confirmation pop-up, the pick list shows a cursor, even when no row is left to
    // choose.
    ASSERT_TRUE(d.cursor);
}

}  // namespace
}  // namespace vesk::cli::tui
