// Agent operations through the server's tools, from the typed line to the
// request sent and from the answer to the lines printed.
#include "cli/agent_ops.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent_ops_fixture.hpp"
#include "cli/tokenize.hpp"
#include "config/core.hpp"
#include "support/pty.hpp"

using namespace vesk;
using namespace vesk::cli::agent_ops;
using test::Answer;
using test::dim;
using test::EXECUTE;
using test::green;
using test::red;
using test::ShellFixture;

TEST(AgentOpsCommands, LinesBecomeOneToolCallOrARefusal) {
    const std::string MASKED = "\x1b[33mThat value was masked in the history; type it again.\x1b[0m\n";
    struct Case { std::string_view line; std::string_view tool; Json params; std::string refusal; };
    const Case cases[] = {
        {"/agent list", "list_agents", Json::object(), ""},
        {"/agents list --tag prod", "list_agents", {{"tag", "prod"}}, ""},
        {"/agent list --tag", "", nullptr, "Usage: /agent list [--tag <tag>]  (--tag requires a value)\n"},
        {"/agent show a1", "list_agents", Json::object(), ""},
        {"/agent update a1 --desc a --description b --color red", "update_agent", {{"id", "a1"}, {"description", "b"}}, ""},
        {"/agent update a1 --color red", "update_agent", {{"id", "a1"}}, ""},
        {R"(/agent update a1 --prompt "Be brief." --name 'Ops bot')", "update_agent",
         {{"id", "a1"}, {"system_prompt", "Be brief."}, {"name", "Ops bot"}}, ""},
        {"/agent update a1", "", nullptr, dim("No flags provided \u2014 nothing to update.")},
        {"/agent update --name x", "", nullptr,
         "Usage: /agent update <id> [--name N] [--description D] [--model M] [--provider P] [--system-prompt P]\n"},
        {"/agent update a1 --name --model x", "", nullptr,
         red("flag --name is missing its value (use `--name <value>`); it is not a recognized boolean flag")},
        {"/agent rename abc   New  Name ", "update_agent", {{"id", "abc"}, {"name", "New  Name"}}, ""},
        {"/agent rename abc", "", nullptr, "Usage: /agent rename <id> <new-name>\n"},
        {"/agent set-limits a1 --max-tokens +1000 --max-calls 5 --max-cost $2.50 --enabled off", "set_agent_limits",
         {{"agent_id", "a1"}, {"max_tokens_per_day", 1000}, {"max_calls_per_day", 5}, {"max_cost_usd_per_day", 2.5},
          {"enabled", false}}, ""},
        {"/agent set-limits a1", "set_agent_limits", {{"agent_id", "a1"}}, ""},
        {"/agent set-limits a1 --max-tokens 10k", "", nullptr, red("--max-tokens must be an integer, got '10k'")},
        {"/agent set-limits a1 --enabled maybe", "", nullptr, red("--enabled must be on|off, got 'maybe'")},
        {"/agent set-capabilities a1 --grounding yes --attachments 0", "set_agent_capabilities",
         {{"agent_id", "a1"}, {"gemini_grounding", true}, {"accept_attachments", false}}, ""},
        {"/agent pause abc def", "set_agent_limits", {{"agent_id", "abc def"}, {"enabled", false}}, ""},
        {"/agent resume a1", "set_agent_limits", {{"agent_id", "a1"}, {"enabled", true}}, ""},
        {"/agent usage a1", "get_agent_usage", {{"agent_id", "a1"}}, ""},
        {"/agent trace abc def --limit 5", "get_agent_trace", {{"agent_id", "abc def"}, {"limit", 5}}, ""},
        {"/agent trace abc --limit five", "get_agent_trace", {{"agent_id", "abc"}}, ""},
        {"/agent trace abc def", "get_agent_trace", {{"agent_id", "abc"}}, ""},
        {"/agent trace tree c1 --limit 3", "get_agent_trace", {{"parent_chat_id", "c1"}, {"limit", 3}}, ""},
        {"/agent trace --limit 3", "", nullptr, "Usage: /agent trace <agent-id> [--limit N]\n"},
        {"/stats", "get_deployment_stats", Json::object(), ""},
        {"/deployment-stats --top x --top 3", "get_deployment_stats", {{"top_n_agents", 3}}, ""},
        {"/stats --top three", "get_deployment_stats", Json::object(), ""},
        {"/call-agent a1 summarise the report --timeout 60 --max-cost $0.50 --new-session", "call_agent",
         {{"agent_id", "a1"}, {"prompt", "summarise the report"}, {"timeout_seconds", 60}, {"max_cost_usd", 0.5},
          {"new_session", true}}, ""},
        {"/call-agent a1 hi --timeout 1.5", "", nullptr, red("--timeout must be an integer: '1.5'")},
        {"/call-agent a1", "", nullptr,
         red("Usage: /call-agent <agent-id> <prompt...> [--max-cost $X] [--timeout N] [--new-session]")},
        {"/evals", "list_evals", Json::object(), ""},
        {"/evals runs --eval-id e1 --agent_id a1 --limit 5 --limit x", "list_eval_runs",
         {{"eval_id", "e1"}, {"agent_id", "a1"}, {"limit", 5}}, ""},
        {"/eval run e1 a1 --timeout 30 --lesson-cohort none --timeout x --timeout 9", "run_eval",
         {{"eval_id", "e1"}, {"agent_id", "a1"}, {"timeout_seconds_per_case", 9}, {"lesson_cohort", "none"}}, ""},
        {"/eval run e1", "", nullptr,
         "Usage: /eval run <eval-id> <agent-id> [--timeout N] [--lesson-cohort <spec>]\n"
         "  --lesson-cohort: active (default) | none | before:<rfc3339> | only:<eval_id>\n"},
        {"/eval create names", "", nullptr, "Usage: /eval create <name> --cases-file <path.json>\n"},
        {"/eval create --cases-file x.json", "", nullptr, red("Usage: /eval create <name> --cases-file <path.json>")},
        {"/lessons a1 --limit 5 --limit x --include-dismissed", "agent_lesson_list",
         {{"agent_id", "a1"}, {"include_dismissed", true}}, ""},
        {"/lessons --limit 5", "agent_lesson_list", {{"agent_id", "--limit"}, {"include_dismissed", false}}, ""},
        {"/lessons dismiss e1 +2 extra", "agent_lesson_dismiss", {{"eval_id", "e1"}, {"case_index", 2}}, ""},
        {"/lessons dismiss abc -1", "", nullptr, red("case-index must be non-negative")},
        {"/lessons dismiss abc 1x", "", nullptr, red("case-index must be an integer (got '1x')")},
        {"/lessons dismiss abc", "", nullptr, red("Usage: /lessons dismiss <eval-id> <case-index>")},
        {"/lessons dismiss", "", nullptr, "Usage: /lessons dismiss <eval-id> <case-index>\n"},
        {"/strengths a1 --validated-only --limit x --limit 4", "agent_strength_list",
         {{"agent_id", "a1"}, {"validated_only", true}, {"limit", 4}}, ""},
        {"/schedules", "list_schedules", Json::object(), ""},
        {R"(/schedule create nightly --cron '0 0 * * *' --function daily --cron x --tz UTC --tz Europe/Oslo --params-json '{"a": 1}' --enabled off)",
         "create_schedule",
         {{"name", "nightly"}, {"cron_expression", "0 0 * * *"}, {"function_label", "daily"}, {"timezone", "Europe/Oslo"},
          {"parameters", {{"a", 1}}}, {"enabled", false}}, ""},
        {"/schedule create nightly --function daily", "", nullptr, red("missing --cron \"<expression>\"")},
        {"/schedule create --cron x --function f", "", nullptr,
         red("Usage: /schedule create <name> --cron \"...\" --function <label>")},
        {"/schedule create n --cron c --function f --enabled maybe", "", nullptr, red("--enabled must be on|off, got 'maybe'")},
        // An open quote would change the values behind the user's back: refused.
        {"/schedule create n --cron x --function f --desc it's --tz UTC", "", nullptr,
         red(cli::tokenize::UNBALANCED_QUOTES)},
        {"/sessions list a'b --limit 1", "", nullptr, red(cli::tokenize::UNBALANCED_QUOTES)},
        {R"(/webhook update w1 --secret p4ss"word)", "", nullptr, red(cli::tokenize::UNBALANCED_QUOTES)},
        {"/webhook update w1 --secret it's-a-secret", "", nullptr, red(cli::tokenize::UNBALANCED_QUOTES)},
        {"/migrate env NAME it's", "", nullptr, red(cli::tokenize::UNBALANCED_QUOTES)},
        // A secret the history masked, recalled as it stands, is never sent as "***".
        {"/webhook update w1 --secret *** --enabled on", "", nullptr, MASKED},
        {"/webhook register h --url https://u:***@host/h --event e --secret s", "", nullptr, MASKED},
        {"/migrate env NAME ***", "", nullptr, MASKED},
        {"/set OPENAI_API_KEY ***", "", nullptr, MASKED},
        {R"(/exec set_env_var {"name":"T","value":"***"})", "", nullptr, MASKED},
        {"/backend apply t --prefix it's", "", nullptr, red(cli::tokenize::UNBALANCED_QUOTES)},
        {R"(/webhook update w1 --secret "it's-a-secret" --name 'say "hi"')", "update_webhook",
         {{"id", "w1"}, {"secret", "it's-a-secret"}, {"name", R"(say "hi")"}}, ""},
        {"/schedule update s1", "update_schedule", {{"id", "s1"}}, ""},
        {"/schedule update s1 --cron a --cron b --name N", "update_schedule",
         {{"id", "s1"}, {"cron_expression", "b"}, {"name", "N"}}, ""},
        {"/schedule update --cron x", "", nullptr,
         "Usage: /schedule update <id> [--cron ...] [--function L] [--enabled on|off] ...\n"},
        {"/schedule pause s 1", "update_schedule", {{"id", "s 1"}, {"enabled", false}}, ""},
        {"/schedule resume s1", "update_schedule", {{"id", "s1"}, {"enabled", true}}, ""},
        {"/schedule delete s1", "", nullptr, dim("Cancelled.")},  // no terminal to say yes: a failed prompt is no
        {"/trigger", "list_triggers", Json::object(), ""},
        {"/triggers list", "list_triggers", Json::object(), ""},
        {"/trigger create t --event INSERT", "", nullptr, red("missing --collection")},
        {"/trigger create t --collection c --event INSERT", "", nullptr,
         red("--event must be insert|update|delete, got 'INSERT'")},  // checked before the missing agent
        {R"(/trigger create t --collection orders --event insert --agent a1 --prompt "New order: {{record}}" --prompt x --enabled on)",
         "create_trigger",
         {{"name", "t"}, {"collection", "orders"}, {"event_type", "insert"}, {"agent_id", "a1"},
          {"prompt_template", "New order: {{record}}"}, {"enabled", true}}, ""},
        {"/trigger update t1 --prompt a --prompt b --event delete", "update_trigger",
         {{"id", "t1"}, {"prompt_template", "b"}, {"event_type", "delete"}}, ""},
        {"/trigger update t1 --event Update", "", nullptr, red("--event must be insert|update|delete, got 'Update'")},
        {"/trigger update --enabled on", "", nullptr,
         "Usage: /trigger update <id> [--enabled on|off] [--prompt \"...\"] [--collection X] [--event Y] [--agent Z]\n"},
        {"/audit", "list_audit_log", Json::object(), ""},
        {"/audit agent-x --target agent --target_type chat --action delete --limit -1", "list_audit_log",
         {{"target_type", "chat"}, {"action", "delete"}}, ""},
        {"/audit --limit +20 --limit ten", "list_audit_log", {{"limit", 20}}, ""},
    };
    for (const auto& c : cases) EXPECT_TRUE(test::sends_or_refuses(c.line, c.tool, c.params, c.refusal)) << c.line;
}

