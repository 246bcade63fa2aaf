#include "cli/tui/ui.hpp"

#include <gtest/gtest.h>

namespace vesk::cli::tui {
namespace {

namespace tk = platform::tui;

struct Drawn {
    std::string text;
    std::optional<tk::Position> cursor;
};

Drawn draw(const App& app, uint16_t w, uint16_t h) {
    Drawn out;
    tk::Buffer buf(tk::Rect{0, 0, w, h});
    std::optional<tk::Position> cursor;
    tk::Frame f(buf, cursor);
    ui::draw(f, app);
    out.cursor = cursor;
    for (const auto& r : buf.rows()) {
        auto end = r.find_last_not_of(' ');
        out.text += (end == std::string::npos ? "" : r.substr(0, end + 1)) + "\n";
    }
    return out;
}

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
              " /help menu · Enter send · ⇧/⌥+Enter new\n");
    ASSERT_TRUE(d.cursor);
    EXPECT_EQ(*d.cursor, (tk::Position{2, 9}));
}

TEST(Screen, ConversationKeepsTheNewestRowsInView) {
    App a("helper");
    for (int i = 0; i < 6; ++i) a.push_message(i % 2 ? Role::Assistant : Role::User, "message " + std::to_string(i));
    a.begin_turn();
    a.stream = "partial";
    a.tools.push_back({"dir_list", ".", ToolStatus::Running});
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
              "           Connecting...\n"
              "┌ streaming… (Ctrl-C cancels)┐\n"
              "│                            │\n"
              "└────────────────────────────┘\n"
              " Ctrl-C cancel\n");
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

}  // namespace
}  // namespace vesk::cli::tui
