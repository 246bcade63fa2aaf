/*
 * Checks the wave spinner from its text helpers up to whole runs on an emulated terminal.
 * draw_frame returns the escape text and its line count, and the caller passes that count to the
 * next call so that the new frame can climb over the old one. It also writes to the state it is
 * given, because the recap counter advances there. Background runs announce their end through
 * on_exit, and the tests wait for that before they compare the output.
 */
#include "cli/spinner.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "support/ansi.hpp"
#include "support/pty.hpp"
#include "support/screen.hpp"
#include "text.hpp"

using namespace vesk::cli::spinner;
using namespace std::chrono_literals;
using vesk::test::show;

TEST(Spinner, ClipsToColumns) {
    struct Case { std::string_view text; size_t cols; std::string_view want; };
    // A tab becomes one space, an escape or a line feed ends the text, and other controls vanish
    // without using a column. The ideographs are two columns wide, so 5 columns hold two of them
    // (4) and the third would need 6. The literal after \x07 is split because the hex escape would
    // otherwise take in the b.
    const Case cases[] = {
        {"ab\tc", 3, "ab "},
        {"ok\x1b[31mred", 10, "ok"},
        {"line\nnext", 10, "line"},
        {"\u4e00\u4e01\u4e02", 5, "\u4e00\u4e01"},
        {"a\x07" "b\u0085c", 10, "abc"},
        {"a\u202Eb\u2066c", 10, "abc"},  // as the one cleaning drops them
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_cols(c.text, c.cols), c.want) << show(c.text);
}

TEST(Spinner, ElapsedText) {
    EXPECT_EQ(elapsed_text(4200ms), "4.2s");
    // The form is chosen before rounding: 59.96 s is still under a minute, so it prints with one
    // decimal and rounds up to 60.0s, not to 1m00s.
    EXPECT_EQ(elapsed_text(59960ms), "60.0s");
    EXPECT_EQ(elapsed_text(61s), "1m01s");
    EXPECT_EQ(elapsed_text(125s), "2m05s");
}

namespace {
// A frame does not end in a line feed, so 7 of them mean 8 lines.
size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }
}  // namespace

TEST(Spinner, FramesLayOutTheBlock) {
    SpinnerState st;
    st.message = "Thinking...";
    auto [first, n] = draw_frame(0, 0, st, 80, 4200ms);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(count_lines(first), 8u);
    EXPECT_NE(first.find("\x1b[0m\n\x1b[K  \x1b[2mThinking...  4.2s\x1b[0m\n"), std::string::npos) << show(first);
    EXPECT_EQ(first.find("\x1b[1m"), std::string::npos);  // no title

    st.title = "agent";
    st.tools.push_back({"kv_get", "k", true, true});
    st.current = ToolEntry{"file_read", "", false, std::nullopt};
    st.thinking = "pondering  \n";
    auto [next, m] = draw_frame(1, 10, st, 80, 1s);
    // Only two rows are added to the 8 of the bare block, although the title, the finished tool,
    // the running one and the thinking line were all set.
    EXPECT_EQ(m, 10u);
    // The cursor rests on the last line of the old frame, so 10 lines need a climb of 9.
    EXPECT_TRUE(next.starts_with("\r\x1b[9A\x1b[K")) << show(next);
    // Trailing blanks and line feeds are trimmed before the ellipsis is added.
    EXPECT_NE(next.find("\x1b[2;3m💭 pondering…"), std::string::npos);
    EXPECT_NE(next.find("\x1b[35mserver\x1b[0m \x1b[1mresult:\x1b[0m \x1b[2mkv_get\x1b[0m  \x1b[2mk\x1b[0m  \x1b[32mOK"),
              std::string::npos);
    EXPECT_NE(next.find("\x1b[36mclient\x1b[0m \x1b[33mcall:\x1b[0m \x1b[33mfile_read\x1b[0m\n"), std::string::npos);
    EXPECT_NE(next.find("\x1b[1magent\x1b[0m"), std::string::npos);
}

