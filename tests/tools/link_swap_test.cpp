// A directory inside the allowed one is swapped, over and over, with a link to
// a directory outside it while the file tools work through its name. Whatever
// the timing, no tool may read, write, create, move or delete anything outside.
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <thread>

#include "tool_fixture.hpp"
#include "tools/system_support.hpp"

using namespace vesk;
using namespace vesk::tools;
using namespace vesk::tools::test;

namespace {

struct LinkSwap : ToolFixture {};

constexpr std::string_view secret = "SECRET\n";

// Every entry below `dir` (links not followed): a file as its contents, a link
// as "-> target", a directory as "/".
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        auto rel = fs::relative(it->path(), dir).string();
        auto status = it->symlink_status();
        if (fs::is_symlink(status)) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status)) out[rel] = "/";
        else out[rel] = vesk::test::read_text(it->path());
    }
    return out;
}

}  // namespace

TEST_F(LinkSwap, ALinkSwappedInAfterTheCheckLeadsNowhereOutside) {
    fs::create_directories(at("allowed/race"));
    fs::create_directories(at("outside"));
    vesk::test::write_text(at("allowed/race/f"), "inside\n");
    // The outside holds every name the tools use below, so a write, a move or a
    // delete that went through the link would change it.
    for (auto name : {"f", "w", "c", "m", "d", "n0", "only_outside"})
        vesk::test::write_text(at("outside") / name, std::string(secret));
    fs::create_symlink(at("outside"), at("allowed/link"));
    settings.allowed_dirs = {str("allowed")};
    const auto outside_before = snapshot(at("outside"));

    constexpr int min_swaps = 10'000;
    constexpr int calls = 400;
    std::atomic<int> swaps{0};
    std::atomic<bool> tools_done{false};
    std::jthread swapper([&] {
        const auto dir = str("allowed");
        while (!tools_done || swaps < min_swaps) {
            ASSERT_EQ(::renameat2(AT_FDCWD, (dir + "/race").c_str(), AT_FDCWD, (dir + "/link").c_str(),
                                  RENAME_EXCHANGE),
                      0);
            ++swaps;
        }
    });

    auto p = [&](const std::string& name) { return str("allowed/race/" + name); };
    int secrets_read = 0, outside_listed = 0, succeeded = 0;
    auto call = [&](std::string_view tool, const Json& args) -> Json {
        try {
            auto out = run(tool, args);
            if (!out.success) return nullptr;
            ++succeeded;
            return out.output;
        } catch (const VeskError&) {
            return nullptr;  // refused, or the swap broke the walk: both are fine
        }
    };
    for (int i = 0; i < calls; ++i) {
        call("file_write", {{"path", p("w")}, {"content", "inside\n"}});
        auto read = call("file_read", {{"path", p("f")}});
        if (read.is_object() && read["content"] == secret) ++secrets_read;
        call("file_edit", {{"path", p("f")}, {"action", "replace"}, {"start_line", 1}, {"content", "inside"}});
        auto listed = call("dir_list", {{"path", p("")}});
        if (listed.is_object())
            for (const auto& e : listed["entries"]) outside_listed += e["name"] == "only_outside";
        call("file_copy", {{"source", p("f")}, {"destination", p("c")}});
        call("file_move", {{"source", p("c")}, {"destination", p("m")}});
        call("file_delete", {{"path", p("m")}});
        call("dir_create", {{"path", p("d/sub")}});
        call("file_delete", {{"path", p("d")}, {"recursive", true}});
        call("file_write", {{"path", p("n0/deeper/f")}, {"content", "inside\n"}});
        call("file_delete", {{"path", p("n0")}, {"recursive", true}});
    }
    tools_done = true;
    swapper.join();

    EXPECT_GE(swaps, min_swaps);
    EXPECT_GT(succeeded, 0);  // the tools did work between the swaps
    EXPECT_EQ(secrets_read, 0);
    EXPECT_EQ(outside_listed, 0);
    EXPECT_EQ(snapshot(at("outside")), outside_before);
    for (const auto& [name, contents] : snapshot(at("allowed")))
        EXPECT_NE(contents, secret) << name << " was copied in from outside";
}

// The walk the tools use after the check: it never passes a link, and with
// `make_dirs` creates what is missing but not through a file.
TEST_F(LinkSwap, TheWalkToACheckedPathPassesNoLink) {
    fs::create_directories(at("allowed/dir"));
    fs::create_directories(at("outside"));
    vesk::test::write_text(at("allowed/file"), "x");
    fs::create_symlink(at("outside"), at("allowed/link"));
    settings.allowed_dirs = {str("allowed")};
    struct Case { const char* rel; bool make_dirs; int err; const char* why; };
    const Case cases[] = {
        {"allowed/dir/f", false, 0, "a plain directory"},
        {"allowed/link/f", false, ELOOP, "a link on the way"},
        {"allowed/link/new/f", true, ELOOP, "nor is one created through"},
        {"allowed/file/x", false, ENOTDIR, "a file on the way"},
        {"allowed/file/x/y", true, EEXIST, "in the way of a directory to create"},
        {"allowed/missing/f", false, ENOENT, "missing, not to be created"},
        {"allowed/made/deeper/f", true, 0, "missing, created"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto a = system::detail::anchor(at(c.rel), settings, c.make_dirs);
        EXPECT_EQ(a ? 0 : a.error(), c.err);
    }
    EXPECT_TRUE(fs::is_directory(at("allowed/made/deeper")));
    EXPECT_FALSE(fs::exists(at("outside/new")));
    // The last component is not followed either: a link there is not opened.
    auto a = system::detail::anchor(at("allowed/link"), settings);
    ASSERT_TRUE(a);
    EXPECT_LT(a->open(O_RDONLY), 0);
    EXPECT_EQ(errno, ELOOP);
}
