/*
 * Checks the log viewer at two levels. The functions that parse arguments, pick lines, build the
 * header and size a page are called directly, with parsed arguments passed on to the selection and
 * the header. The command itself runs in a child process on a pseudo-terminal, reading a log
 * written to a temporary directory, so what a user would see can be compared as screen text. A
 * non-interactive run is compared after the child exits; the pager is driven key by key, each key
 * waiting for the status line it depends on.
 */
#include "cli/log_view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/pty.hpp"
#include "support/temp_dir.hpp"

using namespace vesk;
using namespace vesk::cli::log_view;

// An absent count and a count of 0 are different results: the first means no limit, the second
// selects no lines at all.
TEST(LogView, Arguments) {
    struct Case { std::string arg; LogArgs want; };
    const Case cases[] = {
        {"", {}},
        {"50", {50, std::nullopt}},
        {"0", {0, std::nullopt}},
        {"error", {std::nullopt, "error"}},
        {"50 error", {50, "error"}},
        {"-5", {std::nullopt, "-5"}},            // not a count
        {"ERROR 10", {std::nullopt, "error"}},   // a filter first: the rest is ignored
        {"10 Foo  Bar ", {10, "foo  bar"}},      // the whole rest, trimmed, lower-cased
        {"7\u3000\u00c9t\u00c9", {7, "\u00e9t\u00e9"}},  // any Unicode blank splits; full lower-casing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(parse_log_args(c.arg), c.want);
    }
}

TEST(LogView, SelectionAndHeaders) {
    // The word "error" occurs once as a level tag and once in the message of an INFO line, so the
    // filter has to search the whole line and ignore case.
    const std::string text = "[t] [INFO ] one\r\n[t] [ERROR] [api] two\n[t] [INFO ] Error three\n";
    auto sel = select_lines(text, parse_log_args("1 error"));
    // The total counts the matches before the limit is applied: two lines match, one is kept, and
    // it is the newer one.
    EXPECT_EQ(sel.total, 2u);
    EXPECT_EQ(sel.lines, (std::vector<std::string_view>{"[t] [INFO ] Error three"}));
    sel = select_lines(text, parse_log_args("5"));
    EXPECT_EQ(sel.lines.size(), 3u);
    EXPECT_EQ(sel.lines[0], "[t] [INFO ] one");  // the carriage return is no part of the line
    EXPECT_TRUE(select_lines(text, parse_log_args("0")).lines.empty());

    // The total is passed by hand, so the wording can be checked without a log file.
    auto header = [](std::string_view arg, size_t total) {
        return header_text(parse_log_args(arg), total, "/h/vesk.log");
    };
    EXPECT_EQ(header("", 3), "\x1b[2m--- All 3 log lines (/h/vesk.log)\x1b[0m");
    EXPECT_EQ(header("5", 3), "\x1b[2m--- Last 5 log lines (/h/vesk.log)\x1b[0m");  // the count asked for
    EXPECT_EQ(header("Error", 2), "\x1b[2m--- 2 lines matching \"error\" (/h/vesk.log)\x1b[0m");
    EXPECT_EQ(header("1 error", 2), "\x1b[2m--- Last 1 of 2 matching \"error\" (/h/vesk.log)\x1b[0m");
}

TEST(LogView, PageHeight) {
    // The argument is the text of LINES. Null or text that is no number gives 20; otherwise three
    // rows are taken off, with a floor of 10: 40 gives 37, while 12 would give 9 and is raised to
    // 10.
    EXPECT_EQ(page_height(nullptr), 20u);
    EXPECT_EQ(page_height("x"), 20u);
    EXPECT_EQ(page_height("12"), 10u);
    EXPECT_EQ(page_height("2"), 10u);
    EXPECT_EQ(page_height("40"), 37u);
}

