// The goal commands on a terminal against a loopback server: the plan run,
// the browser, the plan editor and planning.
#include "cli/goals.hpp"

#include <gtest/gtest.h>

#include "api/goal_streams.hpp"
#include "cli/cancel.hpp"
#include "goal_cases.hpp"
#include "log.hpp"
#include "platform/interrupt.hpp"
#include "session_fixture.hpp"

using namespace vesk;
using test::Answer;

using test::goal_json;
using test::step_json;

namespace {

using enum PlanStatus;

// What a terminal sends for the Down arrow key; each one typed moves a menu's selection down by
// one entry.
constexpr std::string_view DOWN = "\x1b[B";

// Builds one server-sent event. The blank line at its end makes a client deliver it, and dump()
// without an indent keeps the JSON on one line, since a line break inside it would split the data
// field.
std::string event(std::string_view name, const Json& data) {
    return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
}

// A whole stream as one finished answer, with nothing more to come after its last event. Tests
// that need the stream left open use server.stream and its feed instead.
Answer sse(std::string body) { return Answer{200, {}, std::move(body), "text/event-stream", {}}; }

}  // namespace

TEST(PlanRun, TwoStepsWithToolActivityAndTheMemoryEntry) {
    test::SessionFixture f;
    auto first = goal_json("g-1", "Ship it", Pending, {step_json(0, "first"), step_json(1, "second")});
    f.server.on("GET", "/goals/g-1", Answer::json(200, Json{{"goal", first}}.dump()));
    // Each step event carries the whole goal as it stands at that moment, so the snapshots are
    // copied one from the other with only the changed fields set.
    auto running = first;
    running["steps"][0]["status"] = "in_progress";
    auto one_done = running;
    one_done["steps"][0]["status"] = "completed";
    auto finished = one_done;
    finished["steps"][1]["status"] = "completed";
    finished["status"] = "completed";
    finished["summary"] = "All shipped.";
    // The } inside the key string must not end the object early, or the rest of the JSON would
    // show up as step text.
    const std::string call = R"({"__tool_event":"call","name":"recall","arguments":{"key":"notes}"}})";
    // Step 1 brings its tool call buried in the streamed text, while step 2 has events of its own
    // for the call and the result; both must come out as ↳ rows. The chunk that is only a line
    // break must survive too, or "it up" and "Found." would run together.
    f.server.on("POST", "/goals/g-1/step/stream",
                sse(event("step_start", {{"step_index", 0}, {"goal", running}}) +
                    event("step_chunk", {{"step_index", 0}, {"content", "Looking " + call + "it up"}}) +
                    event("step_chunk", {{"step_index", 0}, {"content", "\n"}}) +
                    event("step_chunk", {{"step_index", 0}, {"content", "Found."}}) +
                    event("step", {{"step_index", 0}, {"goal", one_done}}) +
                    event("step_start", {{"step_index", 1}, {"goal", one_done}}) +
                    event("step_tool_call", {{"step_index", 1}, {"tool_name", "recall"}, {"arguments", {{"key", "k2"}}}}) +
                    event("step_tool_result", {{"step_index", 1}, {"tool_name", "recall"}, {"success", true},
                                               {"result", "  3 notes  "}}) +
                    event("step", {{"step_index", 1}, {"goal", finished}}) + event("done", {{"goal", finished}})));
    f.server.on("PUT", "/memory/goal:last_run", Answer::json(200, "{}"));

    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_run_plan(a, "g-1"); });
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    auto out = test::plain_output(*pty);
    EXPECT_EQ(out.find("__tool_event"), std::string::npos) << out;
    for (std::string_view want : {
             "Executing plan...", "Plan: Ship it (0/2 done, 2 pending)",  // before the run
             "  ▶ step 1/2  1. first\n       ▸ chat  first…\n",
             // the object became its row, on a line of its own; lines kept apart
             "Looking \n         ↳ recall  notes}\nit up\nFound.\n",
             "  [done] 1. first (1/2  ",
             "  → progress: ██████████░░░░░░░░░░ 50%  (✓1, 1 pending)",
             "         ↳ recall  k2\n", "         ↳ ✓ recall: 3 notes\n",
             "  [done] 2. second (2/2  ",
             "Plan: Ship it (2/2 done)", "Goal completed: Ship it\nAll shipped.\n"}) {
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n--- in ---\n" << out;
    }
    EXPECT_EQ(out.find("steps failed"), std::string::npos);
    auto memory = f.find_request("PUT", "/memory/goal:last_run");
    ASSERT_TRUE(memory);
    // Compared as text, so this also fixes the key order, and that completed and total are
    // numbers.
    EXPECT_EQ(memory->body,
              R"({"value":{"completed":2,"id":"g-1","status":"completed","title":"Ship it","total":2}})");
}

