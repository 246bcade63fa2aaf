/*
 * Checks which paths the file tools accept and what they may touch once a path is accepted. Most
 * tests share a tree of directories and links, narrow the settings to part of it, and compare
 * either the resolved path or the exact refusal text. Settings start out unconfined, so a test has
 * to set the allowed directories or the sandbox root before its checks mean confinement. Two tests
 * go past path checks and run whole tools against hard links, which no path check can tell from
 * ordinary files. The rest cover the text helpers for paths and patterns, tool names and tool
 * descriptions.
 */
#include <unistd.h>

#include "tool_fixture.hpp"

using namespace vesk;
using namespace vesk::tools;
using namespace vesk::tools::test;

namespace {

struct Confinement : ToolFixture {
    // Inside data, "ln" and "to_secret" lead out, "to_a" and "inner" stay in, and "dangling"
    // points at a name outside that does not exist. data2 sits beside data to catch a comparison
    // by string prefix.
    void SetUp() override {
        fs::create_directories(at("data/sub"));
        fs::create_directories(at("data2"));
        fs::create_directories(at("outside"));
        vesk::test::write_text(at("data/a.txt"), "a");
        vesk::test::write_text(at("outside/secret"), "s");
        fs::create_symlink(at("outside"), at("data/ln"));
        fs::create_symlink(at("outside/secret"), at("data/to_secret"));
        fs::create_symlink(at("data/a.txt"), at("data/to_a"));
        fs::create_symlink(at("outside/missing"), at("data/dangling"));
        fs::create_symlink(at("data/sub"), at("data/inner"));
    }
    // Gives "" when the path is accepted, otherwise the refusal text. The settings are read at
    // each call, so a test may tighten them between two calls.
    std::string validate(const std::string& p) {
        return tools::test::error_of([&] { system::validate_path(p, settings); });
    }
};

}  // namespace

