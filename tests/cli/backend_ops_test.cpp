// /backend: the apply parameters, the answers' rendering and the dispatch.
#include "cli/backend_ops.hpp"

#include <gtest/gtest.h>

#include "log.hpp"
#include "support/agent_session.hpp"

using namespace vesk;
using namespace vesk::cli::backend_ops;
using test::Answer;

TEST(BackendApply, VariablesAndPreview) {
    // A want that starts with a brace is the complete JSON expected; otherwise it is the start of
    // the expected error. The forced argument stands for a dry run that the caller imposes without
    // the flag being typed.
    struct Case { std::string_view args; bool forced; std::string_view want; };
    // Later bindings replace earlier ones, whichever flag made them: k=1 then k=2 leaves "2", and
    // --prefix b beats --var prefix=a. A --var value starts after the first equals sign, so
    // url=a=b binds "a=b", and a bare name binds the empty string.
    const Case cases[] = {
        {"crud", false, R"({"name":"crud","op":"apply"})"},  // nothing bound: no "variables"
        {"crud --var k=1 --var k=2", false, R"({"name":"crud","op":"apply","variables":{"k":"2"}})"},
        {R"(crud --vars '{"k": 1, "n": [true]}' --var k=x)", false,
         R"({"name":"crud","op":"apply","variables":{"k":"x","n":[true]}})"},
        {"crud --var prefix=a --prefix b", false, R"({"name":"crud","op":"apply","variables":{"prefix":"b"}})"},
        {"crud --var bare --var url=a=b", false, R"({"name":"crud","op":"apply","variables":{"bare":"","url":"a=b"}})"},
        {"crud --dry-run", false, R"({"dry_run":true,"name":"crud","op":"apply"})"},
        {"crud", true, R"({"dry_run":true,"name":"crud","op":"apply"})"},
        {"--dry-run crud", false, "usage: /backend apply <name> [flags]"},  // the name became the flag's value
        {"crud --vars [1]", false, "--vars must be a JSON object"},
        {"crud --vars nope", false, "--vars must be valid JSON object: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The parsed arguments are dereferenced without a check, so a case here must be one the
        // splitter accepts.
        auto built = build_apply_params(*parse_backend_args(c.args), c.forced);
        if (c.want.starts_with("{")) {
            ASSERT_TRUE(built) << built.error();
            EXPECT_EQ(built->dump(), c.want);
        } else {
            // Errors are compared by their beginning only, since the JSON message ends in the
            // parser's own detail.
            ASSERT_FALSE(built);
            EXPECT_TRUE(built.error().starts_with(c.want)) << built.error();
        }
    }
}

TEST(BackendAnswers, ListAndApplyRendering) {
    // The count covers all three array entries, the object without a usable name and the bare
    // number included; those two are drawn as a question mark.
    auto list = log::strip_escapes(list_response_text(Json::parse(
        R"({"templates": [{"name": "crud", "category": "api", "description": "CRUD"}, {"category": ""}, 7]})")));
    EXPECT_EQ(list, "Backend templates: (3 total)\n\n  crud [api]\n    CRUD\n  ?\n  ?\n\n"
                    "  Use `/backend get <name>` to preview a template.\n");
    EXPECT_EQ(log::strip_escapes(list_response_text(Json::parse(R"({"templates": []})"))), "No templates returned.\n");

    // Conflicts outrank the dry-run flag when both are set.
    auto conflict = log::strip_escapes(apply_response_text(Json::parse(R"({"has_conflicts": true, "dry_run": true})")));
    EXPECT_TRUE(conflict.starts_with("Conflicts detected \u2014 apply did NOT run.\n{")) << conflict;
    EXPECT_TRUE(log::strip_escapes(apply_response_text(Json::parse(R"({"dry_run": true})"))).starts_with("dry-run preview:\n"));
    // Only a boolean true makes it a preview, so the string "yes" is shown as applied.
    EXPECT_TRUE(log::strip_escapes(apply_response_text(Json::parse(R"({"dry_run": "yes"})"))).starts_with("applied\n"));
}

TEST(BackendDispatch, WordsAndRequests) {
    test::AgentSession s;
    s.server.on("POST", "/tovra/tools/execute", Answer::json(200, R"({"dry_run": true})"));
    // Runs one command line and returns what it printed, without colours, so the comparisons see
    // plain text.
    auto run = [&](std::string_view args) {
        testing::internal::CaptureStdout();
        cmd_backend(s.agent->client(), args);
        return log::strip_escapes(testing::internal::GetCapturedStdout());
    };
    EXPECT_EQ(run("help"), "unknown backend subcommand: 'help'\nRun `/backend` for the full list.\n");
    EXPECT_TRUE(run("LIST").starts_with("unknown backend subcommand: 'LIST'"));
    EXPECT_TRUE(run("--help").starts_with("/backend <subcommand> [args]\n\n  list    [--category <c>]"));
    EXPECT_EQ(run("get"), "usage: /backend get <name>\n");
    // Unknown words, help and a missing name are answered locally, before a request is made.
    EXPECT_TRUE(s.server.requests().empty());

    // The preview word sets dry_run without the flag, and the quotes keep "my app" as one value.
    EXPECT_TRUE(run("preview crud --prefix 'my app'").starts_with("dry-run preview:\n"));
    run("list --category auth");
    auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body,
              R"({"params":{"dry_run":true,"name":"crud","op":"apply","variables":{"prefix":"my app"}},"tool":"app_template"})");
    EXPECT_EQ(requests[1].body, R"({"params":{"category":"auth","op":"list"},"tool":"app_template"})");

    s.server.on("POST", "/tovra/tools/execute", Answer::json(404, R"({"error": "unknown template: x"})"));
    EXPECT_EQ(run("get x"), "get failed: unknown template: x\n");  // the server says what is missing
    // A refusal inside a 200 answer is a failure, not "applied".
    s.server.on("POST", "/tovra/tools/execute", Answer::json(200, R"({"success": false, "error": "missing prefix"})"));
    EXPECT_EQ(run("apply crud"), "apply failed: missing prefix\n");
}