TEST(PlanRun, AStepAwaitingReviewAndAFailureWithoutErrorText) {
    test::SessionFixture f;
    // No answer for GET /goals/g-1 is set in this test, so the rows and the summary have to come
    // from the stream alone.
    auto goal = goal_json("g-1", "Ship it", Pending, {step_json(0, "check"), step_json(1, "deploy")});
    auto reviewed = goal;
    reviewed["steps"][0]["status"] = "pending_review";
    auto finished = reviewed;
    // The step's error stays null, so the summary has to fill in "unknown error". The tool result
    // in the stream likewise has no text and shows as "failed".
    finished["steps"][1]["status"] = "failed";
    finished["status"] = "failed";
    f.server.on("POST", "/goals/g-1/step/stream",
                sse(event("step", {{"step_index", 0}, {"goal", reviewed}}) +  // never started: no elapsed time
                    event("step_tool_result", {{"step_index", 1}, {"tool_name", "deploy"}, {"success", false}}) +
                    event("step", {{"step_index", 1}, {"goal", finished}}) + event("done", {{"goal", finished}})));
    f.server.on("PUT", "/memory/goal:last_run", Answer::json(200, "{}"));

    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_run_plan(a, "g-1"); });
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    auto out = test::plain_output(*pty);
    // Neither step ends up completed, hence 0/2 in both rows, yet only step 2 failed, hence 1/2 in
    // the summary.
    for (std::string_view want : {
             "  [review] 1. check (0/2  )\n",  // waiting for review is not a failure
             "       ↳ ✗ deploy: failed\n",
             "  [fail] 2. deploy (0/2  )\n",
             "Goal failed: Ship it\n",
             "✗ 1/2 steps failed:\n  ● Step 2: deploy - unknown error\n",
             "To retry from the first failed step, run:\n  /run g-1\nFailed steps will be reset to Pending and retried.\n"}) {
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n--- in ---\n" << out;
    }
    // A failed run that reached its done event is still stored, unlike one that was interrupted or
    // broke off.
    EXPECT_TRUE(f.find_request("PUT", "/memory/goal:last_run"));
}

TEST(PlanRun, CtrlCStopsFollowingTheRunAndStoresNothing) {
    test::SessionFixture f;
    auto goal = goal_json("g-1", "Ship it", Pending, {step_json(0, "check")});
    // The feed sends events one at a time and keeps the answer open, so the command is still
    // following the run when the key comes.
    auto feed = f.server.stream("POST", "/goals/g-1/step/stream");
    feed->send(event("step_start", {{"step_index", 0}, {"goal", goal}}));  // then the step runs on and on
    auto pty = test::run_on_terminal(f, [](CliAgent& a) {
        // Declared before the scope so that it outlives it: locals are destroyed in reverse order.
        cli::cancel::ShellInterrupts interrupts;  // as at the shell
        platform::InterruptScope scope(interrupts.begin());
        cli::goals::cmd_run_plan(a, "g-1");
    });
    // Waiting for the step row makes sure the run is being followed before the key is typed; an
    // earlier key would test the start of the command instead.
    ASSERT_TRUE(pty->wait_for("step 1/1"));
    pty->type("\x03");  // the terminal is not raw: the interrupt signal
    ASSERT_TRUE(pty->wait_for("Stopped following the run; it goes on on the server. /goals shows where it is."))
        << test::plain_output(*pty);
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    // Exit code 0 shows that the signal was handled and did not kill the process. The check after
    // it wants the connection closed too, as a client that merely stopped printing would keep the
    // stream open.
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(feed->wait_client_gone(std::chrono::seconds(10)));
    EXPECT_FALSE(f.find_request("PUT", "/memory/goal:last_run"));
}

