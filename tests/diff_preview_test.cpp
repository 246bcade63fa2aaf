/*
 * Checks the coloured preview shown for a file write or edit: which calls get one, how old and new
 * lines are compared, and what appears when the old content cannot be used. The tests work on real
 * files below the temporary directory of `Fixture`, whose settings allow only the subdirectory
 * `ok`. The expected output is built from `hdr`, `plus` and `minus`, so most escape codes stand in
 * one place, and results are compared through `show`.
 */
#include "diff_preview.hpp"

#include <gtest/gtest.h>

#include "support/ansi.hpp"
#include "support/temp_dir.hpp"

using vesk::render::file_write_diff_preview;
using vesk::test::show;
using nlohmann::json;

namespace {

struct Fixture {
    vesk::test::TempDir dir;
    vesk::config::SystemToolsConfig settings;
    // Only `ok` is allowed. A path beside it in the same temporary directory is therefore outside,
    // which the failure test relies on.
    Fixture() { settings.allowed_dirs = {(dir.path() / "ok").string()}; std::filesystem::create_directories(dir.path() / "ok"); }
    std::string at(const std::string& name) const { return (dir.path() / "ok" / name).string(); }
    // An empty result means there is no preview for this call; a problem with the file gives a
    // preview that says so.
    std::optional<std::string> preview(std::string_view tool, json args) const {
        return file_write_diff_preview(tool, args, settings);
    }
};

std::string hdr(const std::string& p) { return "\x1b[2m  --- " + p + "\x1b[0m\n\x1b[2m  +++ " + p + "\x1b[0m\n"; }
std::string plus(std::string_view l) { return "\x1b[32m  + " + std::string(l) + "\x1b[0m\n"; }
std::string minus(std::string_view l) { return "\x1b[31m  - " + std::string(l) + "\x1b[0m\n"; }

}  // namespace

// Three reasons for no preview: a tool that does not write, a path that is not text, and arguments
// that are not an object.
TEST(DiffPreview, OnlyForWritesWithAPath) {
    Fixture f;
    EXPECT_FALSE(f.preview("file_read", {{"path", f.at("a")}}));
    EXPECT_FALSE(f.preview("file_write", {{"path", 5}}));
    EXPECT_FALSE(f.preview("file_write", json::array()));
}

TEST(DiffPreview, ListsRemovedAndAddedLines) {
    Fixture f;
    auto p = f.at("a.txt");
    vesk::test::write_text(p, "one\ntwo\nthree\n");
    struct Case { std::string name; json args; std::string want; };
    std::string many;
    // 45 new lines exceed the limit of 40 that are listed, so the last line of the preview counts
    // the other 5.
    for (int i = 0; i < 45; ++i) many += "n" + std::to_string(i) + "\n";
    std::string many_want = "\x1b[2m  --- " + f.at("new.txt") + "\x1b[0m\n\x1b[2m  +++ " + f.at("new.txt") + "\x1b[0m\n";
    for (int i = 0; i < 40; ++i) many_want += plus("n" + std::to_string(i));
    many_want += "\x1b[32m  + … 5 more added lines\x1b[0m\n";
    // The preview leaves the file alone, so each case starts from the same three lines of 14
    // bytes. Lines are compared without their line breaks and regardless of position: in "replace"
    // the missing final newline does not mark `three` as changed. When the bytes differ but no
    // line is added or removed, only the sizes are reported, as in 14 → 13 for a lost final
    // newline.
    const Case cases[] = {
        {"replace", {{"path", p}, {"content", "one\n2\nthree"}}, hdr(p) + minus("two") + plus("2")},
        {"same", {{"path", p}, {"content", "one\ntwo\nthree\n"}}, "\x1b[2m  (no changes)\x1b[0m"},
        {"swap", {{"path", p}, {"content", "two\none\nthree\n"}}, hdr(p) + "\x1b[2m  (reordering only — 14 → 14 bytes)\x1b[0m\n"},
        {"final newline", {{"path", p}, {"content", "one\ntwo\nthree"}}, hdr(p) + "\x1b[2m  (reordering only — 14 → 13 bytes)\x1b[0m\n"},
        {"append", {{"path", p}, {"content", "four\n"}, {"append", true}}, hdr(p) + plus("four")},
        // What the cleaning removes is marked, a bidirectional override too.
        {"controls", {{"path", p}, {"content", "a\rb\tc\x1b[2J\u202E\n"}}, hdr(p) + minus("one") + minus("two") + minus("three") + plus("a?b\tc?[2J?")},
        {"line break in the path", {{"path", f.at("x\ny.txt")}, {"content", "z"}}, hdr(f.at("x?y.txt")) + plus("z")},
        {"new file", {{"path", f.at("new.txt")}, {"content", many}}, many_want},
        {"edit", {{"path", p}, {"action", "replace"}, {"start_line", 2}, {"end_line", 2}, {"content", "TWO"}},
         hdr(p) + minus("two") + plus("TWO")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = f.preview(c.name == "edit" ? "file_edit" : "file_write", c.args);
        ASSERT_TRUE(got);
        EXPECT_EQ(show(*got), show(c.want));
    }
}

TEST(DiffPreview, FailuresBecomeText) {
    Fixture f;
    auto outside = (f.dir.path() / "elsewhere.txt").string();
    // The header does not say whether a file exists outside the allowed directories; the new lines
    // are still listed.
    auto got = f.preview("file_write", {{"path", outside}, {"content", "x\ny"}});
    ASSERT_TRUE(got);
    EXPECT_EQ(show(*got), show("\x1b[2m  --- (existing file content not previewed)\x1b[0m\n\x1b[2m  +++ " + outside +
                               "\x1b[0m\n" + plus("x") + plus("y")));

    auto big = f.at("big.txt");
    vesk::test::write_text(big, std::string(1 << 20, 'a'));
    got = f.preview("file_write", {{"path", big}, {"content", "b"}});
    EXPECT_NE(got->find("\x1b[31m  - "), std::string::npos);  // exactly the limit: diffed
    // One byte above 1 << 20, that is 1048577. The old content is left out and its size given
    // instead, while the new line still appears.
    vesk::test::write_text(big, std::string((1 << 20) + 1, 'a'));
    got = f.preview("file_write", {{"path", big}, {"content", "b"}});
    EXPECT_EQ(show(*got), show("\x1b[2m  --- " + big + " (existing file too large to diff, 1048577 bytes)\x1b[0m\n\x1b[2m  +++ " +
                               big + "\x1b[0m\n" + plus("b")));

    auto bin = f.at("bin");
    // These two bytes are not valid UTF-8, so the file cannot be shown as text. The reason after
    // the colon is not compared.
    vesk::test::write_text(bin, "\xff\xfe");
    got = f.preview("file_write", {{"path", bin}, {"content", "b"}});
    EXPECT_TRUE(got->starts_with("\x1b[33m  (existing file unreadable: ")) << show(*got);

    auto p = f.at("a.txt");
    vesk::test::write_text(p, "one\n");
    got = f.preview("file_edit", {{"path", p}, {"start_line", 9}, {"content", "new"}});
    EXPECT_TRUE(got->starts_with("\x1b[33m  (file_edit preview unavailable: ")) << show(*got);
    EXPECT_TRUE(got->ends_with(plus("new")));
}
