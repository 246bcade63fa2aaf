#include "cli/cancel.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/term/keys.hpp"
#include "platform/term/terminal.hpp"
#include "support/pty.hpp"

namespace {

using namespace std::chrono_literals;
namespace cancel = vesk::cli::cancel;
namespace term = vesk::platform::term;

// A pipe as "keyboard": not a terminal, so no raw mode and no key thread;
// only the interrupt signal can cancel.
struct NoTerminal {
    int fds[2]{-1, -1};
    NoTerminal() {
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    }
    ~NoTerminal() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    cancel::ListenerOptions options() const { return {fds[0]}; }
};

TEST(CancelKeys, OnlyEscQAndCtrlCCancel) {
    struct Case {
        std::string_view bytes;
        bool cancels;
    };
    const Case cases[] = {
        {"\x1b", true},
        {"q", true},
        {"\x1bq", true},          // Alt-q: any modifiers
        {"\x03", true},           // Ctrl-C as raw mode delivers it
        {"\x1b[99;5u", true},     // Ctrl-C in the enhanced keyboard protocol
        {"\x1b[27;2u", true},     // Shift-Esc
        {"Q", false},
        {"c", false},
        {"C", false},
        {"\x1b[A", false},        // arrows start with Esc but are not Esc
        {"\x1b[B", false},
        {"\x1bOD", false},
        {"\r", false},
        {"x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        auto decoded = term::decode(c.bytes, true);
        ASSERT_EQ(decoded.events.size(), 1u);
        ASSERT_EQ(decoded.events[0].type, term::Event::Type::Key);
        EXPECT_EQ(cancel::is_cancel_key(decoded.events[0].key), c.cancels);
    }
}

// Keys typed while a request waits are the next prompt's, whole and in
// order; only a cancel key is taken out, and a q only while nothing else is
// typed ahead.
TEST(CancelKeys, WhileARequestWaitsOnlyACancelIsTakenOut) {
    struct Case {
        std::vector<std::string_view> slices;  // read one after the other
        bool cancels;
        std::string kept;
    };
    const Case cases[] = {
        {{"q"}, true, ""},
        {{"\x1b"}, true, ""},
        {{"ab\x03" "cd"}, true, "abcd"},
        {{"/status\r"}, false, "/status\r"},
        {{"hq"}, false, "hq"},
        {{"h", "q"}, false, "hq"},  // typed ahead in an earlier slice
        {{"hello\r", "quit"}, false, "hello\rquit"},
        {{"Q"}, false, "Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.kept));
        NoTerminal keys;
        term::KeyReader reader(keys.fds[0]);
        bool cancelled = false;
        for (auto slice : c.slices) {
            ASSERT_EQ(::write(keys.fds[1], slice.data(), slice.size()), static_cast<ssize_t>(slice.size()));
            cancelled = reader.take_cancel(200ms, cancel::cancels_wait) || cancelled;
        }
        EXPECT_EQ(cancelled, c.cancels);
        std::string kept;
        while (auto k = reader.next_key(20ms)) kept += k->code == term::KeyCode::Enter ? "\r" : term::to_utf8(k->ch);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(CancelListener, EscCancelsQuicklyOtherKeysDoNotAndTheTerminalIsRestored) {
    auto pty = vesk::test::Pty::spawn([] {
        auto [handle, guard] = cancel::watch_cancel();
        std::printf("READY raw=%d\n", term::is_raw_mode() ? 1 : 0);
        std::fflush(stdout);
        bool hit = handle.cancelled(20s);
        std::printf("CANCELLED=%d\n", hit ? 1 : 0);
        std::fflush(stdout);
        guard.stop();
        guard.stop();  // a second stop does nothing
        std::printf("AFTER raw=%d\n", term::is_raw_mode() ? 1 : 0);
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(pty->wait_for("READY raw=1"));
    pty->type("xQc\x1b[A\x1b[D");
    pty->drain(400ms);  // more than three key polls
    EXPECT_EQ(pty->output().find("CANCELLED"), std::string::npos);

    auto typed = std::chrono::steady_clock::now();
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_for("CANCELLED=1"));
    EXPECT_LT(std::chrono::steady_clock::now() - typed, 500ms);
    ASSERT_TRUE(pty->wait_for("AFTER raw=0"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
}

TEST(CancelListener, WithoutATerminalTheInterruptSignalStillCancels) {
    NoTerminal none;
    auto listener = cancel::CancelListener::start(none.options());
    EXPECT_FALSE(listener->entered_raw_mode());
    EXPECT_FALSE(term::is_raw_mode());
    auto handle = listener->handle();
    EXPECT_FALSE(handle.cancelled(10ms));

    std::raise(SIGINT);
    EXPECT_TRUE(handle.cancelled(10s));
    std::raise(SIGINT);  // a second one changes nothing and is still ours
    EXPECT_TRUE(handle.is_cancelled());

    listener->shutdown();
    listener->shutdown();
    listener.reset();  // drop after shutdown: nothing more to undo
    EXPECT_FALSE(term::is_raw_mode());
    EXPECT_TRUE(handle.is_cancelled());  // stays raised
}

TEST(RunCancellable, ResultExceptionAndCancel) {
    NoTerminal none;

    // Finished first: the value, and nothing printed but the label.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto v = cancel::run_cancellable("Press Esc", [] { return 42; }, none.options());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\x1b[2mPress Esc\x1b[0m\n");
    EXPECT_EQ(v, 42);

    // A failure of the request comes back as it was thrown.
    EXPECT_THROW(cancel::run_cancellable("", []() -> int { throw std::runtime_error("boom"); }, none.options()),
                 std::runtime_error);

    // Cancelled while the request hangs: none, one dim line, and no wait for it.
    auto release = std::make_shared<std::promise<void>>();
    auto gate = release->get_future().share();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = cancel::run_cancellable("", [gate] {
        std::raise(SIGINT);  // the listener is running by the time the request starts
        return gate.wait_for(30s) == std::future_status::ready;
    },
                                     none.options());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[2m(cancelled)\x1b[0m\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    release->set_value();
    EXPECT_FALSE(r);
}

}  // namespace