TEST(Spinner, RecapRevealsThreeCharactersAFrame) {
    SpinnerState st;
    st.previous = "0123456789";
    std::vector<size_t> shown;
    // The same state goes through all four calls, since the count lives in it: 3, 6, 9, and then
    // 10 instead of 12 because the text ends there.
    for (uint64_t t = 0; t < 4; ++t) {
        draw_frame(t, 8, st, 80, 0s);
        shown.push_back(st.previous_shown);
    }
    EXPECT_EQ(shown, (std::vector<size_t>{3, 6, 9, 10}));
}

TEST(Spinner, SeaIsAtMostSixtyColumns) {
    SpinnerState st;
    for (auto [w, want] : {std::pair<size_t, size_t>{40, 40}, {200, 60}}) {
        auto [frame, n] = draw_frame(3, 0, st, w, 0s);
        // The sea is the last line of the frame, so it is whatever follows the final line feed.
        auto body = frame.substr(frame.rfind('\n') + 1);
        auto plain = body;
        // Columns are counted without the colour escapes.
        EXPECT_EQ(vesk::text::visible_width(plain) , want) << w;
    }
}

TEST(Spinner, StopsAndErasesOnSendAndOnDrop) {
    for (bool send : {true, false}) {
        SCOPED_TRACE(send);
        // The writer shares ownership of the buffer and its mutex, so both live as long as any
        // copy of the callback does.
        auto out = std::make_shared<std::string>();
        auto mu = std::make_shared<std::mutex>();
        std::promise<void> done;
        auto finished = done.get_future();
        Output o;
        o.write = [out, mu](std::string_view s) {
            std::lock_guard l(*mu);
            *out += s;
        };
        o.columns = [] { return std::optional<size_t>(40); };
        // A promise takes its value once, so a second on_exit call would throw.
        o.on_exit = [&done] { done.set_value(); };
        {
            // Leaving this scope drops the sender, and that alone has to end the spinner when
            // nothing was sent.
            auto [stop, shared] = start_wave_spinner("Connecting...", "", o);
            if (send) stop.send({});
        }
        ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
        std::lock_guard l(*mu);
        EXPECT_TRUE(out->starts_with("\x1b[?25l\x1b[K")) << show(*out);  // one frame is always drawn
        // The 8-line block is erased from the bottom: the current line first, then 7 times one up
        // and clear, and only then is the cursor shown.
        EXPECT_TRUE(out->ends_with("\r\x1b[2K" + vesk::text::repeat("\x1b[A\x1b[2K", 7) + "\x1b[?25h")) << show(*out);
    }
}

TEST(Spinner, BlockKeepsWithinTheTerminalHeight) {
    SpinnerState st;
    st.message = "Thinking...";
    for (int i = 0; i < 25; ++i) st.tools.push_back({fmt::format("tool-{:02}", i), "", false, true});
    st.thinking = "hm";
    st.previous = "before";
    struct Case { std::optional<size_t> rows; size_t lines; std::string_view more, first_shown, not_shown; };
    // Without a limit there are 8 + 25 tools + thinking + recap = 35 lines. With 20 rows, 10 are
    // left for tools: one says +16 more and nine show tool-16 to tool-24. With 9 rows only the
    // thinking line fits beside the 8.
    const Case cases[] = {
        {std::nullopt, 35, "", "tool-00", "more"},
        {20, 20, "+16 more", "tool-16", "tool-15"},  // the newest rows stay
        {9, 9, "", "💭", "tool-24"},                 // no room: the thinking line outlives the rest
        {5, 8, "", "Thinking...", "💭"},             // the figure itself is never cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows.value_or(0));
        // Drawing advances the recap counter, so each case starts from its own copy.
        auto copy = st;
        auto [frame, n] = draw_frame(0, 0, copy, 80, 0s, c.rows);
        EXPECT_EQ(n, c.lines);
        EXPECT_EQ(count_lines(frame), c.lines) << show(frame);
        if (!c.more.empty()) {
            EXPECT_NE(frame.find(c.more), std::string::npos) << show(frame);
        }
        EXPECT_NE(frame.find(c.first_shown), std::string::npos) << show(frame);
        EXPECT_EQ(frame.find(c.not_shown), std::string::npos) << show(frame);
    }
}

