/*
 * Builds small trees under the fixture's root, runs the dir_list tool on them and checks the JSON
 * that comes back. Calls mostly go through list(), which points the tool at root, and names()
 * reduces a result to its entry names so that order can be compared. Tests that need another path
 * or an error text call run or error_of directly. The count, total_matched and truncated fields
 * together tell a full listing from one cut short.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include "tool_fixture.hpp"

using namespace vesk;
using namespace vesk::tools;
using namespace vesk::tools::test;
using vesk::test::write_text;

namespace {

struct DirList : ToolFixture {
    // Takes the arguments by value, so a caller can reuse its own Json; a path already in them is
    // overwritten.
    Json list(Json args) {
        args["path"] = root.string();
        return run("dir_list", args).output;
    }
    static std::vector<std::string> names(const Json& out) {
        std::vector<std::string> v;
        for (const auto& e : out["entries"]) v.push_back(e["name"]);
        return v;
    }
    // lutimes changes a symbolic link itself, not its target. Times are whole seconds.
    void set_mtime(const std::string& rel, time_t t) {
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        ::lutimes(at(rel).c_str(), tv);
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(DirList, EmptyDirectoryAndBounds) {
    auto out = list(Json::object());
    EXPECT_EQ(out, (Json{{"path", root.string()}, {"entries", Json::array()}, {"count", 0}, {"total_matched", 0},
                         {"truncated", false}, {"pattern", nullptr}, {"sort_by", "name"}}));
    for (int i = 0; i < 5; ++i) write_text(at(fmt::format("f{}", i)), "x");
    // Values that are no plain non-negative integer mean the default of 200.
    for (Json bad : {Json("2"), Json(2.0), Json(2.5), Json(-1)}) EXPECT_EQ(list({{"max_entries", bad}})["count"], 5);
    out = list({{"max_entries", 2}});
    EXPECT_EQ(out["count"], 2);
    EXPECT_EQ(out["truncated"], true);  // entries were left out
    out = list({{"max_entries", 5}});
    EXPECT_EQ(out["truncated"], false);  // exactly all of them
    EXPECT_EQ(out["total_matched"], 5);
    // Zero is a valid limit, not a request for the default: nothing is listed although five files
    // match.
    out = list({{"max_entries", 0}});
    EXPECT_EQ(out["count"], 0);
    EXPECT_EQ(out["truncated"], true);
}

TEST_F(DirList, FiltersRunDuringTheWalk) {
    fs::create_directories(at("docs/x/.cache"));
    write_text(at("docs/notes.txt"), "n");
    write_text(at("docs/x/.cache/data"), "d");
    write_text(at(".env"), "e");
    for (int i = 0; i < 30; ++i) write_text(at(fmt::format("other{}.log", i)), "x");
    // The pattern ignores case, and max_entries limits the matches, not the entries looked at.
    auto out = list({{"recursive", true}, {"pattern", "*.TXT"}, {"max_entries", 5}});
    EXPECT_EQ(names(out), Names{"docs/notes.txt"});  // found past 30 non-matching entries
    EXPECT_EQ(out["truncated"], false);
    EXPECT_EQ(out["pattern"], "*.TXT");
    // An empty pattern is still a filter and matches nothing; with no filter this call would list
    // docs and the 30 logs.
    EXPECT_EQ(names(list({{"pattern", ""}})), Names{});

    auto hidden = names(list({{"recursive", true}, {"pattern", "*a*"}}));
    EXPECT_EQ(hidden, Names{"docs/x/.cache/data"});  // .cache left out, its contents not
    auto shown = names(list({{"recursive", true}, {"pattern", "*a*"}, {"show_hidden", true}}));
    EXPECT_EQ(shown, (Names{"docs/x/.cache", "docs/x/.cache/data"}));
}

TEST_F(DirList, TheWalkLooksAtABoundedNumberOfEntries) {
    // At most 100 entries per entry asked for, never fewer than 10,000.
    fs::create_directories(at("d"));
    for (int i = 0; i < 9'999; ++i) write_text(at(fmt::format("d/f{}", i)), "");
    // 100 times 10 is only 1,000, so the floor of 10,000 applies here.
    auto nothing = Json{{"recursive", true}, {"pattern", "*.none"}, {"max_entries", 10}};
    auto out = list(nothing);  // "d" and its 9,999 files: every entry looked at
    EXPECT_EQ(out["truncated"], false);
    // This is entry 10,001, one more than the walk may look at.
    write_text(at("d/one-more"), "");
    out = list(nothing);
    EXPECT_EQ(out["count"], 0);
    EXPECT_EQ(out["total_matched"], 0);
    // Truncated can be true with no match at all: it also says that part of the tree was not seen.
    EXPECT_EQ(out["truncated"], true);  // the bound stopped the walk
    // 101 times 100 gives 10,100, enough for all 10,001 entries.
    nothing["max_entries"] = 101;
    EXPECT_EQ(list(nothing)["truncated"], false);
}

TEST_F(DirList, SortOrders) {
    write_text(at("b"), "12345");
    write_text(at("a"), "");
    write_text(at("C"), "123");
    fs::create_directories(at("d"));
    set_mtime("b", 1000);
    set_mtime("a", 3000);
    set_mtime("C", 2000);
    set_mtime("d", 500);
    // Names sort by byte value, so an upper-case C comes before a.
    EXPECT_EQ(names(list(Json::object())), (Names{"C", "a", "b", "d"}));
    auto by_size = names(list({{"sort_by", "size"}}));
    EXPECT_EQ((Names{by_size[0], by_size[1]}), (Names{"b", "C"}));  // then a and d (null) in walk order
    // Newest first: 3000, 2000, 1000, 500.
    EXPECT_EQ(names(list({{"sort_by", "modified"}})), (Names{"a", "C", "b", "d"}));
    // An unknown sort key is no error: the order falls back to names, while the key is echoed as
    // given.
    auto out = list({{"sort_by", "modified_at"}});
    EXPECT_EQ(names(out), (Names{"C", "a", "b", "d"}));
    EXPECT_EQ(out["sort_by"], "modified_at");
}

TEST_F(DirList, EntryRecords) {
    fs::create_directories(at("real"));
    write_text(at("real/inside"), "x");
    fs::create_symlink(at("real"), at("link"));
    // The byte 0xff never occurs in UTF-8, so the name comes back with U+FFFD in its place.
    write_text(at(std::string("bad\xff")), "x");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    auto out = list({{"recursive", true}});
    std::map<std::string, Json> by_name;
    for (const auto& e : out["entries"]) by_name[e["name"]] = e;
    EXPECT_EQ(by_name["real"]["type"], "directory");
    EXPECT_EQ(by_name["real/inside"]["type"], "file");
    EXPECT_EQ(by_name["fifo"]["type"], "other");  // not a file one could read or write
    EXPECT_EQ(by_name["fifo"]["size"], 0);
    EXPECT_TRUE(by_name["real"]["size"].is_null());
    EXPECT_EQ(by_name["link"]["type"], "file");  // not followed, not descended into
    // The size of a symbolic link is the length of the target path it stores.
    EXPECT_EQ(by_name["link"]["size"], at("real").string().size());
    EXPECT_FALSE(by_name.contains("link/inside"));
    EXPECT_TRUE(by_name.contains("real/inside"));
    EXPECT_TRUE(by_name.contains("bad\ufffd"));

    // A character device, as every system has one.
    auto dev = run("dir_list", {{"path", "/dev"}, {"pattern", "null"}}).output["entries"];
    ASSERT_EQ(dev.size(), 1u);
    EXPECT_EQ(dev[0]["type"], "other");
}

TEST_F(DirList, Failures) {
    write_text(at("file"), "x");
    EXPECT_EQ(error_of("dir_list", {{"path", str("file")}}), fmt::format("'{}' is not a directory", str("file")));
    EXPECT_EQ(error_of("dir_list", {{"path", str("nope")}}),
              fmt::format("'{}': No such file or directory (os error 2)", str("nope")));
    // The directory above an allowed one is not allowed itself. The check refuses root even though
    // sub is never created.
    settings.allowed_dirs = {str("sub")};
    EXPECT_EQ(error_of("dir_list", {{"path", root.string()}}),
              fmt::format("path '{}' is outside allowed directories", root.string()));
}
