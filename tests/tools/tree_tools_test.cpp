/*
 * Exercises file_copy, file_move, file_delete and dir_create on a small real tree, checking both
 * the tool's answer and what is on disk afterwards. SetUp builds the same tree for each test: a
 * src directory with two files, and outside.txt beside it. Tests that need confinement narrow
 * settings.allowed_dirs partway, and later calls in that body run under it. Many steps build on
 * what earlier ones left on disk, so their order and some expected counts depend on each other.
 */
#include "tool_fixture.hpp"

using namespace vesk;
using namespace vesk::tools;
using namespace vesk::tools::test;
using vesk::test::read_text;
using vesk::test::write_text;

namespace {

struct TreeTools : ToolFixture {
    void SetUp() override {
        fs::create_directories(at("src/sub"));
        write_text(at("src/a.txt"), "A");
        write_text(at("src/sub/b.txt"), "B");
        // Lies in root but not in src, so it is out of bounds once a test allows src alone. Its
        // text shows whether a link was followed and the target changed.
        write_text(at("outside.txt"), "secret");
    }
};

}  // namespace

TEST_F(TreeTools, CopyFilesAndTrees) {
    // Neither new nor new/dir exists yet; the copy makes the missing parents.
    auto out = run("file_copy", {{"source", str("src/a.txt")}, {"destination", str("new/dir/a.txt")}}).output;
    EXPECT_EQ(out, (Json{{"copied", true}, {"source", str("src/a.txt")}, {"destination", str("new/dir/a.txt")}}));
    EXPECT_EQ(read_text(at("new/dir/a.txt")), "A");

    // A tree merges into an existing one; same names are replaced, others stay.
    fs::create_directories(at("dst"));
    // Shares its name with src/a.txt and must be overwritten, while keep.txt has no counterpart in
    // src and must survive.
    write_text(at("dst/a.txt"), "old");
    write_text(at("dst/keep.txt"), "K");
    fs::create_symlink(at("src/a.txt"), at("src/link"));
    // The contents of src land directly in dst, not in dst/src.
    run("file_copy", {{"source", str("src")}, {"destination", str("dst")}});
    EXPECT_EQ(read_text(at("dst/a.txt")), "A");
    EXPECT_EQ(read_text(at("dst/keep.txt")), "K");
    EXPECT_EQ(read_text(at("dst/sub/b.txt")), "B");
    EXPECT_FALSE(fs::is_symlink(at("dst/link")));  // a link becomes the file it points to
    EXPECT_EQ(read_text(at("dst/link")), "A");
}

TEST_F(TreeTools, CopyRefusals) {
    EXPECT_EQ(error_of("file_copy", {{"source", str("src")}}), "missing 'destination' param");
    EXPECT_EQ(error_of("file_copy", Json::object()), "missing 'source' param");
    // The source is missing, yet the parents of the destination are made before that is noticed,
    // as the next check shows.
    EXPECT_EQ(error_of("file_copy", {{"source", str("nope")}, {"destination", str("p/q/r")}}),
              fmt::format("source '{}': No such file or directory (os error 2)", str("nope")));
    EXPECT_TRUE(fs::is_directory(at("p/q")));  // parents come first and stay

    // Onto itself (also through a link) or into its own subtree: the source would be
    // truncated or the copy would never end.
    fs::create_symlink(at("src/a.txt"), at("alias"));
    // The destination is resolved through the link before the comparison, so the message shows
    // src/a.txt twice and not the name "alias".
    EXPECT_EQ(error_of("file_copy", {{"source", str("src/a.txt")}, {"destination", str("alias")}}),
              fmt::format("copy failed: '{}' and '{}' are the same file", str("src/a.txt"), str("src/a.txt")));
    EXPECT_EQ(read_text(at("src/a.txt")), "A");
    EXPECT_EQ(error_of("file_copy", {{"source", str("src")}, {"destination", str("src/sub/copy")}}),
              fmt::format("copy failed: destination '{}' lies inside source directory '{}'", str("src/sub/copy"),
                          str("src")));
    // The refusal comes before the destination directory is made, so nothing is left inside the
    // source.
    EXPECT_FALSE(fs::exists(at("src/sub/copy")));

    // Under confinement, a link to outside is not copied in as a file.
    fs::create_symlink(at("outside.txt"), at("src/sub/leak"));
    // From here on outside.txt is out of bounds, although it lies in the same temporary root.
    settings.allowed_dirs = {str("src"), str("dst")};
    EXPECT_EQ(error_of("file_copy", {{"source", str("src")}, {"destination", str("dst")}}),
              fmt::format("path '{}' is outside allowed directories", str("src/sub/leak")));
    EXPECT_FALSE(fs::exists(at("dst/sub/leak")));

    // Nor is a link already in the destination followed out of it.
    fs::remove(at("src/sub/leak"));
    // The refused copy may already have made dst/sub, and create_symlink throws when the name is
    // taken.
    fs::remove_all(at("dst/sub"));
    fs::create_directories(at("elsewhere"));
    fs::create_symlink(at("elsewhere"), at("dst/sub"));
    // The message names the link in the destination, not the directory it leads to. A copy that
    // followed it would have put b.txt into elsewhere.
    EXPECT_EQ(error_of("file_copy", {{"source", str("src")}, {"destination", str("dst")}}),
              fmt::format("path '{}' is outside allowed directories", str("dst/sub")));
    EXPECT_FALSE(fs::exists(at("elsewhere/b.txt")));
}