// Frames that grow, shrink and are erased on a screen they fill exactly:
// each one replaces the last in place, nothing is left behind and nothing
// reaches the scrollback.
TEST(Spinner, FramesReplaceEachOtherInPlace) {
    vesk::test::Screen screen(80, 12);
    SpinnerState st;
    st.message = "Thinking...";
    // Carries the height of the last frame into the next call; a wrong value would make the climb
    // miss the top of the block.
    size_t lines = 0;
    auto frame = [&](uint64_t t, size_t tools) {
        st.tools.clear();
        for (size_t i = 0; i < tools; ++i) st.tools.push_back({fmt::format("tool-{}", i), "", false, true});
        auto [text, n] = draw_frame(t, lines, st, 80, 0s, 12);
        std::string written;  // as the terminal driver passes it on
        for (char ch : text) written += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        screen.feed(written);
        lines = n;
    };
    frame(0, 1);
    frame(1, 4);  // as tall as the screen
    frame(2, 4);
    frame(3, 2);  // shorter: the rows below it are cleared
    EXPECT_EQ(screen.text().find("tool-3"), std::string::npos) << screen.text();
    // Two tools make 8 + 2 = 10 lines, so the cursor ends on row 9, counted from zero.
    EXPECT_EQ(screen.cursor_row(), 9);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty scrollback.
    EXPECT_TRUE(screen.scrollback().empty()) << screen.scrollback().front();
}

TEST(Spinner, NothingIsDrawnWhereNoTerminalIs) {
    std::string written;
    std::promise<void> done;
    auto finished = done.get_future();
    Output o;
    o.write = [&written](std::string_view s) { written += s; };
    o.tty = false;
    o.on_exit = [&done] { done.set_value(); };
    {
        auto [stop, shared] = start_wave_spinner("Connecting...", "", o);
        stop.send({});
    }
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    // Not even the cursor sequences may appear, which would otherwise end up in a pipe or a log.
    EXPECT_EQ(written, "");
}

// A block of 25 tool rows on a 20-row terminal is redrawn in place: nothing
// scrolls off, so no row is repeated in the scrollback.
TEST(Spinner, ATallBlockDoesNotFloodTheScrollback) {
    auto pty = vesk::test::Pty::spawn([] {
        WaveSpinner spin("Thinking...", "agent");
        spin.update([](SpinnerState& s) {
            for (int i = 0; i < 25; ++i) s.tools.push_back({fmt::format("tool-{:02}", i), "", false, true});
        });
        std::this_thread::sleep_for(1s);  // a few frames
        spin.stop();
        std::printf("SPUN\n");
        std::fflush(stdout);
        return 0;
    }, 80, 20);
    ASSERT_TRUE(pty->wait_for("SPUN"));
    EXPECT_EQ(pty->wait_exit(), 0);
    for (const auto& row : pty->screen().scrollback()) EXPECT_EQ(row.find("tool-"), std::string::npos) << row;
    // With neither thinking nor recap, 20 - 8 = 12 rows are left: 11 tools and the line counting
    // the other 14.
    EXPECT_NE(pty->output().find("+14 more"), std::string::npos);
}

// The cursor is hidden through the terminal layer, which shows it again when
// the process dies of a signal (an interrupt nobody handles included).
TEST(Spinner, DeathBySignalWhileSpinningLeavesTheCursorVisible) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        auto pty = vesk::test::Pty::spawn([] {
            WaveSpinner spin("Connecting...", "");
            // The loop never ends, so the destructor of spin cannot be what restores the cursor.
            for (;;) std::this_thread::sleep_for(1s);
            return 0;
        });
        // The cursor is hidden before the first frame, so once the message is seen there is
        // something to restore.
        ASSERT_TRUE(pty->wait_for("Connecting..."));
        pty->signal(sig);
        EXPECT_EQ(pty->wait_exit(), 128 + sig);
        EXPECT_TRUE(pty->output().find("\x1b[?25l") != std::string::npos);
        EXPECT_TRUE(pty->cursor_shown()) << show(pty->output());
    }
}
