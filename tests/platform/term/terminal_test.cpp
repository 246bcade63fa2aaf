/*
 * Most of these tests run their code in a child on a pseudo-terminal, because raw mode, signals
 * and exit paths act on a whole process and its terminal. The child prints a marker such as RAW=1,
 * and the test waits for it before it types, resizes or sends a signal. Afterwards the test reads
 * the exit status, the collected output and whether the terminal is cooked again. Waiting for the
 * marker first is what keeps the two processes in step. The pipe test needs no child, since
 * nothing there should ever enter raw mode.
 */
#include "platform/term/terminal.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/term/line_editor.hpp"
#include "support/pty.hpp"

namespace vesk::platform::term {
namespace {

using test::Pty;

TEST(RawMode, IsRestoredOnEveryWayOut) {
    struct Case {
        const char* name;
        std::function<void()> after_ready;  // runs in the child with raw mode on
        int signal;                         // sent by the test, 0 for none
        int want_status;
    };
    // Death by a signal is expected as 128 plus its number, so SIGTERM, 15, gives 143. An
    // exception that leaves the child's function is expected as 125, which tells it apart from an
    // abort.
    const Case cases[] = {
        {"normal end", [] {}, 0, 0},
        {"exception through the guard", [] { throw std::runtime_error("boom"); }, 0, 125},
        {"exit() with the guard alive", [] { std::exit(3); }, 0, 3},
        {"abort", [] { std::abort(); }, 0, 128 + SIGABRT},
        {"SIGTERM", [] { ::pause(); }, SIGTERM, 128 + SIGTERM},
        {"SIGHUP", [] { ::pause(); }, SIGHUP, 128 + SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pty = Pty::spawn([&] {
            RawMode raw;
            hide_cursor(STDOUT_FD);
            enter_alternate_screen();
            std::printf("RAW=%d\n", is_raw_mode());
            // The marker has to be out before after_ready runs: the parent acts only once it sees
            // it, and a paused child would print nothing more.
            std::fflush(stdout);
            c.after_ready();
            return 0;
        });
        ASSERT_TRUE(pty->wait_for("RAW=1"));
        if (c.signal) {
            EXPECT_FALSE(pty->is_cooked());  // the child waits raw for the signal
            pty->signal(c.signal);
        }
        EXPECT_EQ(pty->wait_exit(), c.want_status);
        EXPECT_TRUE(pty->is_cooked());
        // The alternate screen is left and the cursor shown again.
        auto out = pty->output();
        // Both searches start at the marker, so only sequences written after raw mode was on count
        // as restoring the terminal.
        EXPECT_NE(out.find("\x1b[?1049l", out.find("RAW=1")), std::string::npos);
        EXPECT_NE(out.find("\x1b[?25h", out.find("RAW=1")), std::string::npos);
    }
}

TEST(CrashHandler, AnUncaughtExceptionIsReportedOnTheNormalScreen) {
    auto pty = Pty::spawn([] {
        install_crash_handler();
        RawMode raw;
        enter_alternate_screen();
        std::printf("READY\n");
        std::fflush(stdout);
        // Nothing in the new thread catches this, so std::terminate runs and the process aborts.
        // The guard's destructor never runs on that path, which leaves the restoring to the
        // handlers.
        std::thread([] { throw std::runtime_error("crash-report"); }).join();
        return 0;
    });
    ASSERT_TRUE(pty->wait_for("READY"));
    EXPECT_EQ(pty->wait_exit(), 128 + SIGABRT);
    EXPECT_TRUE(pty->is_cooked());
    auto out = pty->output();
    // A missing leave sequence gives npos, the largest size_t, and so fails the order check below.
    // A missing report would let that check pass, which is why it is asserted first.
    auto left = out.find("\x1b[?1049l"), report = out.find("crash-report");
    ASSERT_NE(report, std::string::npos);
    EXPECT_LT(left, report);  // restored first, then the earlier handler's report
}

// Enables are matched by disables: after two enables and one disable the mode is still on, and the
// second disable turns it off.
TEST(RawMode, NestsAndOnlyTheLastDisableRestores) {
    auto pty = Pty::spawn([] {
        enable_raw_mode();
        enable_raw_mode();
        disable_raw_mode();
        std::printf("STILL=%d\n", is_raw_mode());
        disable_raw_mode();
        disable_raw_mode();  // one too many is harmless
        std::printf("NOW=%d\n", is_raw_mode());
        return 0;
    });
    EXPECT_TRUE(pty->wait_for("STILL=1"));
    EXPECT_TRUE(pty->wait_for("NOW=0"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
}

TEST(RawMode, KeysArriveUnbufferedWithCtrlCAsAByte) {
    auto pty = Pty::spawn([] {
        RawMode raw;
        std::printf("READY\n");
        std::fflush(stdout);
        char c[2] = {};
        // No Enter is typed, so this read returns only if line buffering is off. With signal keys
        // still active, Ctrl-C would raise SIGINT instead of arriving as byte 3.
        if (::read(0, c, 1) != 1) return 1;
        std::printf("GOT=%d\n", c[0]);
        return 0;
    });
    ASSERT_TRUE(pty->wait_for("READY"));
    pty->type("\x03");
    EXPECT_TRUE(pty->wait_for("GOT=3"));
    EXPECT_EQ(pty->wait_exit(), 0);
}

TEST(Terminal, WithoutATerminal) {
    // The test binary's own output may be a terminal; a pipe never is.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(is_tty(fds[0]));
    EXPECT_FALSE(terminal_size(fds[0]).has_value());
    try {
        enable_raw_mode(fds[0]);
        ADD_FAILURE() << "raw mode on a pipe";
    } catch (const TermError& e) {
        EXPECT_EQ(e.kind(), TermError::Kind::NotATerminal);
    }
    // The failed enable must not be counted as raw mode being on.
    EXPECT_FALSE(is_raw_mode());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Terminal, SizeFollowsTheWindow) {
    auto pty = Pty::spawn([] {
        auto s = terminal_size();
        std::printf("SIZE=%dx%d\n", s ? s->cols : 0, s ? s->rows : 0);
        std::fflush(stdout);
        char c;
        // Holds the child until the parent has resized the window; without it the width could be
        // read while it is still 100. The terminal is in cooked mode here, so the parent types a
        // newline to complete the line.
        if (::read(0, &c, 1) != 1) return 1;
        std::printf("WIDTH=%d\n", terminal_width());
        return 0;
    }, 100, 30);
    ASSERT_TRUE(pty->wait_for("SIZE=100x30"));
    pty->resize(55, 20);
    pty->type("\n");
    EXPECT_TRUE(pty->wait_for("WIDTH=55"));
    EXPECT_EQ(pty->wait_exit(), 0);
}

TEST(KeyboardEnhancement, QueryThenPushedFlagsArePoppedAtExit) {
    struct Case { const char* name; std::string answer; int timeout_ms; bool want; };
    // The silent case has to wait out its timeout, hence 200 ms; where an answer comes, 10 seconds
    // is only an upper bound.
    const Case cases[] = {
        {"flags and attributes", "\x1b[?0u\x1b[?62;22c", 10000, true},
        {"attributes only", "\x1b[?62;22c", 10000, false},
        {"no answer at all", "", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pty = Pty::spawn([&] {
            RawMode raw;
            bool on = query_keyboard_enhancement(STDIN_FD, STDOUT_FD, c.timeout_ms);
            if (on) push_keyboard_enhancement();
            std::printf("SUPPORTED=%d\r\n", on);
            return 0;  // still pushed: leaving must pop it
        });
        // Both questions must be on the terminal before the answer is typed, as a real terminal
        // would reply only after reading them.
        ASSERT_TRUE(pty->wait_for("\x1b[?u\x1b[c"));
        pty->type(c.answer);
        ASSERT_TRUE(pty->wait_for(c.want ? "SUPPORTED=1" : "SUPPORTED=0"));
        EXPECT_EQ(pty->wait_exit(), 0);
        auto out = pty->output();
        auto pushed = out.find("\x1b[>1u");
        EXPECT_EQ(pushed != std::string::npos, c.want);
        if (c.want) {
            // Searching from the push proves the order: a pop written earlier would not undo it.
            EXPECT_NE(out.find("\x1b[<1u", pushed), std::string::npos);
        }
        EXPECT_TRUE(pty->is_cooked());
    }
}

TEST(KeyboardEnhancement, KeysTypedWhileTheQueryWaitsAreKept) {
    struct Case { const char* name; std::string input; int timeout_ms; const char* want; };
    // In the first input the c after 22 ends the attributes answer, and the c after that is a
    // typed key, so abcd must come back without any byte of the answers.
    const Case cases[] = {
        {"around both answers", "ab\x1b[?0u\x1b[?62;22ccd", 10000, "KEYS=[abcd]"},
        {"no answer at all", "xy", 1000, "KEYS=[xy]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pty = Pty::spawn([&] {
            RawMode raw;
            query_keyboard_enhancement(STDIN_FD, STDOUT_FD, c.timeout_ms);
            std::string keys;
            // Keys that came in during the query are read back here, in order. The loop ends when
            // 300 ms pass without a key.
            while (auto k = reader_for(STDIN_FD).next_key(std::chrono::milliseconds(300)))
                if (k->code == KeyCode::Char) keys += static_cast<char>(k->ch);
            std::printf("KEYS=[%s]\r\n", keys.c_str());
            return 0;
        });
        ASSERT_TRUE(pty->wait_for("\x1b[?u\x1b[c"));
        pty->type(c.input);
        EXPECT_TRUE(pty->wait_for(c.want)) << pty->output();
        EXPECT_EQ(pty->wait_exit(), 0);
    }
}

}  // namespace
}  // namespace vesk::platform::term
