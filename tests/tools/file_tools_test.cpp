/*
 * Runs file_read, file_write and file_edit on real files, and tests the line editing behind them
 * directly on strings. The read tests cover size caps, line ranges and unreadable input. The write
 * tests check the contents and also what must survive a write: mode, owner, inode and hard links,
 * with no temporary file left. Cases that depend on permission bits run through as_unprivileged,
 * because root is not bound by those bits. The tools get their limits and their lock from the
 * fixture's settings, which some tests change before a call.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tool_fixture.hpp"

using namespace vesk;
using namespace vesk::tools;
using namespace vesk::tools::test;
using vesk::test::read_text;
using vesk::test::write_text;

namespace {

struct FileTools : ToolFixture {};

// Numbers start at 1, like the tool's line numbers. The last line also ends in a line feed, so 10
// gives ten lines and no empty eleventh.
std::string numbered_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += fmt::format("line{}\n", i);
    return s;
}

}  // namespace

TEST_F(FileTools, ReadWholeFileCapsAtCharacterBoundaries) {
    write_text(at("big.txt"), std::string(100'000, 'x') + "\n");
    auto out = run("file_read", {{"path", str("big.txt")}}).output;
    // 65,536 bytes of text plus the 14 bytes of the marker "...(truncated)"; the bytes field
    // counts the marker too.
    EXPECT_EQ(out["content"].get<std::string>().size(), 65'550u);
    EXPECT_TRUE(out["content"].get<std::string>().ends_with("x...(truncated)"));
    EXPECT_EQ(out["bytes"], 65'550);
    EXPECT_EQ(out["truncated"], true);
    EXPECT_EQ(out["total_lines"], 1);
    // The size on disk, 100,000 characters and one line feed, whatever the cap left out.
    EXPECT_EQ(out["file_size"], 100'001);
    EXPECT_TRUE(out["modified_at"].is_number());

    write_text(at("e.txt"), "\u00e9t\u00e9");
    struct Case { uint64_t max; const char* content; bool truncated; };
    const Case cases[] = {
        {1, "\u00e9...(truncated)", true},  // a started character is kept whole
        {0, "...(truncated)", true},
        {5, "\u00e9t\u00e9", false},         // exactly the size: whole
    };
    for (const auto& c : cases) {
        auto o = run("file_read", {{"path", str("e.txt")}, {"max_bytes", c.max}}).output;
        EXPECT_EQ(o["content"], c.content) << c.max;
        EXPECT_EQ(o["truncated"], c.truncated) << c.max;
    }
}

TEST_F(FileTools, ReadByLines) {
    write_text(at("ten.txt"), numbered_lines(10));
    // A returned value of -1 marks a call that must fall back to whole-file mode, where the line
    // fields are absent.
    struct Case { Json extra; std::string content; int start, end, returned; };
    // The reported end is start + returned - 1, so an empty range ends one line before it starts:
    // 20, 19, 0. A start of 0 is read as 1. With a cap of 8, "line9" takes 5 bytes, but a line
    // feed and "line10" would make 12, so the last line is left out.
    const Case cases[] = {
        {{{"start_line", 3}, {"end_line", 5}}, "line3\nline4\nline5", 3, 5, 3},
        {{{"start_line", 20}}, "", 20, 19, 0},
        {{{"start_line", 5}, {"end_line", 3}}, "", 5, 4, 0},
        {{{"start_line", 2}, {"line_count", 2}}, "line2\nline3", 2, 3, 2},
        {{{"start_line", 2}, {"line_count", 5}, {"end_line", 2}}, "line2", 2, 2, 1},  // end_line wins
        {{{"start_line", 0}, {"line_count", 1}}, "line1", 1, 1, 1},
        {{{"start_line", 9}, {"max_bytes", 8}}, "line9", 9, 9, 1},  // whole lines within the cap
        {{{"start_line", 2.0}}, "", 0, 0, -1},  // 2.0 is no integer: whole-file mode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        Json args = c.extra;
        args["path"] = str("ten.txt");
        auto out = run("file_read", args).output;
        if (c.returned < 0) {
            EXPECT_FALSE(out.contains("start_line"));
            continue;
        }
        EXPECT_EQ(out["content"], c.content);
        EXPECT_EQ(out["start_line"], c.start);
        EXPECT_EQ(out["end_line"], c.end);
        EXPECT_EQ(out["lines_returned"], c.returned);
        // The total covers the whole file in each of these cases, even when the range or the cap
        // ends earlier.
        EXPECT_EQ(out["total_lines"], 10);
    }
}

TEST_F(FileTools, ReadFailures) {
    auto missing = run("file_read", {{"path", str("nope")}});
    EXPECT_FALSE(missing.success);
    EXPECT_TRUE(missing.output.is_null());
    EXPECT_EQ(*missing.error, fmt::format("failed to read '{}': No such file or directory (os error 2)", str("nope")));
    // With a line argument the same missing file fails at opening, so the message says "open"
    // where whole-file mode says "read".
    EXPECT_EQ(error_of("file_read", {{"path", str("nope")}, {"start_line", 1}}),
              fmt::format("failed to open '{}': No such file or directory (os error 2)", str("nope")));
    EXPECT_EQ(error_of("file_read", {{"start_line", 1}}), "missing 'path' param");

    write_text(at("bad.txt"), "ok\n\xff\xfe\n");
    EXPECT_EQ(*run("file_read", {{"path", str("bad.txt")}}).error,
              fmt::format("failed to read '{}': stream did not contain valid UTF-8", str("bad.txt")));
    // Invalid text after the requested lines only ends the count.
    auto lines = run("file_read", {{"path", str("bad.txt")}, {"start_line", 1}, {"end_line", 1}});
    ASSERT_TRUE(lines.success);
    // The file has two lines, but counting stops at the invalid one.
    EXPECT_EQ(lines.output["total_lines"], 1);

    // Only regular files are read: a FIFO would block the call forever.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(*run("file_read", {{"path", str("fifo")}}).error,
              fmt::format("failed to read '{}': not a regular file", str("fifo")));
}

TEST_F(FileTools, WriteModes) {
    // Neither dir nor dir/new exists yet, so the write has to create both.
    auto p = str("dir/new/f.txt");
    auto out = run("file_write", {{"path", p}, {"content", "one"}}).output;
    EXPECT_EQ(out, (Json{{"written", true}, {"path", p}, {"bytes", 3}, {"existed", false}, {"mode", "overwrite"}}));
    EXPECT_EQ(read_text(p), "one");

    ::chmod(p.c_str(), 0640);
    // A new file would get 0644 under the usual umask of 022, so 0640 shows whether the old mode
    // was carried over.
    out = run("file_write", {{"path", p}, {"content", "two"}}).output;
    EXPECT_EQ(out["existed"], true);
    EXPECT_EQ(read_text(p), "two");
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // replaced whole, permission bits kept

    auto refused = run("file_write", {{"path", p}, {"content", "three"}, {"overwrite", false}});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(*refused.error, fmt::format("file '{}' already exists (set overwrite=true to replace)", p));
    EXPECT_EQ(read_text(p), "two");

    // Appending replaces nothing, so overwrite=false does not forbid it.
    out = run("file_write", {{"path", p}, {"content", "+"}, {"overwrite", false}, {"append", true}}).output;
    EXPECT_EQ(out["mode"], "append");
    EXPECT_EQ(read_text(p), "two+");

    EXPECT_EQ(error_of("file_write", {{"path", p}}), "missing 'content' param");
    // A failed write leaves the old file and no temporary file behind.
    fs::create_directories(at("adir"));
    EXPECT_TRUE(error_of("file_write", {{"path", str("adir")}, {"content", "x"}}).starts_with("failed to write '"));
    // Only dir and adir are in root; a temporary file left by the failed write would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

// Two paths with the same inode number on one file system are the same file. Returns 0 if stat
// fails.
ino_t inode_of(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each block makes its own file under root, and the loop at the end walks the whole tree, so a
// .tmp file left behind by one of them is found there.
TEST_F(FileTools, WritesKeepWhatTheFileIs) {
    ::chmod(root.c_str(), 0755);  // reachable for the unprivileged child
    // Mode 0777 lets any user create and rename files here. Only the mode of the file itself can
    // then stop a write, which is what the first two blocks are about.
    fs::create_directories(at("open"));
    ::chmod(str("open").c_str(), 0777);

    {  // a read-only file is not swapped out through its writable directory
        auto p = str("open/ro.txt");
        write_text(p, "old");
        ::chmod(p.c_str(), 0444);
        // The lambda folds its checks into one bool, which comes back from the child as 1 when
        // both tools refused.
        int refused = as_unprivileged([&] {
            return error_of("file_write", {{"path", p}, {"content", "new"}}) ==
                           fmt::format("failed to write '{}': Permission denied (os error 13)", p) &&
                   error_of("file_edit", {{"path", p}, {"action", "insert"}, {"start_line", 1}, {"content", "x"}})
                       .starts_with("failed to write '");
        });
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(read_text(p), "old");
        // Root passes the permission check. The mode must still be 0444 afterwards, whether the
        // file was rewritten or replaced.
        if (::geteuid() == 0) {  // root may write it, and it stays read-only
            EXPECT_EQ(error_of("file_write", {{"path", p}, {"content", "root"}}), "");
            EXPECT_EQ(read_text(p), "root");
            EXPECT_EQ(fs::status(p).permissions(), fs::perms(0444));
        }
    }
    {  // nor is the user's own: its directory and its owner would let a
       // replacement through, the access check alone refuses it
        auto p = str("open/mine.txt");
        write_text(p, "old\n");
        ::chmod(p.c_str(), 0444);
        // Under root the file must be handed to the user the child runs as. Otherwise it already
        // belongs to the user running the test.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(p.c_str(), NOBODY, NOBODY), 0);
        }
        const auto denied = fmt::format("failed to write '{}': Permission denied (os error 13)", p);
        int refused = as_unprivileged([&] {
            return error_of("file_write", {{"path", p}, {"content", "new"}}) == denied &&
                   error_of("file_edit", {{"path", p}, {"action", "insert"}, {"start_line", 1}, {"content", "x"}}) ==
                       denied;
        });
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(read_text(p), "old\n");
    }
    {  // a FIFO is neither replaced nor fed
        // Opening a FIFO for writing can block until a reader appears, and renaming a new file
        // over it would turn it into a regular one. Overwrite and append must therefore both
        // refuse before either happens.
        auto p = str("fifo");
        ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
        EXPECT_EQ(error_of("file_write", {{"path", p}, {"content", "x"}}),
                  fmt::format("failed to write '{}': not a regular file", p));
        EXPECT_EQ(error_of("file_write", {{"path", p}, {"content", "x"}, {"append", true}}),
                  fmt::format("failed to open '{}' for append: not a regular file", p));
        EXPECT_TRUE(fs::is_fifo(p));
    }
    {  // every hard link sees the new contents
        auto a = str("a.txt"), b = str("b.txt");
        write_text(a, "one\n");
        // Renaming a new file over a would give a a new inode and leave b with the old text, so a
        // file with several links has to be written in place.
        fs::create_hard_link(a, b);
        EXPECT_EQ(error_of("file_write", {{"path", a}, {"content", "two\n"}}), "");
        EXPECT_EQ(error_of("file_edit", {{"path", b}, {"action", "insert"}, {"start_line", 9}, {"content", "three"}}),
                  "");
        EXPECT_EQ(read_text(a), "two\nthree\n");
        EXPECT_EQ(inode_of(a), inode_of(b));
    }
    {  // a name of 255 bytes leaves no room for a longer temporary name
        // 255 bytes is the longest file name on common Linux file systems, so a temporary name
        // made by adding a suffix would be rejected. The three calls create, replace and edit the
        // file in turn.
        auto p = root / std::string(255, 'n');
        EXPECT_EQ(error_of("file_write", {{"path", p.string()}, {"content", "a\n"}}), "");
        EXPECT_EQ(error_of("file_write", {{"path", p.string()}, {"content", "b\n"}}), "");
        EXPECT_EQ(error_of("file_edit", {{"path", p.string()}, {"action", "insert"}, {"start_line", 1}, {"content", "c"}}),
                  "");
        EXPECT_EQ(read_text(p), "c\nb\n");
    }
    {  // a writable file in a directory that cannot be written is written in place
        fs::create_directories(at("locked"));
        auto p = str("locked/f.txt");
        write_text(p, "a\n");
        ::chmod(p.c_str(), 0666);
        ::chmod(str("locked").c_str(), 0555);
        // Mode 0555 on the directory forbids creating or renaming anything in it, so the text can
        // only go into the existing file. The unchanged inode proves that it did.
        const auto inode = inode_of(p);
        int written = as_unprivileged([&] {
            return error_of("file_write", {{"path", p}, {"content", "b\n"}}) == "" &&
                   error_of("file_edit", {{"path", p}, {"action", "insert"}, {"start_line", 1}, {"content", "c"}}) == "";
        });
        ::chmod(str("locked").c_str(), 0755);
        EXPECT_EQ(written, 1);
        EXPECT_EQ(read_text(p), "c\nb\n");
        EXPECT_EQ(inode_of(p), inode);
    }
    // Only root can give files away, so other users skip this block. A file newly created by root
    // would belong to root, so a replacement has to take over both owner and group.
    if (::geteuid() == 0) {  // root writing a user's file leaves it theirs
        auto p = str("theirs.txt");
        write_text(p, "a");
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        EXPECT_EQ(error_of("file_write", {{"path", p}, {"content", "b"}}), "");
        struct stat st {};
        ::stat(p.c_str(), &st);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    // No temporary file is left anywhere.
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST_F(FileTools, WriteRefusedOutsideConfinement) {
    fs::create_directories(at("data"));
    fs::create_directories(at("out"));
    // The link lies inside the allowed directory but points to a file outside it that does not
    // exist yet. An open that followed the link would create that file.
    fs::create_symlink(at("out/created"), at("data/dangling"));
    settings.allowed_dirs = {str("data")};
    EXPECT_NE(error_of("file_write", {{"path", str("data/dangling")}, {"content", "x"}}), "");
    // The path begins with the allowed directory as text, but ".." leads out of it, so a plain
    // prefix comparison would let it through.
    EXPECT_NE(error_of("file_write", {{"path", str("data/../out/f")}, {"content", "x"}}), "");
    // The error alone is not enough: a tool could create the file first and fail afterwards.
    EXPECT_FALSE(fs::exists(at("out/created")));
    EXPECT_FALSE(fs::exists(at("out/f")));
}

TEST(ApplyFileEdit, Actions) {
    struct Case {
        const char* text; const char* action; uint64_t start; std::optional<uint64_t> end; const char* content;
        const char* want; const char* why;
    };
    const Case cases[] = {
        {"a\nb\nc\n", "insert", 1, {}, "x", "x\na\nb\nc\n", "before the first line; final line feed kept"},
        {"a\nb\nc", "insert", 9, {}, "x\ny", "a\nb\nc\nx\ny", "beyond the end appends; no final line feed stays so"},
        {"a\nb\nc\nd", "replace", 2, 3, "x\ny", "a\nx\ny\nd", "same count"},
        {"a\nb\nc\nd", "replace", 2, 3, "", "a\nd", "empty content deletes"},
        {"a\nb\nc", "replace", 2, 99, "x", "a\nx", "end cut to the last line"},
        {"a\nb\nc", "delete", 0, {}, "", "a\nb\nc", "start 0 alone is an empty range: nothing deleted"},
        {"a\nb\nc", "replace", 0, {}, "x", "x\na\nb\nc", "start 0 alone inserts before line 1"},
        {"a\nb\nc", "delete", 0, 0, "", "a\nb\nc", "start 0, end 0: empty, no error"},
        {"a\nb\nc", "delete", 0, 1, "", "b\nc", "start 0 counts as 1 for the start"},
        {"a\r\nb\r\n", "insert", 2, {}, "x\ny", "a\r\nx\r\ny\r\nb\r\n", "CRLF kept around inserted lines"},
        {"a\r\nb", "delete", 1, {}, "", "b", "CRLF file without final line end"},
        {"a\nb\n", "delete", 1, 2, "", "", "nothing left"},
        {"", "insert", 1, {}, "x\ny", "x\ny", "empty text"},
        {"a\rb\n", "replace", 1, {}, "c", "c\n", "a lone CR is part of a line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = system::apply_file_edit_text(c.text, c.action, c.start, c.end, c.content);
        // Stops the test here on failure, as the next line dereferences the text.
        ASSERT_TRUE(r.text) << r.error;
        EXPECT_EQ(*r.text, c.want);
    }
    struct Bad { const char* text; const char* action; uint64_t start; std::optional<uint64_t> end; const char* msg; };
    // The order of the range is tested first: start 3 with end 2 is also beyond the two lines and
    // names an unknown action, yet only the range is reported. The test uses the start as given,
    // so 1 with 0 fails here while 0 with 0 passed above.
    const Bad bad[] = {
        {"", "replace", 1, {}, "start_line 1 is beyond end of file (0 lines)"},
        {"", "delete", 1, {}, "start_line 1 is beyond end of file (0 lines)"},
        {"a\nb", "frobnicate", 3, 2, "end_line (2) must be >= start_line (3)"},  // tested before the action
        {"a\nb", "delete", 1, 0, "end_line (0) must be >= start_line (1)"},
        {"a\nb", "frobnicate", 1, {}, "unknown action 'frobnicate' - use 'replace', 'insert', or 'delete'"},
    };
    for (const auto& b : bad) {
        auto r = system::apply_file_edit_text(b.text, b.action, b.start, b.end, "");
        EXPECT_FALSE(r.text);
        EXPECT_EQ(r.error, b.msg);
    }
}

TEST_F(FileTools, EditWritesTheFileAndReportsCounts) {
    auto p = str("f.txt");
    write_text(p, "a\r\nb\r\nc\r\n");
    ::chmod(p.c_str(), 0600);
    auto out = run("file_edit", {{"path", p}, {"action", "replace"}, {"start_line", 2}, {"content", "x\ny"}}).output;
    EXPECT_EQ(out, (Json{{"action", "replace"}, {"path", p}, {"lines_replaced", 1}, {"lines_inserted", 2},
                         {"total_lines_before", 3}, {"total_lines_after", 4}}));
    EXPECT_EQ(read_text(p), "a\r\nx\r\ny\r\nc\r\n");
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The line z goes in before a, and the result reports the 0 that was passed, not the 1 it acts
    // as.
    out = run("file_edit", {{"path", p}, {"action", "insert"}, {"start_line", 0}, {"content", "z"}}).output;
    EXPECT_EQ(out["inserted_at_line"], 0);
    // Removes z and a, which leaves x, y and c for the checks below.
    out = run("file_edit", {{"path", p}, {"action", "delete"}, {"start_line", 1}, {"end_line", 2}}).output;
    EXPECT_EQ(out["lines_deleted"], 2);
    EXPECT_EQ(read_text(p), "x\r\ny\r\nc\r\n");

    // Only insert accepts a start past the end; delete and replace refuse it.
    auto soft = run("file_edit", {{"path", p}, {"action", "delete"}, {"start_line", 9}});
    EXPECT_FALSE(soft.success);
    EXPECT_EQ(*soft.error, "start_line 9 is beyond end of file (3 lines)");
    EXPECT_EQ(error_of("file_edit", {{"path", p}, {"action", "swap"}, {"start_line", 1}}),
              "unknown action 'swap' - use 'replace', 'insert', or 'delete'");
    EXPECT_EQ(error_of("file_edit", {{"path", p}, {"start_line", 1}}), "missing 'action' param");
    // A negative number is treated like an absent one, so the message says "missing", not "out of
    // range".
    EXPECT_EQ(error_of("file_edit", {{"path", p}, {"action", "delete"}, {"start_line", -1}}),
              "missing 'start_line' param");
    EXPECT_EQ(error_of("file_edit", {{"path", str("nope")}, {"action", "delete"}, {"start_line", 1}}),
              fmt::format("failed to read '{}': No such file or directory (os error 2)", str("nope")));
}

TEST_F(FileTools, ConcurrentEditsAreSerialisedByTheLock) {
    // Each edit reads, changes and rewrites the file: without the one lock,
    // overlapping edits would lose each other's lines.
    auto p = str("log.txt");
    write_text(p, "");
    std::atomic<int> done{0};
    // Taken before the first thread starts, so that no edit can finish until it is released.
    auto held = settings.file_lock.acquire();
    std::vector<std::thread> editors;
    for (int i = 0; i < 16; ++i) {
        // The number is captured by value because the loop goes on changing i. The rest is
        // captured by reference and outlives the threads, which are joined below.
        editors.emplace_back([&, i] {
            auto copy = settings;  // copies share the one lock
            system::execute_client_tool(
                "file_edit", {{"path", p}, {"action", "insert"}, {"start_line", 1}, {"content", std::to_string(i)}},
                copy, "default");
            ++done;
        });
    }
    // While a file tool holds the lock, a shell command still runs.
    auto shell = run("shell_exec", {{"command", "echo free"}});
    EXPECT_EQ(shell.output["stdout"], "free\n");
    // Holds whether the editors are already waiting or have not started yet; an edit that ignored
    // the lock could show up here.
    EXPECT_EQ(done, 0);
    // Must come before the joins: the editors wait for this lock, so joining first would hang
    // forever.
    held.reset();
    for (auto& t : editors) t.join();
    auto out = run("file_read", {{"path", p}}).output;
    // Sixteen inserts of one line each into an empty file. If two edits had read the same text,
    // one line would be lost and the total would be 15. The order of the lines depends on the
    // threads, so only the count is checked.
    EXPECT_EQ(out["total_lines"], 16);
}
