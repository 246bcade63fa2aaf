// Scheduled tasks: the one-line grammar, the list rows, and the commands
// against a loopback server (on a terminal where they ask).
#include "cli/tasks.hpp"

#include <gtest/gtest.h>

#include "cli/colored.hpp"
#include "cli/pick_rows.hpp"
#include "session_fixture.hpp"

using namespace vesk;
using namespace vesk::cli::tasks;
using test::Answer;

namespace {

using namespace cli::colored;

constexpr std::string_view DOWN = "\x1b[B";

// A refusal is a list of coloured lines and is compared whole, so both the wording and the colours
// are fixed here.
Refusal unknown_trigger(std::string text) {
    return {{red, "Unknown trigger format: " + text}, {dim, "Use: cron:EXPR, interval:SECS, once:SECS, webhook:PATH"}};
}

TaskSpec spec(std::string name, TaskTrigger trigger, ScheduledTaskAction action) {
    return {std::move(name), std::move(trigger), std::move(action)};
}

// The outer braces build the action, the inner ones the alternative it holds.
ScheduledTaskAction chat(std::string m) { return {ScheduledTaskAction::Chat{std::move(m)}}; }
ScheduledTaskAction shell(std::string c) { return {ScheduledTaskAction::Shell{std::move(c)}}; }
TaskTrigger cron(std::string e) { return {TaskTrigger::Cron{std::move(e)}}; }

// The trigger is raw Json so that a case can pass an object of any form or a bare string. The run
// count is unsigned here, which is why the case with a negative one builds its object by hand.
Json task_json(std::string id, std::string name, std::string status, Json trigger, uint64_t runs = 0) {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"status", std::move(status)},
            {"trigger", std::move(trigger)}, {"run_count", runs}};
}

}  // namespace