TEST(PlanRun, AStreamWithoutFinalEventFailsAndStoresNothing) {
    test::SessionFixture f;
    auto goal = goal_json("g-1", "Ship it", Pending, {step_json(0, "check")});
    // The answer ends after "Half" with no step or done event. The end of the connection alone
    // must not pass for success, because how the step ended is then unknown.
    f.server.on("POST", "/goals/g-1/step/stream",
                sse(event("step_start", {{"step_index", 0}, {"goal", goal}}) +
                    event("step_chunk", {{"step_index", 0}, {"content", "Half"}})));
    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_run_plan(a, "g-1"); });
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    auto out = test::plain_output(*pty);
    // The failure starts on a line of its own, not behind the streamed "Half".
    EXPECT_NE(out.find("Half\n✗ Plan execution failed: agent error: plan stream ended unexpectedly - server may have "
                       "crashed or restarted\nRe-run with /run <id> to retry from the point of failure.\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(f.find_request("PUT", "/memory/goal:last_run"));
}

// Streamed step text may leave its line open; whatever row follows starts
// on a line of its own, and only then.
TEST(PlanRunView, RowsStartOnALineOfTheirOwn) {
    const std::string call = R"({"__tool_event":"call","name":"recall","arguments":{"key":"k"}})";
    // before is fed in first and leaves the line open or ended; want is only what the second event
    // adds to it.
    struct Case {
        std::string_view why;
        std::string before;  // the step text already shown
        std::string_view event;
        std::string data;
        std::string want;  // what the event adds, without colours
    };
    // In the embedded call case "more " goes on behind "partial", the row first needs a line break
    // and then ends its own line, so "after" starts a fresh one. Where the text already ended its
    // line, another break would leave a blank line.
    const Case cases[] = {
        {"tool call", "partial", "step_tool_call", R"({"step_index":0,"tool_name":"recall","arguments":{}})",
         "\n         ↳ recall  \n"},
        {"tool result", "partial", "step_tool_result", R"({"step_index":0,"tool_name":"recall","success":true})",
         "\n         ↳ ✓ recall\n"},
        {"embedded call", "partial", "step_chunk",
         Json{{"step_index", 0}, {"content", "more " + call + "after"}}.dump(), "more \n         ↳ recall  k\nafter"},
        {"line already ended", "done\n", "step_tool_result", R"({"step_index":0,"tool_name":"recall","success":true})",
         "         ↳ ✓ recall\n"},
        {"text goes on", "partial", "step_chunk", R"({"step_index":0,"content":" more"})", " more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The view remembers whether its line is open, so each case needs a new one. on_event
        // returns the text to show, which lets the first result be dropped and the second be
        // compared alone.
        cli::goals::PlanRunView view{"g-1"};
        view.on_event(*api::parse_goal_step_event("step_chunk", Json{{"step_index", 0}, {"content", c.before}}.dump()));
        auto event = api::parse_goal_step_event(c.event, c.data);
        ASSERT_TRUE(event);
        EXPECT_EQ(log::strip_escapes(view.on_event(*event)), c.want);
    }
    // end_line gives the missing line break once: nothing before any text, "\n" after "Half", then
    // nothing again, because asking counts as ending the line. A caller therefore has to print
    // what it gets.
    cli::goals::PlanRunView view{"g-1"};
    EXPECT_EQ(view.end_line(), "");
    view.on_event(*api::parse_goal_step_event("step_chunk", R"({"step_index":0,"content":"Half"})"));
    EXPECT_EQ(view.end_line(), "\n");  // before the failure or the summary
    EXPECT_EQ(view.end_line(), "");
}

TEST(GoalBrowser, PicksAGoalShowsItAndOffersItsStatusActions) {
    test::SessionFixture f;
    Json goals = Json::array({goal_json("g-1", "Draft", Pending, Json::array()),
                              goal_json("g-2", "Review me", PendingReview, {step_json(0, "look", Completed)}),
                              goal_json("g-3", "Old", Completed, Json::array())});
    f.server.on("GET", "/goals", Answer::json(200, Json{{"goals", goals}}.dump()));
    f.server.on("GET", "/goals/g-2", Answer::json(200, Json{{"goal", goals[1]}}.dump()));
    // The goal in this answer still says pending_review; the message expected below goes by the
    // success of the request.
    f.server.on("PUT", "/goals/g-2/approve", Answer::json(200, Json{{"goal", goals[1]}}.dump()));

    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_goals(a); });
    ASSERT_TRUE(pty->wait_for("Goals (3)"));
    // "Old" is the title in the last row, so the list is drawn that far before the first key is
    // typed.
    ASSERT_TRUE(pty->wait_for("Old"));
    pty->type(DOWN);  // from the first goal to the second
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("1. look"));  // the detail view
    ASSERT_TRUE(pty->wait_for("Action"));
    ASSERT_TRUE(pty->wait_for("Back"));
    // The screen is read only after "Back", the last entry of the menu, has appeared; read
    // earlier, it could lack entries.
    auto menu = pty->screen().text();
    for (std::string_view entry : {"Approve", "Reject", "Run", "Edit", "Delete", "Back"})
        EXPECT_NE(menu.find(entry), std::string::npos) << entry << "\n" << menu;
    pty->type("\r");  // Approve is preselected
    ASSERT_TRUE(pty->wait_for("Goal approved and marked completed."));
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    EXPECT_TRUE(f.find_request("PUT", "/goals/g-2/approve"));
}

