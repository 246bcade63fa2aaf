// /exec: the merged catalogue, routing by source, and reading tool answers.
#include "cli/exec_ops.hpp"

#include <gtest/gtest.h>

#include "log.hpp"
#include "support/agent_session.hpp"

using namespace vesk;
using namespace vesk::cli::exec_ops;
using test::Answer;

namespace {

// Holds the server and agent of one test, with helpers to fill the tool lists, capture a command's
// text and pick out the requests that execute tools.
struct ExecFixture : test::AgentSession {
    const api::VeskClient& client() const { return agent->client(); }

    // Each entry exercises a merge rule: "both" is in the two lists, "zeta" is twice in one, one
    // entry has no name, and the schemas come under either key, once with an explicit null. Four
    // distinct names remain.
    void serve_catalogue() {
        server.on("GET", "/tools", Answer::json(200, R"({"tools": [
            {"name": "zeta", "description": "line one\nline two", "parameters": {"type": "object"}},
            {"name": "both", "description": "local copy"},
            {"description": "no name"},
            {"name": "zeta", "description": "second zeta"}]})"));
        server.on("GET", "/tools/server", Answer::json(200, R"([
            {"name": "both", "description": "server copy"},
            {"name": "query_collection", "parameters_schema": {"required": ["collection"]}},
            {"name": "nulled", "parameters": null, "parameters_schema": {"x": 1}}])"));
    }

    // What a command printed, escapes removed.
    template <class F>
    std::string output_of(F fn) {
        testing::internal::CaptureStdout();
        fn();
        return log::strip_escapes(testing::internal::GetCapturedStdout());
    }

    // Loading the catalogue is recorded as GET requests too, so only the POSTs are kept, in the
    // order they arrived.
    std::vector<test::RecordedRequest> posts() const {
        std::vector<test::RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.method == "POST") out.push_back(r);
        return out;
    }
};

}  // namespace

TEST(ExecCatalogue, MergesBothSourcesByNameLocalFirst) {
    ExecFixture f;
    f.serve_catalogue();
    auto catalog = build_tool_catalog(f.client());
    std::vector<std::string> names;
    for (const auto& e : catalog) names.push_back(e.name);
    // The merged list is sorted by name across both sources, which lets the checks below use fixed
    // positions. The nameless entry is dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"both", "nulled", "query_collection", "zeta"}));
    EXPECT_EQ(catalog[0].source, ToolSource::Local);          // both sources list it: local wins
    EXPECT_EQ(catalog[0].description, "local copy");
    EXPECT_EQ(catalog[1].parameters, Json(nullptr));           // "parameters": null beats "parameters_schema"
    EXPECT_EQ(catalog[2].parameters, Json::parse(R"({"required": ["collection"]})"));
    EXPECT_EQ(catalog[3].description, "line one\nline two");  // the first "zeta" wins
    // This entry has neither schema key, so the optional is empty. That differs from "nulled"
    // above, whose optional holds a JSON null.
    EXPECT_FALSE(catalog[0].parameters);

    // Arguments made of blanks count as none and give the list. "local" is padded to the width of
    // "server" to align the names, and a tool without a description ends its row right after the
    // name.
    auto listing = f.output_of([&] { cmd_exec_dispatch(f.client(), "   "); });
    EXPECT_NE(listing.find("Available tools: (4 total)\n\n  [local ] both  local copy\n  [server] nulled\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("[local ] zeta  line one line two\n"), std::string::npos);  // one line

    // A name without arguments shows the schema and executes nothing. The null is printed because
    // it was given explicitly.
    auto schema = f.output_of([&] { cmd_exec_dispatch(f.client(), "nulled"); });
    EXPECT_EQ(schema, "nulled (Tovra server)\n\nParameters schema:\nnull\n\n  Run with `/exec nulled <json>`\n");
}

TEST(ExecCatalogue, ASourceThatFailsOnlyWarns) {
    ExecFixture f;
    // No answer is registered for GET /tools, so the local listing fails while the server listing
    // works. The catalogue must still hold the one server tool.
    f.server.on("GET", "/tools/server", Answer::json(200, R"([{"name": "only_server"}])"));
    std::vector<std::string> warnings;
    auto catalog = build_tool_catalog(f.client(), [&](std::string_view w) { warnings.emplace_back(w); });
    ASSERT_EQ(catalog.size(), 1u);
    EXPECT_EQ(catalog[0].source, ToolSource::Server);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("[warn] could not list vesk-local tools: ")) << warnings[0];
}

TEST(ExecRun, EachToolGoesToItsSourcesEndpoint) {
    ExecFixture f;
    f.serve_catalogue();
    f.server.on("POST", "/tools/execute", Answer::json(200, R"({"success": true, "result": {"rows": 2}})"));
    f.server.on("POST", "/tovra/tools/execute", Answer::json(200, R"({"success": true, "result": [1, 2]})"));

    // The value after --params contains a blank inside a JSON string. It must reach the body
    // intact, so the arguments cannot be split at every blank.
    auto local = f.output_of([&] { cmd_exec_dispatch(f.client(), R"(both --params {"path": "a b"})"); });
    EXPECT_EQ(local, "ok\n{\n  \"rows\": 2\n}\n");
    auto server = f.output_of([&] {
        cmd_exec_dispatch(f.client(), R"(--json {"tool": "query_collection", "params": {"collection": "users"}})");
    });
    EXPECT_EQ(server, "ok\n[\n  1,\n  2\n]\n");
    auto bare = f.output_of([&] { cmd_exec_dispatch(f.client(), R"(--json {"tool": "nulled"})"); });

    auto posts = f.posts();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].path, "/tools/execute");
    // Bodies are compared as exact text: compact JSON with sorted keys, which puts "params" before
    // "tool" whatever order the user typed.
    EXPECT_EQ(posts[0].body, R"({"params":{"path":"a b"},"tool":"both"})");
    EXPECT_EQ(posts[1].path, "/tovra/tools/execute");
    EXPECT_EQ(posts[1].body, R"({"params":{"collection":"users"},"tool":"query_collection"})");
    EXPECT_EQ(posts[2].body, R"({"params":{},"tool":"nulled"})");  // an envelope without params
}

