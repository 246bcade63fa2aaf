// /migrate: arguments into tool parameters, and what a run prints.
#include "cli/migration_ops.hpp"

#include <gtest/gtest.h>

#include "cli/completion.hpp"
#include "log.hpp"
#include "support/agent_session.hpp"

using namespace vesk;
using namespace vesk::cli::migration_ops;
using test::Answer;

// Each case runs one subcommand's builder on a line of words and expects either parameters or an
// error, never both. Parameters are compared as dumped text, which works because the JSON object
// writes its keys in sorted order, whatever order the flags were typed in.
TEST(MigrateParams, BuiltFromTheWords) {
    struct Case { std::string_view sub, args; std::optional<std::string_view> params, error; };
    // Bare words fill the positional parameters and flags the named ones, often under another
    // name: --max-files becomes max_files and --exclude becomes exclude_patterns. List values are
    // split at commas, trimmed, and lose empty items, so "crud,,search" gives two entries. A
    // number that cannot be read is left out without an error, as with "lots", whereas malformed
    // JSON is reported.
    const Case cases[] = {
        {"scan", "/repo --categories crud,,search --max-files 50",
         R"({"categories":["crud","search"],"max_files":50,"path":"/repo"})", {}},
        {"scan", "/repo --max-files lots --exclude ' a , b '", R"({"exclude_patterns":["a","b"],"path":"/repo"})", {}},
        {"schema", "s.prisma --create", R"({"create":true,"file":"s.prisma"})", {}},
        {"schema", "s.prisma --create yes", R"({"file":"s.prisma"})", {}},  // a word after it is its value
        {"env", "--list", R"({"list":true})", {}},
        {"env", "API_TOKEN", R"({"name":"API_TOKEN"})", {}},
        {"env", "A 'one two' extra", R"({"name":"A","value":"one two"})", {}},
        {"env", "--delete A B", R"({"delete":"A"})", {}},
        {"env", "", {}, "usage: /migrate env <name> [value]  (or --list / --delete <name>)"},
        {"plan", R"('{"steps": [1]}')", R"({"plan":{"steps":[1]}})", {}},
        {"plan", R"({"steps": [1]})", {}, "plan must be valid JSON: "},  // unquoted: the tokenizer ate the quotes
        {"analyze", "--focus crud", R"({"focus":"crud"})", {}},
        {"analyze", "", {}, "usage: /migrate analyze <path> [--focus C] [--scan '<json>']"},
        {"analyze", "--scan nope", {}, "--scan must be valid JSON: "},
        {"resource", "function", {}, "usage: /migrate resource <type> <label> [flags]"},
        {"resource", "", {}, "usage: /migrate resource <type> <label> [flags]\n  type: function | script | user_function | schedule"},
        {"resource", "function f1 --dry-run", R"({"dry_run":true,"label":"f1","resource_type":"function"})", {}},
        {"codegen", "insert", R"({"language":"typescript","operation":"insert"})", {}},
        {"codegen", R"(find --fields '{"a":"string"}' --language go)",
         R"({"fields":{"a":"string"},"language":"go","operation":"find"})", {}},
        {"api", R"(https://x.test --auth '{"A":"b"}' --ttl 60)",
         R"({"auth_headers":{"A":"b"},"ttl_seconds":60,"url":"https://x.test"})", {}},
        {"undo", "", {}, "usage: /migrate undo <goal-id>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sub) + " " + std::string(c.args));
        const auto* sub = find_subcommand(c.sub);
        ASSERT_TRUE(sub);
        // The words of each case must split without error, because the result is dereferenced at
        // once; wrong values are for the builder to report.
        auto built = sub->build(*parse_migrate_args(c.args));
        if (c.params) {
            // ASSERT rather than EXPECT: the next line dereferences the result, so the test has to
            // stop if there is none.
            ASSERT_TRUE(built) << built.error();
            EXPECT_EQ(built->dump(), *c.params);
        } else {
            ASSERT_FALSE(built) << built->dump();
            // An expected error ending in a colon and a space is only a prefix, as the JSON
            // parser's own message follows it. The others must match in full.
            if (c.error->ends_with(": "))
                EXPECT_TRUE(built.error().starts_with(*c.error)) << built.error();
            else
                EXPECT_EQ(built.error(), *c.error);
        }
    }
    EXPECT_FALSE(find_subcommand("Scan"));  // case matters
}

TEST(MigrateRun, SendsToTheVeskServerAndReportsFailuresInsideSuccess) {
    test::AgentSession s;
    int calls = 0;
    // The answer depends on the number of calls so far, so the order of the runs below is part of
    // the test. The second answer has HTTP status 200 but reports a failure in its body, which
    // must still be printed as a failure.
    s.server.on("POST", "/tools/execute", [&](const test::RecordedRequest&) {
        return ++calls == 1 ? Answer::json(200, R"({"success": true, "result": {"files": 3}})")
                            : Answer::json(200, R"({"success": false, "error": "no such goal", "result": null})");
    });
    // Escape sequences are stripped, so the expected texts hold no colour codes.
    auto run = [&](std::string_view args) {
        testing::internal::CaptureStdout();
        cmd_migrate(s.agent->client(), args);
        return log::strip_escapes(testing::internal::GetCapturedStdout());
    };
    // With --params the object is sent as given, in place of the parameters built from words,
    // which is why the usual check for a URL does not apply.
    EXPECT_EQ(run(R"(api --params '{"url": "x", "n": 1}')"), "ok\n{\n  \"files\": 3\n}\n");  // no URL needed
    EXPECT_EQ(run("undo g-9"), "undo_migration failed: no such goal\n");
    EXPECT_TRUE(run("api --params {bad").starts_with("--params must be valid JSON: "));  // nothing sent
    EXPECT_EQ(run("Scan /x"), "unknown migrate subcommand: 'Scan'\nRun `/migrate` (no args) for the full list.\n");
    EXPECT_TRUE(run("").starts_with("/migrate <subcommand> [args]\n\n  scan     <path>"));
    EXPECT_TRUE(run("env --help").starts_with("/migrate env <name> [value]\n  Set / list / delete"));

    auto requests = s.server.requests();
    // Six runs lead to two requests: malformed JSON, an unknown name and the two help texts are
    // all handled locally.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/tools/execute");
    // The tool name differs from the subcommand: api calls ingest_api and undo calls
    // undo_migration.
    EXPECT_EQ(requests[0].body, R"({"params":{"n":1,"url":"x"},"tool":"ingest_api"})");
    EXPECT_EQ(requests[1].body, R"({"params":{"goal_id":"g-9"},"tool":"undo_migration"})");
}

TEST(MigrateHistory, EnvValuesAreMaskedInTheHistoryFile) {
    using vesk::cli::completion::mask_secrets;
    // The variable's name stays readable and everything after it becomes three asterisks, however
    // it was quoted.
    EXPECT_EQ(mask_secrets("/migrate env API_TOKEN s3cr3t"), "/migrate env API_TOKEN ***");
    EXPECT_EQ(mask_secrets("/migrate env API_TOKEN 'two words'"), "/migrate env API_TOKEN ***");
    // The value may sit anywhere inside the JSON, so the whole argument is masked, the name
    // included.
    EXPECT_EQ(mask_secrets(R"(/migrate env --params '{"name":"A","value":"s"}')"), "/migrate env --params ***");
    // None of these lines holds a value: they stop at a name, list, delete by name, or belong to
    // another subcommand, so they must come back unchanged.
    for (std::string_view kept : {"/migrate env API_TOKEN", "/migrate env --list", "/migrate env --delete A",
                                  "/migrate scan /repo"})
        EXPECT_EQ(mask_secrets(kept), kept);
}