TEST(AgentOpsCommands, AnswersBecomeLines) {
    struct Case { std::string_view line; Answer answer; std::string printed; };
    const Case cases[] = {
        // A failure inside a success answer is a failure, never a result.
        {"/agent pause a1", Answer::json(200, R"({"success":false,"error":"agent is\u001b[2J locked"})"),
         "\x1b[31mFailed to pause agent:\x1b[0m agent error: agent is[2J locked\n"},
        {"/call-agent a1 hi", Answer::json(200, R"({"error":{"message":"budget exceeded"},"response":"partial"})"),
         "\x1b[31mFailed:\x1b[0m agent error: budget exceeded\n"},
        {"/agent usage a1", Answer::json(200, R"({"success":false})"),
         "\x1b[31mFailed to fetch usage:\x1b[0m agent error: the tool reported a failure\n"},
        {"/agent usage a1", Answer::json(500, R"({"error":"boom"})"),
         "\x1b[31mFailed to fetch usage:\x1b[0m agent error: 500 Internal Server Error: boom\n"},
        {"/agent pause a1", Answer::json(200, R"({"success":true,"error":null})"), green("Agent a1 paused.")},
        {"/agent show zz", Answer::json(200, R"({"items":[{"id":"a1"}]})"), red("No agent id or name begins with 'zz'.")},
        {"/evals", Answer::json(200, R"({"items":[{"id":"e\u0007"}]})"),
         "{\n  \"items\": [\n    {\n      \"id\": \"e\\u0007\"\n    }\n  ]\n}\n"},
        {"/call-agent a1 hi", Answer::json(200, R"({"response":"line 1\nline\u001b]0;x\u0007 2","tokens_used":1234,"cost_usd":0.0123,"duration_ms":950})"),
         "line 1\nline]0;x 2\n\n\x1b[2mtokens=1,234 cost=$0.012300 duration=950ms\x1b[0m\n"},
        {"/call-agent a1 hi", Answer::json(200, "{}"), "\n\n\x1b[2mtokens=0 cost=$0.000000 duration=0ms\x1b[0m\n"},
        {"/eval run e1 a1", Answer::json(200, R"({"pass_rate":0.899,"passed":9,"total_cases":10,"total_tokens":12000,"duration_ms":40,"strengths":{"validated_improvements":2}})"),
         dim("Running eval \u2014 this can take a while\u2026") +
             "Pass rate: \x1b[33m90%\x1b[0m (9/10)  tokens=12,000  duration=40ms  cohort=active\n"},
        {"/eval run e1 a1", Answer::json(200, R"({"pass_rate":0.9,"lesson_cohort":"none","strengths":{"recorded":1,"validated_improvements":2,"lessons_dismissed_by_passes":3}})"),
         dim("Running eval \u2014 this can take a while\u2026") +
             "Pass rate: \x1b[32m90%\x1b[0m (0/0)  tokens=0  duration=0ms  cohort=none\n"
             "\x1b[32mImprovements:\x1b[0m 2 validated, 3 lessons dismissed, 1 strengths recorded\n"},
        {"/lessons dismiss e1 2", Answer::json(200, R"({"dismissed":true,"dismissed_at":"2024-05-01T10:00:00Z"})"),
         "\x1b[32mLesson retired:\x1b[0m eval_id=e1 case_index=2 at 2024-05-01T10:00:00Z\n"},
        {"/schedule create n --cron c --function f", Answer::json(200, R"({"name":"n"})"),
         "\x1b[32mSchedule created:\x1b[0m ?\n"},
        {"/trigger create t --collection c --event update --agent a1 --prompt p", Answer::json(200, R"({"id":"trg-7"})"),
         "\x1b[32mTrigger created:\x1b[0m trg-7\n"},
        {"/schedule pause s1", Answer::json(200, R"({"success":false,"error":"no such schedule"})"),
         "\x1b[31mFailed to pause schedule:\x1b[0m agent error: no such schedule\n"},
        {"/lessons dismiss e1 2", Answer::json(200, R"({"dismissed":false})"),
         "\x1b[2mNo-op:\x1b[0m (no reason)  \x1b[2m(eval_id=e1 case_index=2)\x1b[0m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ShellFixture f(c.answer);
        EXPECT_EQ(f.type(c.line), c.printed);
    }
}

TEST(AgentOpsFormat, ListAndDetail) {
    Json result{{"items",
                 {{{"id", std::string(23, 'i')}, {"name", std::string(23, 'n')}, {"llm_provider", "openai"},
                   {"llm_model", "gpt-4o-mini-2024-07-18"}, {"limits", R"({"enabled":false})"}},
                  {{"id", "a2"}, {"name", std::string(22, 'n')}, {"llm_provider", "anthropic"},
                   {"limits", Json{{"enabled", false}}}},  // an object, not text: defaults
                  {{"name", 7}}}}};
    EXPECT_EQ(format_agents_list(result),
              "\x1b[1mid                       name                   provider/model     status       cost today\x1b[0m\n" +
                  std::string(22, 'i') + "\u2026  " + std::string(21, 'n') + "\u2026 openai/gpt-4o-min\u2026 "
                  "\x1b[33mpaused\x1b[0m        -\n"
                  "a2                       " + std::string(22, 'n') + " anthropic          \x1b[32mactive\x1b[0m        -\n"
                  "?                        (unnamed)              -                  \x1b[32mactive\x1b[0m        -\n"
                  "\n\x1b[2m3 agent(s). Drill in with /agent usage <id> or /agent trace <id>.\x1b[0m\n");
    EXPECT_EQ(format_agents_list(Json{{"items", "x"}}), dim("(no agents)"));

    Json item{{"id", "a1"}, {"name", "Scout"},
              {"limits", R"({"enabled":true,"max_tokens_per_day":1500000,"max_cost_usd_per_day":2.5})"},
              {"capabilities", "not json"},
              {"public_config", R"({"enabled":true,"allowed_origins":["https://a.example","x"],"chat_rate_limit_per_minute":30})"}};
    EXPECT_EQ(format_agent_detail_block(item),
              "\x1b[1mScout\x1b[0m  \x1b[2ma1\x1b[0m\n"
              "\n\x1b[1mlimits\x1b[0m\n"
              "  enabled              true\n"
              "  max_tokens_per_day   1,500,000\n"
              "  max_calls_per_day    (no cap)\n"
              "  max_cost_usd_per_day $2.5000\n"
              "\n\x1b[1mcapabilities\x1b[0m\n"
              "  gemini_grounding     (default: false)\n"
              "  accept_attachments   (default: false)\n"
              "\n\x1b[1mpublic endpoint\x1b[0m\n"
              "  enabled              \x1b[32mtrue\x1b[0m\n"
              "  anonymous_allowed    false\n"
              "  allowed_origins      https://a.example, x\n"
              "  token_rate_limit     (none)/min\n"
              "  chat_rate_limit      30/min\n"
              "  customer_token_ttl   (default)s\n");
}

TEST(AgentOpsFormat, UsageTracesTreeAndStats) {
    Json history = Json::array();
    for (int i = 0; i < 30; ++i) history.push_back({{"date", "d" + std::to_string(i)}, {"token_count", 1000}});
    auto usage = format_agent_usage(Json{{"agent_id", "a1"},
                                         {"today", {{"token_count", 1234567}, {"call_count", 3}, {"cost_usd_micros", 12345000}}},
                                         {"history", history}});
    EXPECT_TRUE(usage.starts_with("\x1b[1magent\x1b[0m a1\n  today:    tokens=1,234,567 calls=3 cost=$12.35\n"
                                  "\n\x1b[2mhistory:\x1b[0m\n  d0  tokens=1,000  calls=0  cost=$0.000000\n"))
        << usage;
    EXPECT_NE(usage.find("  d13  "), std::string::npos);
    EXPECT_EQ(usage.find("  d14  "), std::string::npos);  // at most 14 rows
    EXPECT_EQ(format_agent_usage(Json{{"history", Json::array()}}),
              "\x1b[1magent\x1b[0m ?\n  today:    tokens=0 calls=0 cost=$0.000000\n");

    EXPECT_EQ(format_agent_trace(Json{{"items",
                                       {{{"created_at", "2024-05-01T10:00:00Z"}, {"token_count", 1200},
                                         {"cost_usd_micros", 2000000}, {"tools", {"a", 3, "b"}}},
                                        {{"status", "error"}, {"tools", "x,y"}}}}}),
              "\x1b[1mcreated_at               status   tokens     cost       tools\x1b[0m\n"
              "2024-05-01T10:00:00Z     \x1b[32mok\x1b[0m       1,200      $2.00      a,b\n"
              "?                        \x1b[31merror\x1b[0m    0          $0.000000  x,y\n");

    Json traces = Json::array({
        {{"agent_id", {{"type", "String"}, {"value", "root"}}}, {"tokens", {{"type", "Integer"}, {"value", 1200}}},
         {"tools_used", R"(["search","read"])"}, {"turn_at", "t0"}},
        {{"agent_id", "child"}, {"call_depth", 2.9}, {"success", false}, {"tools_used", "[x, y]"}},
        {{"call_depth", -1}},
    });
    EXPECT_EQ(format_trace_tree(Json{{"parent_chat_id", "c1"}, {"traces", traces}}),
              "\x1b[1mOrchestration tree \u2014 parent_chat_id=c1\x1b[0m  \x1b[2m(3 turns)\x1b[0m\n"
              "- \x1b[1mroot\x1b[0m  \x1b[2mtools=[search,read]\x1b[0m  \x1b[2mtokens=1,200  cost=$0.000000\x1b[0m"
              "  \x1b[32mok\x1b[0m  \x1b[2m@ t0\x1b[0m\n"
              "    - \x1b[1mchild\x1b[0m  \x1b[2mtools=[x, y]\x1b[0m  \x1b[2mtokens=0  cost=$0.000000\x1b[0m"
              "  \x1b[31mFAIL\x1b[0m  \x1b[2m@ ?\x1b[0m\n"
              "- \x1b[1m<unknown>\x1b[0m  \x1b[2mtokens=0  cost=$0.000000\x1b[0m  \x1b[32mok\x1b[0m  \x1b[2m@ ?\x1b[0m\n");
    EXPECT_EQ(format_trace_tree(Json{{"traces", Json::array()}}), dim("No orchestration data for this chat."));

    Json stats{{"date_utc", "2024-05-01"},
               {"agents", {{"total", 3}, {"enabled", 2}, {"paused", 1}}},
               {"spend_today", {{"total_tokens", 5000}, {"total_calls", 4}, {"total_cost_micros", 30000}}},
               {"schedules", {{"count", 2}}},
               {"top_agents_by_cost_today", {{{"agent_id", std::string(23, 'x')}, {"name", std::string(21, 'n')},
                                              {"tokens_today", 5000}, {"calls_today", 4}, {"cost_today_micros", 30000}}}}};
    EXPECT_EQ(format_deployment_stats(stats),
              "\x1b[1mDeployment rollup\x1b[0m  \x1b[2m2024-05-01 (generated ?)\x1b[0m\n\n"
              "\x1b[1magents\x1b[0m  total=3  \x1b[32mactive=2\x1b[0m  \x1b[33mpaused=1\x1b[0m\n"
              "\x1b[1mspend today\x1b[0m  tokens=5,000  calls=4  cost=$0.030000\n"
              "\x1b[1minfra\x1b[0m      schedules=2  gemini_caches=0\n"
              "\n\x1b[1mtop agents by cost today\x1b[0m\n"
              "  \x1b[2mid                     name                 tokens     calls      cost\x1b[0m\n"
              "  " + std::string(21, 'x') + "\u2026 " + std::string(19, 'n') + "\u2026 5,000      4          $0.030000\n");
    stats.erase("top_agents_by_cost_today");
    EXPECT_EQ(format_deployment_stats(stats).find("top agents"), std::string::npos);
}

TEST(CallAgentArgs, FlagsArePeeledFromTheEnd) {
    struct Case { std::string_view text; CallAgentArgs want; std::string_view error; };
    const Case cases[] = {
        {"a1 summarise the report --new-session --max-cost 1 --timeout 5", {"a1", "summarise the report", 1.0, 5, true}, ""},
        {"a1 explain --timeout in detail", {"a1", "explain --timeout in detail", std::nullopt, std::nullopt, false}, ""},
        {"a1 x --timeout 5 --timeout 9", {"a1", "x --timeout 5", std::nullopt, 9, false}, ""},
        {"a1 do it--new-session", {"a1", "do it", std::nullopt, std::nullopt, true}, ""},  // the tail goes, as typed
        {"a1 --timeout 5", {}, "prompt must not be empty"},
        {"a1 hi --timeout -3", {}, "--timeout must be an integer: '-3'"},
        {"a1 hi --max-cost ten", {}, "--max-cost must be a number: 'ten'"},
        {"", {}, "missing agent_id and prompt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_call_agent_args(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(EvalCasesFile, CheckedWholeBeforeAnythingIsSent) {
    test::TempDir dir;
    auto write = [&](std::string name, std::string_view body) {
        auto path = (dir.path() / name).string();
        std::ofstream(path) << body;
        return path;
    };
    auto good = write("good.json", R"([{"prompt":"a","expect":"x"},{"prompt":"b"}])");
    struct Case { std::string path; std::string_view error; };
    const Case cases[] = {
        {write("object.json", R"({"prompt":"a"})"), "cases file must be a JSON array"},
        {write("empty.json", "[]"), "cases file must contain at least one case"},
        {write("second.json", R"([{"prompt":"a"},{"prompt":3}])"), "case[1] missing 'prompt' string"},
        {(dir.path() / "missing.json").string(), "failed to read '"},
        {write("broken.json", "[{"), "failed to parse '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = build_create_eval_params_from_file("set", c.path);
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    }
    EXPECT_EQ(*build_create_eval_params_from_file("set", good),
              (Json{{"name", "set"}, {"cases", Json::parse(R"([{"prompt":"a","expect":"x"},{"prompt":"b"}])")}}));

    // The first matching pair names the file.
    ShellFixture f(Answer::json(200, R"({"id":"eval-1","case_count":2})"));
    EXPECT_EQ(f.type("/eval create names --cases " + good + " --cases-file " + (dir.path() / "nope").string()),
              "\x1b[32mEval dataset created:\x1b[0m eval-1 (2 cases)\n");
    ASSERT_EQ(f.sent().size(), 1u);
    EXPECT_EQ(f.sent()[0]["params"]["cases"].size(), 2u);
}

TEST(LessonsAndStrengths, TablesAndEmptyNotes) {
    Json lessons{{"count", 5}, {"active", 3},
                 {"items", {{{"eval_id", "e1"}, {"case_index", 0}, {"dismissed", false}, {"prompt", std::string(90, 'p')}},
                            {{"eval_id", "e2"}, {"case_index", "x"}, {"dismissed", true}}}}};
    EXPECT_EQ(format_lessons(lessons, {{"agent_id", "a1"}, {"include_dismissed", false}}),
              "\x1b[1mLessons for agent a1\x1b[0m \u2014 5 total, 3 active\n"
              "\x1b[1meval_id        case_idx   status     prompt\x1b[0m\n"
              "e1             0          \x1b[33mactive\x1b[0m     " + std::string(80, 'p') + "\n"
              "e2             0          \x1b[2mretired\x1b[0m     \n" +
                  dim("2 retired lesson(s) hidden \u2014 pass --include-dismissed to see them."));
    EXPECT_EQ(format_lessons({{"count", 5}, {"active", 3}}, {{"agent_id", "a1"}, {"include_dismissed", false}}),
              "\x1b[1mLessons for agent a1\x1b[0m \u2014 5 total, 3 active\n" +
                  dim("(no lessons \u2014 agent has either passed every eval or has no eval failures yet)"));

    Json strengths{{"count", 1}, {"validated_improvements", 1},
                   {"items", {{{"eval_id", "e1"}, {"case_index", 4}, {"validated_after_failure", true},
                               {"last_passed_at", "2024-05-01T10:00:00.123456Z"}, {"prompt", "p"}}}}};
    EXPECT_EQ(format_strengths(strengths, {{"agent_id", "a1"}, {"validated_only", false}}),
              "\x1b[1mStrengths for agent a1\x1b[0m \u2014 1 total, \x1b[32m1 validated improvements\x1b[0m\n"
              "\x1b[1meval_id        case_idx   improved    last_passed_at         prompt\x1b[0m\n"
              "e1             4          \x1b[32mYES\x1b[0m         2024-05-01T10:00:00.   p\n");
    EXPECT_TRUE(format_strengths(Json::object(), {{"agent_id", "a1"}, {"validated_only", true}})
                    .ends_with(dim("(no validated improvements yet \u2014 run an eval that previously failed and now passes)")));
}

TEST(AgentOpsDelete, AsksWithCancelFirstAndForgetsTheActiveAgent) {
    test::SessionFixture f;
    auto alpha = AgentProfile::make_new("alpha", "gpt-4o", "openai");
    alpha.id = "a1";
    alpha.created_at = alpha.updated_at = "2024-01-02T03:04:05Z";
    f.server.on("GET", "/agents", Answer::json(200, Json{{"agents", {Json::parse(rec::write(alpha).dump())}}}.dump()));
    f.server.on("GET", "/chats", Answer::json(200, R"({"chats":[{"chat_id":"c1","agent_id":"a1"},
                                                             {"chat_id":"c2","agent_id":"a1"},{"chat_id":"c3","agent_id":"zz"}]})"));
    f.server.on("DELETE", "/chats/c1", Answer::json(200, "{}"));
    f.server.on("DELETE", "/chats/c2", Answer::json(200, "{}"));
    f.server.on("DELETE", "/agents/a1", Answer::json(200, "{}"));
    f.server.on("POST", std::string(EXECUTE), Answer::json(200, "{}"));
    config::Config::save_local_string("default", "active_agent_name", "alpha");
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        auto cfg = agent->config();
        cfg.active_agent_name = "alpha";
        agent->set_config(cfg);
        cmd_agent_delete(*agent, "a1");  // Enter on the preselected Cancel
        cmd_agent_delete(*agent, "a1");
        cmd_eval_delete(*agent, "e1");   // plain yes/no, no by default
        std::printf("<<%s>>\n", agent->config().active_agent_name.value_or("none").c_str());
        std::fflush(stdout);
        return 0;
    }, 120, 30);
    ASSERT_TRUE(pty->wait_for("Delete agent alpha (a1)?"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Cancelled."));
    ASSERT_TRUE(pty->wait_for("AND its chat sessions"));
    pty->type("\x1b[A\r");  // one up from Cancel: with the chats
    ASSERT_TRUE(pty->wait_for("Agent deleted, along with 2 chat sessions."));
    ASSERT_TRUE(pty->wait_for("Delete eval dataset 'e1'?"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("<<none>>"));
    EXPECT_EQ(pty->wait_exit(), 0);

    std::vector<std::string> changes;
    for (const auto& r : f.server.requests())
        if (r.method != "GET") changes.push_back(r.method + " " + r.path);
    EXPECT_EQ(changes, (std::vector<std::string>{"DELETE /chats/c1", "DELETE /chats/c2", "DELETE /agents/a1"}));
    EXPECT_EQ(config::Config::load_local_string("default", "active_agent_name"), std::nullopt);
}

TEST(AgentOpsFormat, SchedulesTable) {
    auto row = [](std::string_view id, std::string_view name, std::string_view cron, std::string_view fn) {
        return pad(id, 22) + " " + pad(name, 22) + " " + pad(cron, 14) + " " + pad(fn, 20) + " ";
    };
    auto text = format_schedules_list(Json::parse(R"({"items": [
        {"id": "s1", "name": "Nightly report for every región", "cron_expression": "0 0 * * * *",
         "function_label": "daily_report", "enabled": false},
        {"id": 7, "enabled": "no"}]})"));
    EXPECT_EQ(text, "\x1b[1m" + row("id", "name", "cron", "function") + "status\x1b[0m\n" +
                        row("s1", "Nightly report for ev\u2026", "0 0 * * * *", "daily_report") +
                        "\x1b[33mpaused\x1b[0m\n" + row("?", "", "", "") + "\x1b[32menabled\x1b[0m\n\n" +
                        dim("2 schedule(s). Toggle with /schedule pause|resume <id>."));
    EXPECT_EQ(format_schedules_list(Json::parse(R"({"items": []})")), dim("(no schedules)"));
}