TEST(LogView, MissingFileAndShortLogs) {
    test::TempDir dir;
    auto run = [&](std::string_view arg, const std::filesystem::path& path) {
        // The closure owns its copy of the argument, so it does not depend on the caller's view.
        auto pty = test::Pty::spawn([arg = std::string(arg), path] {
            cmd_log(arg, path);
            return 0;
        });
        EXPECT_EQ(pty->wait_exit(), 0);
        return pty->screen().text();
    };
    EXPECT_EQ(run("", dir.path() / "none.log"), "No log file yet at " + (dir.path() / "none.log").string());
    for (const char* off : {"off", "none"}) {
        auto pty = test::Pty::spawn([off] {
            // Set inside the child's function, so the test process keeps its own LOG_FILE.
            test::ScopedEnv env("LOG_FILE", off);
            cmd_log("");
            return 0;
        });
        EXPECT_EQ(pty->wait_exit(), 0);
        EXPECT_EQ(pty->screen().text(), fmt::format("File logging is off (LOG_FILE={}): there is no log file to show.", off));
    }

    std::string log;
    for (int i = 1; i <= 3; ++i) log += fmt::format("[2026-01-01 10:00:0{}.000] [WARN ] [api] line {}\n", i, i);
    // The fourth line holds a sequence that sets a window title. The viewer must drop the ESC and
    // BEL bytes and keep the printable rest; had they passed, the terminal would have swallowed
    // "]0;title".
    test::write_text(dir.path() / "vesk.log", log + "[x] \x1b]0;title\x07 plain\n");
    // Five lines are asked for and four exist: the header repeats the request, the closing line
    // counts what was printed.
    auto shown = run("5", dir.path() / "vesk.log");
    EXPECT_EQ(shown, fmt::format("--- Last 5 log lines ({})\n"
                                 "[2026-01-01 10:00:01.000] [WARN ] [api] line 1\n"
                                 "[2026-01-01 10:00:02.000] [WARN ] [api] line 2\n"
                                 "[2026-01-01 10:00:03.000] [WARN ] [api] line 3\n"
                                 "[x] ]0;title plain\n"
                                 "--- End (4 lines)",
                                 (dir.path() / "vesk.log").string()));
    EXPECT_EQ(run("0", dir.path() / "vesk.log"),
              fmt::format("--- Last 0 log lines ({})\n--- End (0 lines)", (dir.path() / "vesk.log").string()));
}

TEST(LogView, PagerPagesFromTheNewestAndLeavesNothingBehind) {
    test::TempDir dir;
    std::string log;
    for (int i = 0; i < 21; ++i) log += fmt::format("[t] [INFO ] entry {:02}\n", i);
    log += "[t] [INFO ] " + std::string(150, 'w') + "\n";  // wraps to two rows at 100 columns
    test::write_text(dir.path() / "vesk.log", log);
    test::ScopedEnv lines("LINES", "23");  // a page of 20 lines
    auto pty = test::Pty::spawn([path = dir.path() / "vesk.log"] {
        // The two markers enclose the pager's output; if it left a row behind, the final screen
        // would hold more than these two words.
        std::printf("before\n");
        std::fflush(stdout);
        cmd_log("", path);
        std::printf("after\n");
        std::fflush(stdout);
        return 0;
    }, 100, 30);
    ASSERT_TRUE(pty->wait_for("page 1/2 (2\u201322 of 22)  \u00b7 newest  \u2192/\u2193 older  q/ESC quit"));
    pty->type("\x1b[A");  // already the newest: unchanged
    ASSERT_TRUE(pty->wait_for("page 1/2 (2\u201322 of 22)"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("page 2/2 (0\u20132 of 22)  \u2190/\u2191 newer  \u00b7 oldest"));
    pty->type("\x1b[B");  // already the oldest
    ASSERT_TRUE(pty->wait_for("page 2/2 (0\u20132 of 22)"));
    pty->type("\x1b[D");
    ASSERT_TRUE(pty->wait_for("page 1/2"));
    pty->drain();
    EXPECT_NE(pty->screen().text().find("entry 20"), std::string::npos);
    EXPECT_EQ(pty->screen().text().find("entry 01"), std::string::npos);
    pty->type("q");
    ASSERT_TRUE(pty->wait_for("after"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(pty->screen().text(), "before\nafter");
    // Looked for in the raw output, because escape sequences leave no text on the screen.
    EXPECT_NE(pty->output().find("\x1b[?25h"), std::string::npos);  // the cursor is back
}