TEST_F(TreeTools, Move) {
    auto out = run("file_move", {{"source", str("src/a.txt")}, {"destination", str("m/n/a.txt")}}).output;
    EXPECT_EQ(out, (Json{{"moved", true}, {"source", str("src/a.txt")}, {"destination", str("m/n/a.txt")}}));
    EXPECT_EQ(read_text(at("m/n/a.txt")), "A");
    // As with a copy, the parents of the destination are made first and stay when the move fails.
    EXPECT_EQ(error_of("file_move", {{"source", str("gone")}, {"destination", str("x/y")}}),
              fmt::format("move '{}' -> '{}': No such file or directory (os error 2)", str("gone"), str("x/y")));
    EXPECT_TRUE(fs::is_directory(at("x")));

    // A link moves as a link.
    fs::create_symlink(at("outside.txt"), at("src/ln"));
    // The name is moved without resolving it: had the link been followed, outside.txt itself would
    // have gone and moved_ln would be a plain file.
    run("file_move", {{"source", str("src/ln")}, {"destination", str("moved_ln")}});
    EXPECT_TRUE(fs::is_symlink(at("moved_ln")));
    EXPECT_EQ(read_text(at("outside.txt")), "secret");
}

TEST_F(TreeTools, Delete) {
    // The items field counts a file as 1, but for a directory it counts the entries below and not
    // the directory itself. So tree gives 4, from d and its three files, and an empty directory
    // gives 0.
    struct Case { std::string path; bool recursive; std::string type; int items; };
    fs::create_directories(at("empty"));
    fs::create_directories(at("tree/d"));
    for (auto f : {"tree/d/1", "tree/d/2", "tree/d/3"}) write_text(at(f), "x");
    const Case cases[] = {
        {str("src/a.txt"), false, "file", 1},
        {str("empty"), false, "directory", 0},
        {str("tree"), true, "directory", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto out = run("file_delete", {{"path", c.path}, {"recursive", c.recursive}}).output;
        EXPECT_EQ(out, (Json{{"deleted", true}, {"path", c.path}, {"type", c.type}, {"items_deleted", c.items}}));
        // symlink_status does not follow links, so even a leftover dangling link would be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.path)));
    }
    // Without "recursive" a directory that holds something is refused and left whole. The
    // comparison stops at the prefix and leaves the system's reason open.
    EXPECT_TRUE(error_of("file_delete", {{"path", str("src")}}).starts_with(fmt::format("failed to delete '{}': ", str("src"))));
    EXPECT_TRUE(fs::exists(at("src/sub/b.txt")));

    // Links go as links: the target and its contents stay.
    fs::create_symlink(at("src"), at("dirlink"));
    fs::create_symlink(at("outside.txt"), at("filelink"));
    fs::create_symlink(at("missing"), at("dangling"));
    auto out = run("file_delete", {{"path", str("dirlink")}, {"recursive", true}}).output;
    EXPECT_EQ(out["type"], "directory");
    // The count comes from the directory behind the link. The first case above deleted src/a.txt,
    // so src holds sub and sub/b.txt, which makes 2; reordering the test changes this number.
    EXPECT_EQ(out["items_deleted"], 2);
    EXPECT_TRUE(fs::exists(at("src/sub/b.txt")));
    run("file_delete", {{"path", str("filelink")}});
    EXPECT_EQ(read_text(at("outside.txt")), "secret");
    // The target is looked up before the delete, so a link that leads nowhere is reported as not
    // found.
    EXPECT_EQ(error_of("file_delete", {{"path", str("dangling")}}),
              fmt::format("'{}': No such file or directory (os error 2)", str("dangling")));
}

TEST_F(TreeTools, DeleteAndMoveRefuseRootsAndEmptyPaths) {
    // Both kinds of root are set, with src inside the sandbox root. The last case lies in the
    // sandbox root but outside src and is still refused, so allowed_dirs is the limit that counts
    // there.
    settings.allowed_dirs = {str("src")};
    settings.sandbox_root = root;
    struct Case { const char* tool; Json args; std::string error; };
    const Case cases[] = {
        {"file_delete", {{"path", ""}, {"recursive", true}}, "'path' must not be empty"},
        {"file_move", {{"source", ""}, {"destination", str("src/x")}}, "'source' must not be empty"},
        {"file_delete", {{"path", str("src")}, {"recursive", true}},
         fmt::format("refusing to delete '{}': it is the sandbox root or an allowed directory", str("src"))},
        {"file_delete", {{"path", str("src/sub/..")}, {"recursive", true}},
         fmt::format("refusing to delete '{}': it is the sandbox root or an allowed directory", str("src"))},
        {"file_move", {{"source", str("src")}, {"destination", str("src2")}},
         fmt::format("refusing to move '{}': it is the sandbox root or an allowed directory", str("src"))},
        {"file_delete", {{"path", str("outside.txt")}}, fmt::format("path '{}' is outside allowed directories", str("outside.txt"))},
    };
    // The path is resolved before it is compared with the roots: src/sub/.. is refused as src. For
    // the move of src, the root refusal comes first although src2 is itself outside the allowed
    // directory.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(error_of(c.tool, c.args), c.error);
    }
    EXPECT_TRUE(fs::exists(at("src/a.txt")));
}

