/*
 * Covers the log from text to file: removal of escape sequences, rotation by size, file
 * permissions, the settings that choose the path, and the process-wide logger that ties these
 * together. The file tests work on a temporary directory and prepare the old generations by hand,
 * then write through a RotatingFile and look at what is on disk. The logger test needs a process
 * of its own, as its path is taken from the environment when it is built.
 */
#include "log.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace vesk;
namespace fs = std::filesystem;

TEST(Log, StripsEscapeSequences) {
    struct Case { std::string_view in, want; };
    // An OSC sequence may end in BEL or in ESC backslash, and both are consumed with it. A
    // two-character escape loses both characters: "a", ESC, "c", "b" becomes "ab". Non-ASCII text
    // passes through unchanged.
    const Case cases[] = {
        {"\x1b[31mred\x1b[0m word", "red word"},
        {"a\x1b[12", "a"},                       // unterminated CSI eats the rest
        {"t\x1b]0;title\x07x", "tx"},
        {"t\x1b]0;title\x1b\\x", "tx"},
        {"a\x1bPdata\x1b\\b", "ab"},
        {"a\x1b" "cb", "ab"},
        {"end\x1b", "end\x1b"},                  // a trailing ESC stays
        {"arrow \u2192 dash \u2014", "arrow \u2192 dash \u2014"},
    };
    for (const auto& c : cases) EXPECT_EQ(log::strip_escapes(c.in), c.want) << c.in;
}

TEST(Log, RotationShiftsGenerations) {
    test::TempDir dir;
    auto p = dir / "vesk.log";
    // One byte below the limit, so the first write still goes to this file and takes it to
    // ROTATE_AT - 1 + 2 = ROTATE_AT + 1 bytes. The size is looked at before a write, not after,
    // which is why a file may end up slightly over the limit.
    test::write_text(p, std::string(log::ROTATE_AT - 1, 'x'));
    test::write_text(log::rotated_path(p, 1), "one");
    test::write_text(log::rotated_path(p, 2), "two");
    test::write_text(log::rotated_path(p, 3), "three");
    {
        auto f = log::RotatingFile::open(p);
        f->write_line("a\n");  // 5 MiB - 1 before the write: no rotation yet
        EXPECT_EQ(fs::file_size(p), log::ROTATE_AT + 1);
        f->write_line("b\n");
    }
    // The second write found the file over the limit and moved it to generation 1 before writing.
    // "one" and "two" each moved up by one, and "three" fell off the end.
    EXPECT_EQ(test::read_text(p), "b\n");
    EXPECT_EQ(fs::file_size(log::rotated_path(p, 1)), log::ROTATE_AT + 1);
    EXPECT_EQ(test::read_text(log::rotated_path(p, 2)), "one");
    EXPECT_EQ(test::read_text(log::rotated_path(p, 3)), "two");
}

TEST(Log, RotationWithoutGenerationsMakesOnlyTheFirst) {
    test::TempDir dir;
    auto p = dir / "vesk.log";
    // Exactly at the limit already rotates; together with the test above this pins the boundary to
    // the byte.
    test::write_text(p, std::string(log::ROTATE_AT, 'x'));
    log::RotatingFile::open(p)->write_line("b\n");
    EXPECT_TRUE(fs::exists(log::rotated_path(p, 1)));
    EXPECT_FALSE(fs::exists(log::rotated_path(p, 2)));
}

TEST(Log, ALogLeftReadableByOthersIsMadePrivateWhenOpened) {
    test::TempDir dir;
    auto p = dir / "vesk.log";
    test::write_text(p, "older\n");
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    log::RotatingFile::open(p)->write_line("newer\n");
    // Group and others lose their read bits on an existing file too, and its old content is kept
    // and appended to.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_text(p), "older\nnewer\n");
}

TEST(Log, LogFileSettingAndPaths) {
    test::TempDir dir;
    test::ScopedEnv home("TOVRA_CLIENT_HOME", dir.path().string());
    {
        test::ScopedEnv off("LOG_FILE", "off");
        EXPECT_FALSE(log::default_log_path());
        // "off" disables the default path, yet the plain file path is still available from
        // log_file_path.
        EXPECT_EQ(log::log_file_path(), dir / "vesk.log");
    }
    {
        test::ScopedEnv upper("LOG_FILE", "OFF");  // exact comparison
        EXPECT_EQ(log::default_log_path(), fs::path("OFF"));
    }
    // Paths compare element by element, so the leading "./" given to a bare file name is part of
    // the expected result.
    EXPECT_EQ(log::rotated_path("vesk.log", 2), fs::path("./vesk.log.2"));
}

// The logger is built once per process, so these run in a forked child.
TEST(LogDeathTest, WritesCleanLinesToAPrivateFileKeepsRingAndHonoursThreshold) {
    test::TempDir dir;
    auto path = dir / "sub" / "v.log";
    // The child exits with 0 if every condition in ok holds. It logs n0 to n50, 51 entries for a
    // ring of 50, so the oldest entry left is n1, while the file still has n0. Setting LOG_FILE
    // inside the child leaves the parent's environment alone.
    EXPECT_EXIT(
        {
            ::setenv("LOG_FILE", path.c_str(), 1);
            vesk_log(log::DEBUG, "x", "dropped");
            vesk_log(log::INFO, "", "no tag");
            // A server body: `cat` of the file must not talk to the terminal.
            vesk_log(log::ERROR, "http", "body \x1b]52;c;eA==\x07 a\rb\bc\x7f\u009b2J\tend\u202E\u2066\x1b");
            vesk_log(log::WARN, "chat:\x1b]0;t\x07\u009b" "1", "m");  // a tag holding a server's id
            // A line break in quoted text cannot start a forged entry.
            vesk_log(log::WARN, "agents", "failed to switch to 'x\n[2026-01-01 00:00:00.000] [ERROR] forged'");
            for (int i = 0; i < 51; ++i) vesk_log(log::WARN, "http", "n" + std::to_string(i));
            auto ring = log::recent_entries();
            auto text = test::read_text(path);
            bool ok = ring.size() == 50 && ring.front().message == "n1" && ring.back().level == "WARN" &&
                      text.find("dropped") == std::string::npos && text.find("] [INFO ] no tag\n") != std::string::npos &&
                      text.find("] [WARN ] [http] n0\n") != std::string::npos &&
                      text.find("] [WARN ] [chat:1] m\n") != std::string::npos &&
                      text.find("] [ERROR] [http] body  abc2J\tend\n") != std::string::npos &&
                      text.find("switch to 'x\n    [2026-01-01 00:00:00.000] [ERROR] forged'\n") != std::string::npos;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Checked by the parent after the child has ended. std::exit does not destroy local objects,
    // so the child's copy of dir does not remove the directory.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