TEST(TaskSpecGrammar, AcceptedAndRefusedLines) {
    // Any line with fewer than two bars gets this answer, before its trigger or action is looked
    // at. A line with both bars and an empty part is refused for that part instead: "b||chat:x"
    // for its trigger, "b|cron:x|" for its action.
    const Refusal usage = {
        {yellow, "Usage: /task create name|trigger|action"},
        {dim, "Triggers: cron:EXPR, interval:SECS, once:SECS, webhook:PATH"},
        {dim, "Actions:  chat:MSG, shell:CMD, tool:NAME:JSON"},
        {dim, "Example:  /task create backup|cron:0 2 * * *|chat:backup the database"}};
    struct Case {
        std::string_view line;
        // Comparing the whole expected value covers both outcomes: a case fails if the line is
        // accepted where a refusal is wanted, or refused in other words.
        std::expected<TaskSpec, Refusal> want;
    };
    // The line is cut at its first two bars and each part is trimmed once. What follows a prefix
    // is kept as typed, so "cron: 5 * * * *" keeps its leading space and "once: 5" is refused
    // because of it. Prefixes are matched by case. Cron and webhook accept an empty rest, a number
    // does not. Seconds may have one plus sign and reach 18446744073709551615, the largest 64-bit
    // value; one more is refused and does not wrap round.
    const Case cases[] = {
        {" backup | cron:0 2 * * * | chat:back it up ", spec("backup", cron("0 2 * * *"), chat("back it up"))},
        {"b|cron: 5 * * * *|chat:x", spec("b", cron(" 5 * * * *"), chat("x"))},  // the rest is not trimmed again
        {"b|cron:|chat:x", spec("b", cron(""), chat("x"))},
        {"b|interval:+30|chat:x", spec("b", {TaskTrigger::Interval{30}}, chat("x"))},
        {"b|once:18446744073709551615|chat:x", spec("b", {TaskTrigger::Once{UINT64_MAX}}, chat("x"))},
        {"b|webhook:/hooks/in|chat:x", spec("b", {TaskTrigger::Webhook{"/hooks/in"}}, chat("x"))},
        {"b|webhook:|chat:x", spec("b", {TaskTrigger::Webhook{""}}, chat("x"))},
        // Everything after the second bar is the action: a pipeline stays whole.
        {"ps|interval:60|shell:ps aux | grep x", spec("ps", {TaskTrigger::Interval{60}}, shell("ps aux | grep x"))},
        {"t|cron:* * * * *|tool:file_read:{\"path\":\"/tmp\"}",
         spec("t", cron("* * * * *"), {ScheduledTaskAction::Tool{"file_read", Json{{"path", "/tmp"}}}})},
        // Three colons: the parameters are all after the second.
        {"t|cron:x|tool:a:\"b:c\"", spec("t", cron("x"), {ScheduledTaskAction::Tool{"a", Json("b:c")}})},

        {"backup|cron:0 2 * * *", std::unexpected(usage)},
        {"no bars at all", std::unexpected(usage)},
        {"b||chat:x", std::unexpected(unknown_trigger(""))},
        {"b|cron|chat:x", std::unexpected(unknown_trigger("cron"))},  // under five bytes
        {"b|Cron:x|chat:x", std::unexpected(unknown_trigger("Cron:x"))},
        {"b|interval:|chat:x", std::unexpected(Refusal{{red, "Invalid interval seconds: "}})},
        {"b|interval:-5|chat:x", std::unexpected(Refusal{{red, "Invalid interval seconds: -5"}})},
        {"b|interval:5s|chat:x", std::unexpected(Refusal{{red, "Invalid interval seconds: 5s"}})},
        {"b|interval:18446744073709551616|chat:x",
         std::unexpected(Refusal{{red, "Invalid interval seconds: 18446744073709551616"}})},
        {"b|interval:++5|chat:x", std::unexpected(Refusal{{red, "Invalid interval seconds: ++5"}})},
        {"b|once: 5|chat:x", std::unexpected(Refusal{{red, "Invalid delay seconds:  5"}})},
        {"b|cron:x|mail:me", std::unexpected(Refusal{{red, "Unknown action format: mail:me"},
                                                     {dim, "Use: chat:MSG, shell:CMD, tool:NAME:JSON"}})},
        {"b|cron:x|", std::unexpected(Refusal{{red, "Unknown action format: "},
                                              {dim, "Use: chat:MSG, shell:CMD, tool:NAME:JSON"}})},
        {"b|cron:x|tool:file_read",
         std::unexpected(Refusal{{red, R"(Tool action needs name:json - e.g. tool:file_read:{"path":"/tmp"})"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_task_spec(c.line), c.want);
    }

    // The parser's own words follow the prefix.
    for (std::string_view bad : {"b|cron:x|tool:f:", "b|cron:x|tool:f:{nope"}) {
        SCOPED_TRACE(bad);
        // Both lines have the colon after the tool name, so they get past the name:json check and
        // fail in the JSON parser; an empty text is no valid JSON either.
        auto r = parse_task_spec(bad);
        ASSERT_FALSE(r);
        // Only the prefix is compared, and that something follows it, because the rest is worded
        // by the parser and may change with it.
        ASSERT_EQ(r.error().size(), 1u);
        EXPECT_TRUE(r.error()[0].text.starts_with("Invalid JSON params: ")) << r.error()[0].text;
        EXPECT_GT(r.error()[0].text.size(), std::string_view("Invalid JSON params: ").size());
    }
}

TEST(TaskCreate, ARefusedLineSendsNothingAndAGoodOneSendsTheWholeAction) {
    test::SessionFixture f;
    // Answers with the posted task plus an id and a different name, so the printed line shows that
    // the command reports what the server stored and not what was typed.
    f.server.on("POST", "/tasks", [](const test::RecordedRequest& r) {
        auto task = Json::parse(r.body);
        task["id"] = "t-7";
        task["name"] = "ps\x1b[2J";  // the server's text is shown without its controls
        return Answer::json(200, Json{{"task", task}}.dump());
    });

    auto refused = test::stdout_of([&] { cmd_task_create(*f.agent, "ps|interval:soon|shell:ps"); });
    EXPECT_EQ(refused, "\x1b[31mInvalid interval seconds: soon\x1b[0m\n");
    // The refusal comes from parsing, before any request is made. This has to be checked before
    // the good line below sends one.
    EXPECT_TRUE(f.server.requests().empty());

    auto created = test::stdout_of([&] { cmd_task_create(*f.agent, "ps|interval:60|shell:ps aux | grep x"); });
    // Only the ESC byte is dropped from the name: "ps\x1b[2J" prints as "ps[2J", which no longer
    // clears the screen.
    EXPECT_EQ(created, "\x1b[32mTask created: ps[2J\x1b[0m \x1b[2m(id: t-7)\x1b[0m\n");
    auto post = f.find_request("POST", "/tasks");
    ASSERT_TRUE(post);
    auto body = Json::parse(post->body);
    EXPECT_EQ(body["name"], "ps");
    EXPECT_EQ(body["trigger"], (Json{{"type", "Interval"}, {"every_secs", 60}}));
    // The pipe inside the command survives the way from the typed line to the request body.
    EXPECT_EQ(body["action"], (Json{{"type", "Shell"}, {"command", "ps aux | grep x"}}));
    EXPECT_FALSE(body["next_run"].is_null());  // worked out from the interval
}

TEST(TaskRows, StatusColourTriggerWordsAndMissingFields) {
    struct Case {
        Json task;
        std::string want;
    };
    // Active is green, paused yellow, failed red, and both completed and a missing status are dim.
    // An untagged trigger is told by its field: cron, every_secs, delay_secs or path; a bare
    // string is shown as it stands. Missing names and statuses become "?", a missing trigger
    // "null" and a negative run count 0. The parser keeps a space after "cron:", so the row has to
    // drop it, as the tagged case shows.
    const Case cases[] = {
        {task_json("1", "nightly", "active", {{"cron", "0 2 * * *"}}, 3),
         "\x1b[32m[active]\x1b[0m nightly \x1b[2m(cron: 0 2 * * *) runs: 3\x1b[0m"},
        {task_json("2", "poll", "paused", {{"every_secs", 60}}), "\x1b[33m[paused]\x1b[0m poll \x1b[2m(every 60s) runs: 0\x1b[0m"},
        {task_json("3", "later", "failed", {{"delay_secs", 5}}), "\x1b[31m[failed]\x1b[0m later \x1b[2m(once in 5s) runs: 0\x1b[0m"},
        {task_json("4", "hook", "completed", {{"path", "/in"}}), "\x1b[2m[completed]\x1b[0m hook \x1b[2m(webhook: /in) runs: 0\x1b[0m"},
        {task_json("5", "t", "active", "every morning"), "\x1b[32m[active]\x1b[0m t \x1b[2m(every morning) runs: 0\x1b[0m"},
        // The client's own tagged form of a cron trigger, as /task create writes it.
        {task_json("6", "t", "active", {{"type", "Cron"}, {"expression", " 0 2 * * *"}}),
         "\x1b[32m[active]\x1b[0m t \x1b[2m(cron: 0 2 * * *) runs: 0\x1b[0m"},
        {Json{{"run_count", -1}}, "\x1b[2m[?]\x1b[0m ? \x1b[2m(null) runs: 0\x1b[0m"},
        {task_json("7", "a\x1b]0;x\x07", "active", {{"cron", "\x1b[2J"}}),
         "\x1b[32m[active]\x1b[0m a]0;x \x1b[2m(cron: [2J) runs: 0\x1b[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task.dump());
        EXPECT_EQ(cli::pick_rows::task_row(c.task), c.want);
    }
}

// What /task create writes is what the list row reads back, for every kind of trigger.
TEST(TaskRows, ReadTheTriggersTheClientWrites) {
    // Writer and reader are tested against each other here, so a field renamed on one side alone
    // fails, even if the tests of that side were changed along with it.
    struct Case {
        TaskTrigger trigger;
        std::string want;
    };
    const Case cases[] = {
        {cron("0 2 * * *"), "cron: 0 2 * * *"},
        {{TaskTrigger::Interval{60}}, "every 60s"},
        {{TaskTrigger::Once{5}}, "once in 5s"},
        {{TaskTrigger::Webhook{"/in"}}, "webhook: /in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // The task goes through text and back, so the row is given what a server could send and
        // not the client's own objects.
        auto written = Json::parse(rec::write(ScheduledTask::make_new("t", c.trigger, chat("x"))).dump());
        EXPECT_EQ(cli::pick_rows::trigger_text(written["trigger"]), c.want);
    }
}

TEST(TaskCommands, PauseResumeAndTheirFailures) {
    test::SessionFixture f;
    // The slash in the id must travel as %2F; left bare, it would split the id into two path
    // segments and miss this route.
    f.server.on("PUT", "/tasks/t%2F1/pause", Answer::json(200, R"({"task":{"id":"t/1","status":"paused"}})"));
    f.server.on("PUT", "/tasks/t%2F1/resume", Answer::json(200, R"({"task":{"id":"t/1","status":"active"}})"));
    f.server.on("PUT", "/tasks/gone/pause", Answer::json(404, R"({"error":"no such task"})"));
    const auto& client = f.agent->client();
    EXPECT_EQ(test::stdout_of([&] { cmd_task_pause(client, "t/1"); }), "\x1b[32mTask paused.\x1b[0m\n");
    EXPECT_EQ(test::stdout_of([&] { cmd_task_resume(client, "t/1"); }), "\x1b[32mTask resumed.\x1b[0m\n");
    // The server's own explanation of what is missing.
    EXPECT_EQ(test::stdout_of([&] { cmd_task_pause(client, "gone"); }), "\x1b[31mError: no such task\x1b[0m\n");
    // The full list is compared, so a retry after the 404 or an extra listing request would fail
    // the test.
    EXPECT_EQ(f.request_lines(),
              (std::vector<std::string>{"PUT /tasks/t%2F1/pause", "PUT /tasks/t%2F1/resume", "PUT /tasks/gone/pause"}));
}

TEST(TaskCommands, DeleteAsksAndNoIsPreselected) {
    test::SessionFixture f;
    f.server.on("DELETE", "/tasks/t-1", Answer::json(200, "{}"));

    auto remove = [](CliAgent& a) { cmd_task_delete(a.client(), "t-1", "nightly (t-1)"); };
    // Enter alone takes the preselected answer, which must be the harmless one.
    EXPECT_TRUE(test::answer_on_terminal(f, remove, "Delete task nightly (t-1)?", "\r", "Cancelled."));
    // Has to stand between the two runs, since the second one does send a DELETE.
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_TRUE(test::answer_on_terminal(f, remove, "Delete task nightly (t-1)?", "y\r", "Task deleted."));
    EXPECT_TRUE(f.find_request("DELETE", "/tasks/t-1"));
}

TEST(TaskBrowser, APausedTaskOffersResume) {
    test::SessionFixture f;
    Json tasks = Json::array({task_json("t-1", "nightly", "active", {{"cron", "0 2 * * *"}}),
                              task_json("t-2", "poll", "paused", {{"every_secs", 60}})});
    f.server.on("GET", "/tasks", Answer::json(200, Json{{"tasks", tasks}}.dump()));
    // Resume is answered for t-2 only, so acting on the wrong row would not print the success
    // line.
    f.server.on("PUT", "/tasks/t-2/resume", Answer::json(200, Json{{"task", tasks[1]}}.dump()));

    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cmd_tasks(a); });
    ASSERT_TRUE(pty->wait_for("Tasks (2)"));
    // Waits for the second row before any key is typed, so that the arrow key meets a list that is
    // already drawn.
    ASSERT_TRUE(pty->wait_for("(every 60s) runs: 0"));
    // Moves from the active first task to the paused second one.
    pty->type(DOWN);
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Action"));
    ASSERT_TRUE(test::menu_offers(*pty, "Back", "Resume", "Pause"));
    // No arrow key comes first, so Resume is the entry the menu starts on.
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Task resumed."));
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    EXPECT_TRUE(f.find_request("PUT", "/tasks/t-2/resume"));
}

TEST(TaskBrowser, AnEmptyListSaysHowToAddOne) {
    test::SessionFixture f;
    f.server.on("GET", "/tasks", Answer::json(200, R"({"tasks":[]})"));
    // With nothing to choose from, the command prints and returns without opening a menu, so it
    // can run here with its output captured. The escapes are stripped because only the wording
    // matters.
    auto out = log::strip_escapes(test::stdout_of([&] { cmd_tasks(*f.agent); }));
    EXPECT_EQ(out, "No scheduled tasks.\n  Use /task create to add one.\n");
}
