// The whole view on a pseudo-terminal: set-up, drawing, resizing, keys,
// history, leaving, and a crash, each with the terminal given back.
#include <gtest/gtest.h>

#include <csignal>

#include "cli/tui/mod.hpp"
#include "cli_agent.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"

namespace vesk::cli::tui {
namespace {

using test::Pty;

// The view over a session that is not connected (nothing is requested), in
// a forked child, answering the keyboard-protocol query as a terminal that
// speaks it.
std::unique_ptr<Pty> start_view(int cols, int rows) {
    auto pty = Pty::spawn(
        [] {
            // The crash test sends SIGSEGV, which the view hands on to the
            // handler it found: the default one, as in a plain build (a
            // sanitizer's own would turn it into a report and an abort).
            std::signal(SIGSEGV, SIG_DFL);
            api::VeskClient client("http://127.0.0.1:1");
            auto agent = std::make_shared<CliAgent>(client, config::Config::make_new("", ""));
            return run_app(agent, false);
        },
        cols, rows);
    EXPECT_TRUE(pty->wait_for("\x1b[?1049h"));
    EXPECT_TRUE(pty->wait_for("\x1b[?u\x1b[c"));
    pty->type("\x1b[?0u\x1b[?62;22c");
    EXPECT_TRUE(pty->wait_for("\x1b[>1u"));
    return pty;
}

bool shows(Pty& pty, int row, std::string_view text) {
    return pty.wait_until([&] { return pty.screen().row(row).find(text) != std::string::npos; });
}

TEST(FullScreenTerminal, StartsRedrawsTakesInputAndHistoryAndQuits) {
    test::TempHome home;
    test::ScopedEnv log("LOG_FILE", "off");
    test::write_text(home / "vesk_history", "#V2\nearlier\n");
    auto pty = start_view(60, 16);
    ASSERT_TRUE(shows(*pty, 0, " tovra-vesk · tovra-vesk"));
    EXPECT_TRUE(shows(*pty, 2, "tovra-vesk — no deployment connected."));
    EXPECT_TRUE(shows(*pty, 15, " /help menu · Enter send"));

    pty->resize(72, 20);
    ASSERT_TRUE(shows(*pty, 19, " /help menu · Enter send"));  // drawn again at the new size
    EXPECT_TRUE(shows(*pty, 16, "┌ message ─"));

    pty->type("hello");
    ASSERT_TRUE(shows(*pty, 17, "│hello"));
    EXPECT_TRUE(pty->wait_until([&] { return pty->screen().cursor_row() == 17 && pty->screen().cursor_col() == 6; }));
    pty->type("\x15\x1b[A");  // Ctrl-U, then Up: the entry from the file
    ASSERT_TRUE(shows(*pty, 17, "│earlier"));
    pty->type("\x15/help\r");
    ASSERT_TRUE(shows(*pty, 2, " help "));
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text().find(" help ") == std::string::npos; }));
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
    const auto& out = pty->output();
    auto pop = out.rfind("\x1b[<1u"), leave = out.rfind("\x1b[?1049l");
    ASSERT_NE(pop, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(pop, leave);
    EXPECT_EQ(test::read_text(home / "vesk_history"), "#V2\nearlier\n/help\n/quit\n");
}

TEST(FullScreenTerminal, CtrlCQuitsWhenIdle) {
    test::TempHome home;
    auto pty = start_view(40, 12);
    ASSERT_TRUE(shows(*pty, 11, "/help"));
    pty->type("\x03");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
}

TEST(FullScreenTerminal, ACrashGivesTheTerminalBack) {
    test::TempHome home;
    auto pty = start_view(40, 12);
    ASSERT_TRUE(shows(*pty, 11, "/help"));
    pty->take_output();
    pty->signal(SIGSEGV);
    EXPECT_EQ(pty->wait_exit(), 128 + SIGSEGV);
    EXPECT_TRUE(pty->is_cooked());
    auto out = pty->take_output();
    EXPECT_NE(out.find("\x1b[<1u"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
}

}  // namespace
}  // namespace vesk::cli::tui