TEST(GoalBrowser, DeleteAsksAndNoIsTheAnswerGiven) {
    test::SessionFixture f;
    // The "\r" is Enter on its own, so it takes whichever answer is preselected. That has to be
    // No, as a deletion cannot be undone.
    EXPECT_TRUE(test::answer_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_goal_delete(a, "g-1", "Ship it (g-1)"); },
                                         "Delete goal Ship it (g-1)? This cannot be undone.", "\r", "Cancelled."));
    EXPECT_FALSE(f.find_request("DELETE", "/goals/g-1"));
}

TEST(PlanEditor, DeletingAStepPutsTheRenumberedPlan) {
    test::SessionFixture f;
    // Nothing depends on b, so it can be deleted. c refers to a, in front of b, and d refers to c,
    // behind it: one reference that stays and one that has to move.
    auto goal = goal_json("g-1", "Ship it", Pending,
                          {step_json(0, "a"), step_json(1, "b"), step_json(2, "c", Pending, {}, {0}),
                           step_json(3, "d", Pending, {}, {2})});
    f.server.on("GET", "/goals/g-1", Answer::json(200, Json{{"goal", goal}}.dump()));
    f.server.on("PUT", "/goals/g-1/plan", Answer::json(200, Json{{"goal", goal}}.dump()));

    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_plan_edit(a, "g-1"); });
    ASSERT_TRUE(pty->wait_for("Plan editor"));
    ASSERT_TRUE(pty->wait_for("Cancel without saving"));
    // The selection starts on Done, entry 0. The edits are entries 1 to 4 and the deletes begin at
    // 5, so six down is Delete 2; adding a step to the goal above changes this count.
    for (int i = 0; i < 6; ++i) pty->type(DOWN);  // Done, Edit 1-4, Delete 1, Delete 2
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Delete step 2: \"b\"?"));
    pty->type("y\r");
    ASSERT_TRUE(pty->wait_for("Plan editor"));  // loaded again
    ASSERT_TRUE(pty->wait_for("Cancel without saving"));
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_for("<<END>>"));

    auto put = f.find_request("PUT", "/goals/g-1/plan");
    ASSERT_TRUE(put);
    // c keeps [0] and d's [2] becomes [1]. A step without dependencies is written without a
    // depends_on key, while an empty error or result is written as null.
    EXPECT_EQ(put->body,
              R"({"tasks":[)"
              R"({"action":{"message":"a","type":"Chat"},"description":"a","error":null,"index":0,"result":null,"status":"pending"},)"
              R"({"action":{"message":"c","type":"Chat"},"depends_on":[0],"description":"c","error":null,"index":1,"result":null,"status":"pending"},)"
              R"({"action":{"message":"d","type":"Chat"},"depends_on":[1],"description":"d","error":null,"index":2,"result":null,"status":"pending"}]})");
}