TEST(ExecRun, RefusedBeforeAnyRequest) {
    ExecFixture f;
    f.serve_catalogue();
    struct Case { std::string_view args, shown; };
    // Each expected text is a fragment searched for in the output, so a row can leave out the
    // parser's own wording. A bare "--json" counts as an unknown flag, while "--json [1]" parses
    // and fails only because an array has no tool field.
    const Case cases[] = {
        {"--json", "unknown flag '--json' before tool name\nRun `/exec --help` for usage.\n"},
        {"--params {}", "unknown flag '--params' before tool name\n"},
        {"both --params", "params must be valid JSON: "},  // the prefix needs its blank and a remainder
        {"both {nope}", "Hint: try `/exec both` (no args) to see the parameter schema first.\n"},
        {"--json [1]", "--json envelope must have a string `tool` field\nexpected: '{\"tool\":\"<name>\",\"params\":{...}}'\n"},
        {"--json {", "--json arg must be valid JSON: "},
        {"nope {}", "unknown tool: 'nope'\nRun `/exec` to see the full list.\n"},
        {"help", "/exec [tool-name] [json-args]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto shown = f.output_of([&] { cmd_exec_dispatch(f.client(), c.args); });
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    }
    // One fixture serves all the rows, so this single check covers every one of them.
    EXPECT_TRUE(f.posts().empty());
}

TEST(ExecRun, AFailureInsideASuccessfulAnswerIsAFailure) {
    using K = ToolOutcome::Kind;
    struct Case { std::string_view answer; bool envelope; K kind; std::string_view message; Json value; };
    // With the envelope flag set, the outer answer is checked and opened first, then its result is
    // read by the same rules. So {"result": {"result": 5}} gives 5, and a success around an inner
    // failure is a failure. An error that is not a string gets the fallback text, but an empty
    // string is kept as it is.
    const Case cases[] = {
        // The envelope says it failed; its null result must not read as "ok null".
        {R"({"success": false, "error": "path not found", "result": null})", true, K::Failed, "path not found", {}},
        {R"({"success": true, "result": {"success": false}})", true, K::Failed, "(no error message)", {}},
        {R"({"success": false, "error": 7})", false, K::Failed, "(no error message)", {}},
        {R"({"success": false, "error": ""})", false, K::Failed, "", {}},
        {R"({"success": "false", "result": 1})", false, K::Ok, "", Json(1)},  // only the boolean counts
        {R"({"result": {"result": 5}})", true, K::Ok, "", Json(5)},          // unwrapped, then shown
        {R"("plain")", true, K::Ok, "", Json("plain")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto got = read_tool_answer(Json::parse(c.answer), c.envelope);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.message, c.message);
        // Failed rows carry an empty placeholder as their value, so it is compared only for
        // successes.
        if (c.kind == K::Ok) {
            EXPECT_EQ(got.value, c.value);
        }
    }

    ExecFixture f;
    f.serve_catalogue();
    // The same failed answer now goes through the whole command: the HTTP status is 200, yet the
    // user must see a failure with the tool's name.
    f.server.on("POST", "/tools/execute",
                Answer::json(200, R"({"success": false, "error": "path not found", "result": null})"));
    EXPECT_EQ(f.output_of([&] { cmd_exec_dispatch(f.client(), "zeta {}"); }), "zeta failed: path not found\n");
    // An HTTP error is worded as a dispatch error, which sets it apart from a tool that ran and
    // reported failure.
    f.server.on("POST", "/tovra/tools/execute", Answer::json(500, R"({"error": "boom"})"));
    EXPECT_EQ(f.output_of([&] { cmd_exec_dispatch(f.client(), "query_collection {}"); }),
              "query_collection dispatch error: agent error: 500 Internal Server Error: boom\n");
}

TEST(ExecText, OneLineDescriptionsAreCutByCharacters) {
    // The carriage return and the newline each become a blank, hence two blanks between the
    // letters.
    EXPECT_EQ(truncate_oneline("a\r\nb", 80), "a  b");
    // Each é takes two bytes in UTF-8, so a cut after two bytes would keep just one of them. The
    // ellipsis comes on top of the limit, and a text exactly at the limit, as in the next line,
    // gets none.
    EXPECT_EQ(truncate_oneline("ééé", 2), "éé\u2026");
    EXPECT_EQ(truncate_oneline("abc", 3), "abc");
}
