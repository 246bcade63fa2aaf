/*
 * Exercises the agent_temp tool through the shared fixture, then calls turn_summary directly
 * without one. The scratch directory for an agent is derived from a home taken from the
 * environment, which points at the fixture's temporary root. The first test is one running story:
 * each step depends on the files left by the steps before it, up to the final clean. Refusals by
 * agent_temp arrive as exceptions whose text is compared, whereas turn_summary reports failure in
 * its return value.
 */
#include "tool_fixture.hpp"
#include "tools/turn_summary.hpp"

using namespace vesk;
using namespace vesk::tools;
using namespace vesk::tools::test;

namespace {

struct AgentTemp : ToolFixture {
    // The base is built before this member, so root is already a real path here.
    vesk::test::ScopedEnv home{"TOVRA_CLIENT_HOME", root.string()};
    fs::path scratch = root / "agents" / "default";
};

}  // namespace

TEST_F(AgentTemp, CreateListClean) {
    EXPECT_EQ(run("agent_temp", {{"action", "list"}}).output,
              (Json{{"path", scratch.string()}, {"entries", Json::array()}, {"count", 0}}));
    EXPECT_FALSE(fs::exists(scratch));  // listing creates nothing

    // Both missing levels are created by one call, so "a/b" adds two directories.
    auto out = run("agent_temp", {{"action", "create"}, {"subdir", "a/b"}}).output;
    EXPECT_EQ(out, (Json{{"path", (scratch / "a/b").string()}, {"exists", true}}));
    EXPECT_TRUE(fs::is_directory(scratch / "a/b"));
    vesk::test::write_text(scratch / "f1", "12");
    vesk::test::write_text(scratch / "a/f2", "x");

    out = run("agent_temp", {{"action", "list"}}).output;
    EXPECT_EQ(out["count"], 2);
    // Keyed by name so that the test does not depend on the order of the listing.
    std::map<std::string, Json> by_name;
    for (const auto& e : out["entries"]) by_name[e["name"]] = e;
    EXPECT_EQ(by_name["f1"], (Json{{"name", "f1"}, {"type", "file"}, {"size", 2}}));
    EXPECT_EQ(by_name["a"]["type"], "directory");

    vesk::test::write_text(scratch / "plain", "x");
    EXPECT_TRUE(error_of("agent_temp", {{"action", "list"}, {"subdir", "plain"}}).starts_with("failed to read temp dir: "));

    // Items are counted at every depth: a, a/b, a/f2, f1 and plain make 5, although the earlier
    // list counted only the top level.
    out = run("agent_temp", {{"action", "clean"}}).output;
    EXPECT_EQ(out, (Json{{"cleaned", true}, {"path", scratch.string()}, {"items_removed", 5}}));
    EXPECT_FALSE(fs::exists(scratch));
    out = run("agent_temp", {{"action", "clean"}}).output;
    EXPECT_EQ(out, (Json{{"cleaned", false}, {"path", scratch.string()}, {"reason", "temp directory does not exist"}}));
}

TEST_F(AgentTemp, EscapesAreRefused) {
    fs::create_directories(scratch);
    fs::create_directories(at("elsewhere"));
    // "out/new" has no ".." in it, so only resolving the link shows that it leaves the scratch
    // directory.
    fs::create_symlink(at("elsewhere"), scratch / "out");
    const std::string traversal = "contains path traversal - only simple subdirectory names allowed";
    struct Case { std::string subdir; std::string error; };
    const Case cases[] = {
        {"../other", "subdir '../other' " + traversal},
        {"a..b", "subdir 'a..b' " + traversal},
        {"/etc", "subdir '/etc' " + traversal},
        {"\\x", "subdir '\\x' " + traversal},
        {"out/new", "subdir escapes temp directory sandbox"},  // a link leading out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subdir);
        EXPECT_EQ(error_of("agent_temp", {{"action", "create"}, {"subdir", c.subdir}}), c.error);
    }
    EXPECT_FALSE(fs::exists(at("elsewhere/new")));
    // The action is judged only after the home and the subdir passed.
    EXPECT_EQ(error_of("agent_temp", {{"action", "delete"}, {"subdir", "../x"}}), "subdir '../x' " + traversal);
    EXPECT_EQ(error_of("agent_temp", {{"action", "delete"}}), "unknown action 'delete' - use 'create', 'list', or 'clean'");
    EXPECT_EQ(error_of("agent_temp", Json::object()), "missing 'action' param");

    for (std::string agent : {"../x", "a/b", "", "."}) {
        SCOPED_TRACE(agent);
        // The fixture's own error_of takes no agent and hides the free function, hence the
        // qualified call. Clean is the action used because a wrongly accepted "." would remove the
        // agents directory, scratch included.
        auto err = tools::test::error_of([&] { run("agent_temp", {{"action", "clean"}}, agent); });
        EXPECT_EQ(err, fmt::format("invalid agent name '{}'", agent));
    }
    EXPECT_TRUE(fs::exists(scratch));
}

TEST(TurnSummary, CleansTheStatement) {
    TurnSummaryTool tool;
    // Text is trimmed, and blank text becomes null. In options the number and the empty string are
    // dropped before the cut to five, so "e" is still kept while "f" and "g" are not.
    auto out = tool.execute({{"understood", "  fix the build \n"},
                             {"next_steps", " \t "},
                             {"options", {"a", 1, "", " b ", "c", "d", "e", "f", "g"}}});
    ASSERT_TRUE(out.success);
    EXPECT_EQ(out.output, (Json{{"understood", "fix the build"}, {"next_steps", nullptr},
                                {"options", {"a", "b", "c", "d", "e"}}}));
    EXPECT_EQ(tool.execute({{"understood", "x"}, {"options", "a"}}).output["options"], Json::array());
    auto empty = tool.execute({{"understood", "   "}});
    EXPECT_FALSE(empty.success);
    EXPECT_TRUE(empty.output.is_null());
    EXPECT_EQ(*empty.error,
              "turn_summary requires a non-empty `understood`: a one-line restatement of what the user asked for");
}