TEST(PlanEditor, ADependedOnStepIsNotDeleted) {
    test::SessionFixture f;
    auto goal = goal_json("g-1", "Ship it", Pending, {step_json(0, "a"), step_json(1, "b", Pending, {}, {0})});
    f.server.on("GET", "/goals/g-1", Answer::json(200, Json{{"goal", goal}}.dump()));
    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_plan_edit(a, "g-1"); });
    ASSERT_TRUE(pty->wait_for("Cancel without saving"));
    // Done, Edit 1 and Edit 2 come first, so three down is Delete 1.
    for (int i = 0; i < 3; ++i) pty->type(DOWN);  // Delete step 1
    pty->type("\r");
    // The message numbers steps from 1, so b at index 1 is named [2]. The refusal comes instead of
    // the question whether to delete, and the editor's menu follows it again.
    ASSERT_TRUE(pty->wait_for("Cannot delete step 1: step(s) [2] depend on it. Edit those dependencies first."));
    ASSERT_TRUE(pty->wait_for("Cancel without saving"));
    for (int i = 0; i < 6; ++i) pty->type(DOWN);  // down to Cancel
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Cancelled — no changes saved."));
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    EXPECT_FALSE(f.find_request("PUT", "/goals/g-1/plan"));
}

TEST(PlanCommand, TheAnswersReachTheServerAsTwoValues) {
    test::SessionFixture f;
    // The title is echoed from the request, so the output checked below shows what really reached
    // the server.
    f.server.on("POST", "/goals", [](const test::RecordedRequest& r) {
        auto body = Json::parse(r.body);
        return Answer::json(200, Json{{"goal", goal_json("g-9", body["title"].get<std::string>(), Pending, Json::array())}}.dump());
    });
    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_plan_prompt(a); });
    ASSERT_TRUE(pty->wait_for("Goal title (required, empty to cancel)"));
    // The colon is there on purpose: were the two answers joined into one text and split at the
    // first colon, the title would shrink to "Release".
    pty->type("Release: v2\r");
    ASSERT_TRUE(pty->wait_for("Goal description (required, empty to cancel)"));
    // The blanks at both ends are typed on purpose; the request must carry the description without
    // them.
    pty->type("  ship the second version \r");
    ASSERT_TRUE(pty->wait_for("How would you like to plan this goal?"));
    pty->type(DOWN);  // by hand
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Step 1"));
    // An empty answer ends the list of steps. The goal is still created, through /goals and not
    // the planner's stream, with an empty steps array.
    pty->type("\r");  // no steps at all
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    auto out = test::plain_output(*pty);
    EXPECT_NE(out.find("Goal created: Release: v2 (id: g-9)\n\nNo steps.\n"), std::string::npos) << out;
    auto post = f.find_request("POST", "/goals");
    ASSERT_TRUE(post);
    EXPECT_EQ(Json::parse(post->body),
              (Json{{"title", "Release: v2"}, {"description", "ship the second version"}, {"steps", Json::array()}}));
}

