/*
 * Types slash commands that work on server tools and outbound webhooks into a session on a
 * loopback server, then checks both ends: the requests that arrived and the messages or overlays
 * sent to the interface. A test registers its canned answers first, runs the line through
 * CommandRun, then compares the JSON of the tool calls and the text of the events. Requests and
 * events pile up in one CommandRun, so table cases build a new one each.
 */
#include "cli/tui/cmd_ops.hpp"

#include <gtest/gtest.h>

#include "agents.hpp"
#include "cli_agent.hpp"
#include "command_run.hpp"
#include "support/temp_dir.hpp"

namespace vesk::cli::tui::commands {
namespace {

using test_support::CommandRun;

using Lines = std::vector<std::string>;

// Answers every tool call with `reply`.
void tools_answer(CommandRun& r, std::string reply) {
    r.server.on("POST", "/tovra/tools/execute", test::Answer::json(200, std::move(reply)));
}

// The tool and parameters of every tool call.
std::vector<Json> tool_calls(const CommandRun& r) {
    std::vector<Json> out;
    // Other requests are skipped by path, so a GET /agents made to look up the active agent does
    // not upset the comparisons.
    for (const auto& q : r.server.requests())
        if (q.path == "/tovra/tools/execute") out.push_back(Json::parse(q.body));
    return out;
}

TEST(OpsCommands, EachCallsItsToolAndReports) {
    struct Case {
        std::string line;
        Json want_call;
        std::string want;  // the system line, or the overlay's title after "overlay "
    };
    // The case index must go out as a JSON number, minus sign included. /sessions and
    // /orchestrations share get_agent_trace and differ only in their parameters, and an eval run
    // with no agent sends an empty agent_id rather than refusing.
    const Case cases[] = {
        {"/audit", {{"tool", "list_audit_log"}, {"params", Json::object()}}, "overlay audit log"},
        {"/sessions a1", {{"tool", "get_agent_trace"}, {"params", {{"agent_id", "a1"}}}}, "overlay agent sessions"},
        {"/lesson a1", {{"tool", "agent_lesson_list"}, {"params", {{"agent_id", "a1"}}}}, "overlay agent lessons"},
        {"/lessons dismiss e1 -2", {{"tool", "agent_lesson_dismiss"}, {"params", {{"eval_id", "e1"}, {"case_index", -2}}}},
         "Lesson dismissed."},
        {"/orchestrations c9", {{"tool", "get_agent_trace"}, {"params", {{"parent_chat_id", "c9"}, {"limit", 100}}}},
         "overlay orchestrations"},
        {"/schedules delete s1", {{"tool", "delete_schedule"}, {"params", {{"id", "s1"}}}}, "schedule s1 deleted."},
        {"/trigger delete t1", {{"tool", "delete_trigger"}, {"params", {{"id", "t1"}}}}, "trigger t1 deleted."},
        {"/webhooks delete w1", {{"tool", "delete_webhook"}, {"params", {{"id", "w1"}}}}, "webhook w1 deleted."},
        {"/receivers delete r1", {{"tool", "delete_webhook_receiver"}, {"params", {{"id", "r1"}}}},
         "webhook_receiver r1 deleted."},
        {"/evals delete e1", {{"tool", "delete_eval"}, {"params", {{"id", "e1"}}}}, "eval e1 deleted."},
        {"/webhooks test w1", {{"tool", "test_webhook"}, {"params", {{"id", "w1"}}}}, "Test event sent to webhook w1."},
        {"/evals run e1 a2", {{"tool", "run_eval"}, {"params", {{"eval_id", "e1"}, {"agent_id", "a2"}}}},
         "overlay eval run: e1"},
        {"/evals run e1", {{"tool", "run_eval"}, {"params", {{"eval_id", "e1"}, {"agent_id", ""}}}},  // no active agent
         "overlay eval run: e1"},
        {"/evals runs", {{"tool", "list_eval_runs"}, {"params", Json::object()}}, "overlay eval runs"},
        {"/evals runs e1", {{"tool", "list_eval_runs"}, {"params", {{"eval_id", "e1"}}}}, "overlay eval runs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CommandRun r;
        tools_answer(r, R"({"items":[]})");
        r.run(c.line);
        // Comparing with a one-element vector also catches a command that calls its tool twice or
        // not at all.
        EXPECT_EQ(tool_calls(r), std::vector<Json>{c.want_call});
        if (c.want.starts_with("overlay ")) {
            ASSERT_TRUE(r.last<UiEvent::OpenOverlay>());
            // "overlay " is 8 characters, so "overlay audit log" leaves "audit log".
            EXPECT_EQ(r.last<UiEvent::OpenOverlay>()->title, c.want.substr(8));
            // The compact reply comes back indented by two spaces, so the overlay shows formatted
            // JSON and not the raw body.
            EXPECT_EQ(r.last<UiEvent::OpenOverlay>()->body, "{\n  \"items\": []\n}");
        } else {
            EXPECT_EQ(r.lines(), Lines{c.want});
        }
    }
}

TEST(OpsCommands, MissingArgumentsShowUsageAndSendNothing) {
    // A new session has neither an active agent nor a chat, so the first three have nothing to
    // fall back on. "first" is no number and gets the same usage line as a missing index.
    const std::pair<std::string, std::string> cases[] = {
        {"/lessons", "Usage: /lessons <agent_id> (no active agent)."},
        {"/sessions", "Usage: /sessions <agent_id> (no active agent)."},
        {"/orchestrations", "Usage: /orchestrations <chat_id> (no active chat)."},
        {"/lessons dismiss e1 first", "Usage: /lessons dismiss <eval_id> <case_index>"},
        {"/lessons dismiss e1", "Usage: /lessons dismiss <eval_id> <case_index>"},
        {"/evals create e1", "Usage: /evals create <name> <cases-json-file>"},
    };
    for (const auto& [line, want] : cases) {
        SCOPED_TRACE(line);
        CommandRun r;
        r.run(line);
        EXPECT_EQ(r.lines(), Lines{want});
        EXPECT_TRUE(r.server.requests().empty());
    }
}

TEST(OpsCommands, WithoutAnArgumentTheActiveAgentAndChatAreUsed) {
    CommandRun r;
    AgentProfile bob;
    bob.id = "a7";
    bob.name = "bob";
    // The configuration holds the active agent by name, while the tools want an id, so the agent
    // list has to be served for bob to become a7.
    r.server.on("GET", "/agents", test::Answer::json(200, Json{{"agents", {Json(rec::write(bob))}}}.dump()));
    tools_answer(r, "{}");
    auto cfg = r.agent->config();
    cfg.active_agent_name = "bob";
    r.agent->set_config(cfg);
    r.agent->set_chat("c1");
    r.run("/lessons");
    r.run("/orchestrations");
    r.run("/evals run e1");
    EXPECT_EQ(tool_calls(r),
              (std::vector<Json>{{{"tool", "agent_lesson_list"}, {"params", {{"agent_id", "a7"}}}},
                                 {{"tool", "get_agent_trace"}, {"params", {{"parent_chat_id", "c1"}, {"limit", 100}}}},
                                 {{"tool", "run_eval"}, {"params", {{"eval_id", "e1"}, {"agent_id", "a7"}}}}}));
}

// A tool can answer 200 and still say it failed; that is not a success.
TEST(OpsCommands, AFailureInsideASuccessfulAnswerIsShownAsAFailure) {
    // The server's error text is the same in each case; only the words before it depend on the
    // command.
    const std::pair<std::string, std::string> cases[] = {
        {"/schedules delete s1", "Failed: agent error: no such schedule"},
        {"/webhooks test w1", "Failed to test webhook: agent error: no such schedule"},
        {"/audit", "Failed to load audit log: agent error: no such schedule"},
        {"/lessons dismiss e1 0", "Failed to dismiss lesson: agent error: no such schedule"},
        {"/evals runs", "Failed to list eval runs: agent error: no such schedule"},
    };
    for (const auto& [line, want] : cases) {
        SCOPED_TRACE(line);
        CommandRun r;
        tools_answer(r, R"({"success":false,"error":"no such schedule"})");
        r.run(line);
        EXPECT_EQ(r.lines(), Lines{want});
        // /audit and /evals runs open an overlay on success, so here none may appear beside the
        // message.
        EXPECT_FALSE(r.last<UiEvent::OpenOverlay>());
    }
}

TEST(OpsCommands, EvalCasesFileGoesToTheServerAsItIs) {
    test::TempDir dir;
    test::write_text(dir / "cases.json", R"([{"prompt":"hi"}])");
    test::write_text(dir / "object.json", R"({"prompt":"hi"})");
    test::write_text(dir / "bad.json", "[1,");
    CommandRun r;
    tools_answer(r, R"({"id":"e1"})");
    r.run("/evals create smoke " + (dir / "cases.json").string());
    r.run("/evals create smoke " + (dir / "object.json").string());  // the server judges its shape
    r.run("/evals create smoke " + (dir / "bad.json").string());
    r.run("/evals create smoke " + (dir / "none.json").string());
    // Four commands make two calls: the unparsable and the absent file stop on the client. The
    // extra pair of braces in the first makes cases an array holding one object; the second is the
    // bare object.
    EXPECT_EQ(tool_calls(r),
              (std::vector<Json>{{{"tool", "create_eval"}, {"params", {{"name", "smoke"}, {"cases", {{{"prompt", "hi"}}}}}}},
                                 {{"tool", "create_eval"}, {"params", {{"name", "smoke"}, {"cases", {{"prompt", "hi"}}}}}}}));
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Eval dataset 'smoke' created.");
    EXPECT_EQ(lines[1], "Eval dataset 'smoke' created.");
    // Only the prefix is compared, since the parser's own wording follows it.
    EXPECT_TRUE(lines[2].starts_with("Cases file is not valid JSON: ")) << lines[2];
    EXPECT_EQ(lines[3], fmt::format("Failed to read '{}': No such file or directory", (dir / "none.json").string()));
}

TEST(OpsCommands, AnOutboundWebhookIsDeletedByIdAfterAQuestion) {
    auto cmd = parse("/outbound delete wh-7");
    // The question comes from the parsed command alone, with no session; run below then executes
    // it without asking.
    EXPECT_EQ(confirm_prompt(cmd), "Delete outbound webhook wh-7?");
    CommandRun r;
    r.server.on("DELETE", "/webhooks/config/wh-7", test::Answer::json(200, "{}"));
    r.run(cmd);
    // sent_bodies adds a body when there is one, so this also shows that the DELETE carried none.
    EXPECT_EQ(r.sent_bodies(), Lines{"DELETE /webhooks/config/wh-7"});
    EXPECT_EQ(r.lines(), Lines{"Outbound webhook wh-7 removed."});

    // No answer is registered in this session, so the delete is bound to fail; what matters is
    // that 0 goes into the path unchanged.
    CommandRun f;
    f.run("/outbound delete 0");  // a number is an id like any other, never a list position
    EXPECT_EQ(f.sent_bodies(), Lines{"DELETE /webhooks/config/0"});
    ASSERT_EQ(f.lines().size(), 1u);
    EXPECT_TRUE(f.lines()[0].starts_with("Failed to remove: ")) << f.lines()[0];
}

}  // namespace
}  // namespace vesk::cli::tui::commands