TEST_F(TreeTools, DeleteAndMoveLeaveTheWorkingDirectoryAndWhatHoldsARoot) {
    // The working directory belongs to the whole process, so it must be put back however the test
    // ends. As a local, this object is destroyed before the fixture's temporary directory member.
    struct Cwd {
        fs::path saved = fs::current_path();
        ~Cwd() { fs::current_path(saved); }
    } restore;
    fs::current_path(at("src"));
    auto cwd_refusal = [&](std::string_view verb) {
        return fmt::format("refusing to {} '{}': it is the current working directory", verb, str("src"));
    };
    // Seen from src, all four spellings lead back to src, and the message gives the resolved path
    // whichever was used.
    for (std::string_view spelling : {".", "./", "sub/..", "../src"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(error_of("file_delete", {{"path", spelling}, {"recursive", true}}), cwd_refusal("delete"));
    }
    // src is not empty and "recursive" is missing, yet the working directory refusal is the one
    // reported, so that check comes first.
    EXPECT_EQ(error_of("file_delete", {{"path", str("src")}}), cwd_refusal("delete"));
    EXPECT_EQ(error_of("file_move", {{"source", "."}, {"destination", str("elsewhere")}}), cwd_refusal("move"));
    EXPECT_TRUE(fs::exists(at("src/sub/b.txt")));

    // A directory above an allowed directory would take it along.
    fs::current_path(root);
    fs::create_directories(at("a/b"));
    // Root being allowed puts a within bounds, so its refusal can come from nothing but a/b inside
    // it.
    settings.allowed_dirs = {root.string(), str("a/b")};
    auto holds = [&](std::string_view verb) {
        return fmt::format("refusing to {} '{}': it contains the sandbox root or an allowed directory", verb, str("a"));
    };
    EXPECT_EQ(error_of("file_delete", {{"path", str("a")}, {"recursive", true}}), holds("delete"));
    // The relative "a" resolves against root, the working directory since the change above, and
    // shows up as an absolute path in the message.
    EXPECT_EQ(error_of("file_move", {{"source", "a"}, {"destination", str("c")}}), holds("move"));
    EXPECT_TRUE(fs::is_directory(at("a/b")));
    // Beside a root, or inside one, things go as usual.
    fs::create_directories(at("a/b/inner"));
    EXPECT_EQ(error_of("file_delete", {{"path", str("a/b/inner")}}), "");
    // The same directory was refused while it was the working directory; it may go now that the
    // process has moved to root.
    EXPECT_EQ(error_of("file_delete", {{"path", str("src")}, {"recursive", true}}), "");
}

TEST_F(TreeTools, DirCreate) {
    auto out = run("dir_create", {{"path", str("x/y/z")}}).output;
    EXPECT_EQ(out, (Json{{"created", true}, {"path", str("x/y/z")}}));
    EXPECT_TRUE(fs::is_directory(at("x/y/z")));
    // An existing directory is a success and still reports created as true, so the field does not
    // tell whether anything was new.
    EXPECT_EQ(run("dir_create", {{"path", str("x/y/z")}}).output["created"], true);
    // A file holding the name is an error, unlike a directory.
    EXPECT_EQ(error_of("dir_create", {{"path", str("src/a.txt")}}),
              fmt::format("failed to create '{}': File exists (os error 17)", str("src/a.txt")));
    EXPECT_EQ(error_of("dir_create", Json::object()), "missing 'path' param");
}
