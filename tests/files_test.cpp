/*
 * Checks that replacing a file whole leaves the right content and mode and no stray temporary
 * files. The tests work on real files in a scratch directory and count or look up its entries
 * after each write, including after a failed one.
 */
#include "files.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace vesk;

namespace {
// The mask drops the file type bits, so a regular file's 0100640 compares equal to 0640.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}
}  // namespace

TEST(Files, WriteWholeKeepsOrSetsMode) {
    test::TempDir dir;
    // Directory "a" does not exist yet, so the first write has to create it.
    auto p = dir / "a" / "b.toml";
    files::write_file_whole(p, "one");
    EXPECT_EQ(test::read_text(p), "one");
    ::chmod(p.c_str(), 0640);
    files::write_file_whole(p, "two");
    EXPECT_EQ(mode_of(p), 0640u);  // existing bits kept
    files::write_file_whole(p, "three", 0600);
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(test::read_text(p), "three");
    // no temporary files left behind
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a"), {}), 1);
}

TEST(Files, FailedReplaceLeavesNoTemporaryFile) {
    test::TempDir dir;
    // A file cannot be renamed over a directory, which makes the replace fail. The one entry
    // counted below is the target itself.
    std::filesystem::create_directory(dir / "target");
    EXPECT_THROW(files::write_file_whole(dir / "target", "x"), std::filesystem::filesystem_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, WriteWholeRemovesTemporariesOfAKilledWriter) {
    test::TempDir dir;
    // Yields the id of a process that has ended. The waitpid matters, since an unreaped child
    // still holds its id.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const auto dead = std::to_string(child), live = std::to_string(::getppid()), self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {".chat.tmp." + dead + ".3", true},
        {".chat.tmp." + self + ".9", false},   // this process may be writing it now
        {".chat.tmp." + live + ".1", false},   // so may another session
        {".chat.tmp.x.1", false},              // not a name this writer makes
        {".chatty.tmp." + dead + ".1", false},  // another file's
    };
    for (const auto& c : cases) test::write_text(dir / c.name, "half");
    // This name has a dead writer's id too, but it is a directory and must survive the cleanup.
    std::filesystem::create_directory(dir / (".chat.tmp." + dead + ".2"));

    files::write_file_whole(dir / ".chat", "{}");
    EXPECT_EQ(test::read_text(dir / ".chat"), "{}");
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / (".chat.tmp." + dead + ".2")));
}
