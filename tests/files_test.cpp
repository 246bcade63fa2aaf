#include "files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace vesk;

namespace {
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}
}  // namespace

TEST(Files, WriteWholeKeepsOrSetsMode) {
    test::TempDir dir;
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
    std::filesystem::create_directory(dir / "target");
    EXPECT_THROW(files::write_file_whole(dir / "target", "x"), std::filesystem::filesystem_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