TEST_F(Confinement, AllowedDirectoryAcceptsItsOwnTreeOnly) {
    settings.allowed_dirs = {str("data")};
    const std::string outside = "path '{}' is outside allowed directories";
    struct Case { std::string path; bool ok; const char* why; };
    const Case cases[] = {
        {str("data"), true, "the directory itself"},
        {str("data/a.txt"), true, "an existing file"},
        {str("data/new/deeper/f"), true, "a missing tail inside"},
        {str("data/inner/x"), true, "a link that stays inside"},
        {str("data/to_a"), true, "a link to a file inside"},
        {str("data2/f"), false, "sibling sharing the name prefix"},
        {str("data/../outside/secret"), false, "climbing out with .."},
        {str("outside/secret"), false, "plain absolute path elsewhere"},
        {"/etc/passwd", false, "system file"},
        {str("data/ln/secret"), false, "through a link to outside"},
        {str("data/to_secret"), false, "a link whose target is outside"},
        {str("data/ln/new/f"), false, "link in the middle of a missing path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The refusal quotes the path as the caller wrote it, not the place it resolved to.
        auto err = validate(c.path);
        if (c.ok) EXPECT_EQ(err, "");
        else EXPECT_EQ(err, fmt::format("path '{}' is outside allowed directories", c.path));
    }
}

TEST_F(Confinement, ResolvesToWhatTheSystemWouldTouch) {
    EXPECT_EQ(system::validate_path(str("data/to_a"), settings), at("data/a.txt"));
    EXPECT_EQ(system::validate_path(str("data/new.txt"), settings), at("data/new.txt"));
    // Without confinement the link is followed as far as the path exists, and the missing tail
    // "new/f" is then appended to its target.
    EXPECT_EQ(system::validate_path(str("data/ln/new/f"), settings), at("outside/new/f"));
    EXPECT_EQ(system::validate_path(str("data/./sub//x/"), settings), at("data/sub/x"));
    // A link itself, for delete and move, is not followed.
    EXPECT_EQ(system::validate_link_path(str("data/to_secret"), settings), at("data/to_secret"));
    // Only the last component is left unresolved: "ln" is a parent here, so it is still followed.
    EXPECT_EQ(system::validate_link_path(str("data/ln/secret"), settings), at("outside/secret"));
}

TEST_F(Confinement, RelativePathsUseTheCurrentDirectory) {
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    auto old = fs::current_path();
    fs::current_path(at("data"));
    EXPECT_EQ(system::validate_path("", settings), at("data"));
    EXPECT_EQ(system::validate_path("x/y/z", settings), at("data/x/y/z"));
    // The ".." is accepted because "sub" exists and can really be climbed out of.
    EXPECT_EQ(system::validate_path("sub/../a.txt", settings), at("data/a.txt"));
    fs::current_path(old);
}

TEST_F(Confinement, DotDotBelowAMissingDirectoryIsRefused) {
    // Lexically this is data/x, but "missing" does not exist to climb out of.
    auto err = validate(str("data/missing/../x"));
    EXPECT_EQ(err, fmt::format("path '{}' has '..' below a directory that does not exist", str("data/missing/../x")));
    // Through a link: D/ln/missing/../../.. would otherwise resolve against the link's target.
    EXPECT_NE(validate(str("data/ln/missing/../../../data/a.txt")), "");
}

TEST_F(Confinement, DanglingLinkRefusedOnlyUnderConfinement) {
    EXPECT_EQ(validate(str("data/dangling")), "");  // nothing to escape from
    settings.allowed_dirs = {str("data")};
    const auto msg = fmt::format("path '{}' leads through a symbolic link whose target does not exist",
                                 str("data/dangling"));
    EXPECT_EQ(validate(str("data/dangling")), msg);
    // A name below the dangling link is refused too, since creating it would mean going through
    // the link.
    EXPECT_NE(validate(str("data/dangling/f")), "");
    // As a link to delete, it is the link itself inside the directory.
    EXPECT_EQ(system::validate_link_path(str("data/dangling"), settings), at("data/dangling"));
}

TEST_F(Confinement, SandboxAndAllowedDirectoriesApplyTogether) {
    settings.sandbox_root = at("data");
    EXPECT_EQ(validate(str("data/sub/f")), "");
    EXPECT_EQ(validate(str("data2/f")),
              fmt::format("path '{}' escapes sandbox root '{}'", str("data2/f"), str("data")));
    // The two limits intersect. data/sub/f is inside the sandbox but not in an allowed directory,
    // and outside/secret is the reverse, so both are refused.
    settings.allowed_dirs = {str("outside")};
    EXPECT_EQ(validate(str("data/sub/f")), fmt::format("path '{}' is outside allowed directories", str("data/sub/f")));
    EXPECT_NE(validate(str("outside/secret")), "");
}

// A hard link inside an allowed directory to a file outside it passes every
// path test: a write to the name must give the name a new file, or not
// happen, and never change the file outside.
TEST_F(Confinement, AWriteThroughAHardLinkNeverReachesTheFileOutside) {
    settings.allowed_dirs = {str("data")};
    const auto v = at("outside/v");
    const auto h = str("data/h");
    const auto note = fmt::format("'{}' had other hard links, which may lie outside the allowed directories: it was "
                                  "replaced by a new file, and the other links keep the old contents",
                                  h);
    fs::create_directories(at("data/tree"));
    // Has the same name as the hard link, so copying the contents of data/tree into data lands on
    // data/h.
    vesk::test::write_text(at("data/tree/h"), "tree\n");
    struct Case {
        const char* why;
        std::string tool;
        Json args;
        std::string name;                 // what is looked at afterwards
        std::optional<std::string> holds;  // its contents then; none when gone
        // True when the output must carry exactly the note above. The tree copy is false because
        // its note speaks of the directory instead of a single file.
        bool noted;
    };
    // Append and edit must carry the old contents into the new file, hence "v\nmore\n" and
    // "first\nv\n". Moving or deleting changes only the name, so those cases expect no note.
    const Case cases[] = {
        {"write", "file_write", {{"path", h}, {"content", "new\n"}}, h, "new\n", true},
        {"append", "file_write", {{"path", h}, {"content", "more\n"}, {"append", true}}, h, "v\nmore\n", true},
        {"edit", "file_edit", {{"path", h}, {"action", "insert"}, {"start_line", 1}, {"content", "first"}}, h,
         "first\nv\n", true},
        {"copy onto it", "file_copy", {{"source", str("data/a.txt")}, {"destination", h}}, h, "a", true},
        {"copy a tree over it", "file_copy", {{"source", str("data/tree")}, {"destination", str("data")}}, h,
         "tree\n", false},
        {"move onto it", "file_move", {{"source", str("data/a.txt")}, {"destination", h}}, h, "a", false},
        {"move it", "file_move", {{"source", h}, {"destination", str("data/moved")}}, str("data/moved"), "v\n",
         false},
        {"delete it", "file_delete", {{"path", h}}, h, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        vesk::test::write_text(at("data/a.txt"), "a");
        // Each case starts afresh: creating the hard link fails if the name is still taken, and an
        // earlier move leaves data/moved behind and uses up a.txt.
        fs::remove(h);
        fs::remove(at("data/moved"));
        vesk::test::write_text(v, "v\n");
        fs::permissions(v, fs::perms(0640));
        fs::create_hard_link(v, h);

        auto out = run(c.tool, c.args);
        ASSERT_TRUE(out.success) << out.error.value_or("");
        EXPECT_EQ(vesk::test::read_text(v), "v\n");
        // The mode belongs to the file and not to the name, so a change of permissions made
        // through the link would show here.
        EXPECT_EQ(fs::status(v).permissions(), fs::perms(0640));
        if (c.holds) EXPECT_EQ(vesk::test::read_text(c.name), *c.holds);
        else EXPECT_FALSE(fs::exists(c.name));
        // Three outcomes: the exact note, no note at all, or, for a file_copy that is not marked,
        // a note about files in the destination directory.
        if (c.noted) EXPECT_EQ(out.output["note"], note);
        else if (c.tool != "file_copy") EXPECT_FALSE(out.output.contains("note"));
        else EXPECT_TRUE(out.output["note"].get<std::string>().starts_with("files in '" + str("data") + "'"));
    }
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(at("data")))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();

    // Without confinement the name is the file, as the user linked it: every
    // link sees the write.
    settings.allowed_dirs.clear();
    // The last case deleted h, so the name is free to be linked again.
    fs::create_hard_link(v, h);
    EXPECT_TRUE(run("file_write", {{"path", h}, {"content", "both\n"}}).success);
    EXPECT_EQ(vesk::test::read_text(v), "both\n");
}

// Where the name cannot get a new file (a directory only its files may be
// written in), the write is refused rather than made through the link.
TEST_F(Confinement, AHardLinkThatCannotBeReplacedIsNotWritten) {
    ::chmod(root.c_str(), 0755);  // reachable for the unprivileged child
    fs::create_directories(at("data/locked"));
    const auto v = at("outside/v");
    const auto h = str("data/locked/h");
    vesk::test::write_text(v, "v\n");
    // The file itself is writable by everyone, so a plain write through the link would succeed.
    // Only the directory, closed to new entries below, stands in the way of a replacement.
    fs::permissions(v, fs::perms(0666));
    fs::create_hard_link(v, h);
    ::chmod(str("data/locked").c_str(), 0555);
    settings.allowed_dirs = {str("data")};
    const auto refused = fmt::format("refusing to write '{}': it has other hard links, which may lie outside the "
                                     "allowed directories, and it cannot be replaced by a new file in its directory",
                                     h);
    // The comparisons are made inside the callback and come back as one number, because a failed
    // expectation in a forked child would not be recorded in the parent. 1 means all three calls
    // were refused with this text; 99 would mean the child could not change its user.
    int answered = as_unprivileged([&] {
        return error_of("file_write", {{"path", h}, {"content", "new\n"}}) == refused &&
               error_of("file_edit", {{"path", h}, {"action", "delete"}, {"start_line", 1}}) == refused &&
               error_of("file_write", {{"path", h}, {"content", "+"}, {"append", true}}) == refused;
    });
    ::chmod(str("data/locked").c_str(), 0755);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(vesk::test::read_text(v), "v\n");
}

// The system stops reading a path at a NUL: "data/..\0x" would pass as a
// name inside data and open its parent.
TEST_F(Confinement, APathWithANulIsRefused) {
    settings.allowed_dirs = {str("data")};
    // The NUL is added as a counted string, since a literal "\0x" would be taken as empty when
    // appended.
    const std::string nul_path = str("data/..") + std::string(1, '\0') + "x";
    // The message shows the path only up to the NUL, so it ends in "data/..".
    const auto msg = fmt::format("path '{}' contains a NUL character", str("data/.."));
    EXPECT_EQ(validate(nul_path), msg);
    EXPECT_EQ(tools::test::error_of([&] { system::validate_link_path(nul_path, settings); }), msg);
}

TEST_F(Confinement, RelativeRootThatDoesNotExistAcceptsNothing) {
    // The entry must still count as a limit: if it were dropped, the list would be empty, and an
    // empty list means no confinement.
    settings.allowed_dirs = {"no-such-dir-here"};
    EXPECT_NE(validate(str("data/a.txt")), "");
}

TEST(NormalizePath, Lexical) {
    struct Case { const char* in; const char* out; };
    // Works on the text alone, without looking at the disk. In "a/../../b" the first ".." cancels
    // "a", and the second has nothing left to cancel and is dropped, which leaves "b".
    const Case cases[] = {
        {"/a/b/../c/./d", "/a/c/d"},
        {"a/../../b", "b"},
        {"/../x", "/x"},  // the root stays: never turns relative
        {"/..", "/"},
        {"a//b/", "a/b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(system::normalize_path(c.in), std::filesystem::path(c.out)) << c.in;
}

TEST(GlobMatch, Cases) {
    struct Case { const char* pattern; const char* text; bool want; };
    // Matching is case-sensitive, "*" may match nothing and "?" needs exactly one character. In
    // the last case a matcher that retries every placement of the stars would take far too long,
    // because the text has no "b" to end on.
    const Case cases[] = {
        {"*.txt", "notes.txt", true},
        {"*.txt", "notes.TXT", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"?", "\u00e9", true},  // one character, two bytes
        {"*/*", "a/b", true},
        {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // no blow-up
    };
    for (const auto& c : cases) EXPECT_EQ(system::glob_match(c.pattern, c.text), c.want) << c.pattern << " " << c.text;
}

TEST(ClientTools, NamesAndDispatch) {
    EXPECT_TRUE(system::is_client_tool("file_read"));
    EXPECT_TRUE(system::is_client_tool("turn_summary"));
    EXPECT_FALSE(system::is_client_tool("File_Read"));
    EXPECT_FALSE(system::is_client_tool(""));
    EXPECT_FALSE(system::is_client_tool("tovra:search"));
    system::Settings settings;
    // The refusal lists the tools in a fixed order, so adding, renaming or reordering one changes
    // this text.
    auto err = error_of([&] { system::execute_client_tool("File_Read", Json::object(), settings, "default"); });
    EXPECT_EQ(err,
              "'File_Read' is not a client tool (expected one of: file_read, file_write, file_edit, file_copy, "
              "file_move, file_delete, dir_list, dir_create, shell_exec, agent_temp, turn_summary)");
}

TEST(ToolDescription, FromServerEntry) {
    // A description of the wrong type becomes empty and absent parameters become null; neither
    // makes the entry fail.
    auto d = ToolDescription::from_entry(Json{{"name", "search"}, {"description", 5}});
    EXPECT_EQ(d.name, "search");
    EXPECT_EQ(d.description, "");
    EXPECT_TRUE(d.parameters.is_null());
}

TEST_F(Confinement, RelativePathWithoutCurrentDirectoryGoesToExports) {
    auto old = fs::current_path();
    fs::create_directories(at("gone"));
    fs::current_path(at("gone"));
    // Removing the directory while the process stands in it leaves no current directory to resolve
    // against.
    fs::remove(at("gone"));
    vesk::test::ScopedEnv home("HOME", root.string());
    // Only the file name survives the fallback: "sub" is dropped, and f.txt goes to tovra_exports
    // under HOME.
    EXPECT_EQ(system::validate_path("sub/f.txt", settings), at("tovra_exports/f.txt"));
    fs::current_path(old);
}