TEST(PlanCommand, ACancelledPlanSaysSoOnce) {
    test::SessionFixture f;
    auto feed = f.server.stream("POST", "/goals/stream");  // the planner never answers
    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_plan(a, "Ship it: all of it"); });
    ASSERT_TRUE(pty->wait_for("How would you like to plan this goal?"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Planning — press Esc, q, or Ctrl+C to cancel"));
    // The key must come while the request is under way, so the test waits until the server has it.
    // This also makes requests().at(0) below valid.
    ASSERT_TRUE(f.server.wait_for_request(1));
    pty->type("q");
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    auto out = test::plain_output(*pty);
    auto first = out.find("(cancelled)");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("(cancelled)", first + 1), std::string::npos) << out;
    EXPECT_EQ(Json::parse(f.server.requests().at(0).body), (Json{{"title", "Ship it"}, {"description", "all of it"}}));
    feed->finish();
}

// The wait line is erased before what follows it, whether the plan came or
// the wait was cancelled.
TEST(PlanCommand, TheWaitLineIsGoneBeforeTheResult) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "planned");
        test::SessionFixture f;
        auto feed = f.server.stream("POST", "/goals/stream");
        auto pty = test::run_on_terminal(f, [](CliAgent& a) { cli::goals::cmd_plan(a, "Ship it"); });
        ASSERT_TRUE(pty->wait_for("How would you like to plan this goal?"));
        pty->type("\r");
        ASSERT_TRUE(pty->wait_for("Planning — press Esc, q, or Ctrl+C to cancel"));
        ASSERT_TRUE(f.server.wait_for_request(1));
        if (cancel) {
            pty->type("q");
            ASSERT_TRUE(pty->wait_for("<<END>>"));  // before the stream ends, which would be a failure
            feed->finish();
        } else {
            auto goal = goal_json("g-7", "Ship it", Pending, {step_json(0, "first")});
            feed->send(event("done", {{"goal", goal}}));
            feed->finish();
            ASSERT_TRUE(pty->wait_for("<<END>>"));
        }
        // The screen is what is left to see. The recorded output also keeps what was erased later,
        // so "Planning" would still be found there.
        auto screen = pty->screen().text();
        EXPECT_EQ(screen.find("Planning"), std::string::npos) << screen;
        EXPECT_NE(screen.find(cancel ? "(cancelled)" : "g-7"), std::string::npos) << screen;
    }
}

TEST(GoalCreate, CtrlCWhilePlanningCancelsTheStepAndShowsTheCursor) {
    test::SessionFixture f;
    auto feed = f.server.stream("POST", "/goals/stream");  // the planner never answers
    auto pty = test::run_on_terminal(f, [](CliAgent& a) {
        // The line printed after the command proves that control came back to its caller; a signal
        // that ended the process would leave it out.
        cli::goals::cmd_goal_create(a);
        std::printf("<<still here>>\n");
    });
    ASSERT_TRUE(pty->wait_for("Goal title"));
    pty->type("Ship it\r");
    ASSERT_TRUE(pty->wait_for("Goal description"));
    pty->type("all of it\r");
    ASSERT_TRUE(pty->wait_for("How would you like to plan this goal?"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Planning..."));
    ASSERT_TRUE(f.server.wait_for_request(1));
    pty->type("\x03");
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    EXPECT_EQ(pty->wait_exit(), 0);  // the step ends, not the program
    // A cancelled wait has to put the terminal back, as a hidden cursor or a raw mode would
    // outlast the command and spoil whatever uses the terminal next.
    EXPECT_TRUE(pty->cursor_shown());
    EXPECT_TRUE(pty->is_cooked());
    auto out = test::plain_output(*pty);
    // Nothing may stand between the two, neither an error nor a second message.
    EXPECT_NE(out.find("(cancelled)\n<<still here>>"), std::string::npos) << out;
    EXPECT_EQ(out.find("Goal created"), std::string::npos) << out;
    feed->finish();
}
