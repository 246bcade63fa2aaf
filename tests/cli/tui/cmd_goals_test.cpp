/*
 * Drives goal, task and template commands, the forms they open and the streamed run of a goal's
 * plan. Each test scripts server answers, hands a command to a CommandRun and reads back the
 * requests and the UI events it gathered. run carries out a command at once, type stops at a
 * confirm question where one is due, choose picks an action from a list, and collect gathers the
 * events of a direct call. Events and requests pile up over the life of one CommandRun, so a test
 * that runs several commands counts them from the first.
 */
#include "cli/tui/cmd_goals.hpp"

#include <gtest/gtest.h>

#include "api/goal_streams.hpp"
#include "cli/display.hpp"
#include "cli/goal_cases.hpp"
#include "cli/tui/ui.hpp"
#include "cli_agent.hpp"
#include "command_run.hpp"
#include "drawn.hpp"
#include "support/temp_dir.hpp"

namespace vesk::cli::tui::commands {
namespace {

using test_support::CommandRun;

using Lines = std::vector<std::string>;
using K = CommandKind;

// Shared answer for the goal endpoints. Its title is "T", yet the tests that create goals expect
// the title they sent in the message, which shows that the message is not built from this reply.
const std::string GOAL = Json{{"goal", test::goal_json("g1", "T", PlanStatus::Pending, Json::array())}}.dump();

TEST(GoalCommands, EachSendsItsRequestAndSaysWhatHappened) {
    struct Case {
        Command command;
        std::string want_request;
        std::string want_line;
    };
    // A rejection without a reason still sends the field, as an empty string. The two blanks
    // inside "A new  title" must survive, so the title is the rest of the line and not words
    // joined again.
    const Case cases[] = {
        {parse("/goals approve g1"), "PUT /goals/g1/approve", "Goal g1 approved."},
        {parse("/goals reject g1 too vague"), R"(PUT /goals/g1/reject {"reason":"too vague"})", "Goal g1 rejected."},
        {parse("/goals reject g1"), R"(PUT /goals/g1/reject {"reason":""})", "Goal g1 rejected."},
        {parse("/goals delete g1"), "DELETE /goals/g1", "Goal g1 deleted."},
        {parse("/goals update g1 A new  title"), R"(PUT /goals/g1 {"title":"A new  title"})", "Goal g1 updated."},
        {Command::of(K::TaskPause, "t1"), "PUT /tasks/t1/pause", "Task t1 paused."},
        {Command::of(K::TaskResume, "t1"), "PUT /tasks/t1/resume", "Task t1 resumed."},
        {Command::of(K::TaskDelete, "t1"), "DELETE /tasks/t1", "Task t1 deleted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want_request);
        CommandRun r;
        // Both methods are answered on each goal path, so a command using the wrong one would
        // still succeed here; the comparison of the sent request is what catches it.
        for (auto path : {"/goals/g1/approve", "/goals/g1/reject", "/goals/g1"})
            for (auto method : {"PUT", "DELETE"}) r.server.on(method, path, test::Answer::json(200, GOAL));
        for (auto path : {"/tasks/t1/pause", "/tasks/t1/resume"})
            r.server.on("PUT", path, test::Answer::json(200, R"({"task":{"id":"t1"}})"));
        r.server.on("DELETE", "/tasks/t1", test::Answer::json(200, "{}"));
        r.run(c.command);
        // sent_bodies gives method and path, followed by the body when there is one. Matching the
        // whole list also rules out a second request.
        EXPECT_EQ(r.sent_bodies(), Lines{c.want_request});
        EXPECT_EQ(r.lines(), Lines{c.want_line});
    }
}

// Nothing is scripted on the server, so the commands that do send a request get a failure back.
// Each must turn it into one line that starts with its own prefix; the error text after it is left
// open.
TEST(GoalCommands, FailuresAndUsagesSayWhyInOneLine) {
    struct Case {
        Command command;
        std::string want_prefix;
    };
    const Case cases[] = {
        {parse("/goals approve g1"), "Failed to approve goal: "},
        {parse("/goals reject g1 no"), "Failed to reject goal: "},
        {parse("/goals delete g1"), "Failed to delete goal: "},
        {parse("/goals update g1 x"), "Failed to update goal: "},
        {Command::of(K::TaskPause, "t1"), "Failed: "},
        {Command::of(K::TaskDelete, "t1"), "Failed: "},
        // Nothing is sent for these.
        {parse("/goals update g1"), "Usage: /goals update <id> <new title>"},
        {parse("/goals plan g1"), "Usage: /goals plan <id> <tasks-json-file>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want_prefix);
        CommandRun r;
        r.run(c.command);
        ASSERT_EQ(r.lines().size(), 1u);
        EXPECT_TRUE(r.lines()[0].starts_with(c.want_prefix)) << r.lines()[0];
        // Missing arguments have to be noticed before the server is contacted.
        if (c.want_prefix.starts_with("Usage")) {
            EXPECT_TRUE(r.sent_bodies().empty());
        }
    }
}

// The request carries a title and an empty description but no steps, which leaves the planning to
// the server. The user sees one line announcing the planning and one with the outcome.
TEST(GoalCommands, CreateSaysItPlansThenLetsTheServerPlan) {
    CommandRun r;
    r.server.on("POST", "/goals", test::Answer::json(200, GOAL));
    r.run("/goals create Ship the release");
    EXPECT_EQ(r.sent_bodies(), Lines{R"(POST /goals {"description":"","title":"Ship the release"})"});
    EXPECT_EQ(r.lines(),
              (Lines{"Planning goal 'Ship the release'…", "Goal 'Ship the release' created (auto-planned)."}));

    // Without a title the command creates nothing. It puts "/goals create " into the input, with
    // the trailing blank, so the title can be typed straight after it.
    CommandRun n;
    n.run("/goals new");
    ASSERT_EQ(n.events.size(), 1u);
    auto* set = std::get_if<UiEvent::SetInput>(&n.events[0].value);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->text, "/goals create ");
}

TEST(GoalCommands, PlanFileIsReadAsATaskList) {
    test::TempDir dir;
    auto steps = Json::array({test::step_json(0, "first"), test::step_json(1, "second")});
    test::write_text(dir / "plan.json", steps.dump());
    // Valid JSON, but an object where the command wants a bare array, so it must be refused even
    // though it has a "tasks" key.
    test::write_text(dir / "object.json", R"({"tasks":[]})");
    CommandRun r;
    r.server.on("PUT", "/goals/g1/plan", test::Answer::json(200, GOAL));
    r.run("/goals plan g1 " + (dir / "plan.json").string());
    ASSERT_EQ(r.sent_bodies().size(), 1u);
    auto body = Json::parse(r.server.requests()[0].body);
    // The file holds just the array; the command wraps it under "tasks" and leaves the steps as
    // they are.
    EXPECT_EQ(body, (Json{{"tasks", steps}}));
    r.run("/goals plan g1 " + (dir / "object.json").string());
    r.run("/goals plan g1 " + (dir / "none.json").string());
    // Passing the directory itself checks that a path which exists but can't be read as a file
    // gets its own reason.
    r.run("/goals plan g1 " + dir.path().string());
    // Still the one request from the good file: the three bad paths sent nothing.
    EXPECT_EQ(r.sent_bodies().size(), 1u);
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Goal g1 plan updated.");
    EXPECT_TRUE(lines[1].starts_with("File is not a valid task list: ")) << lines[1];
    EXPECT_EQ(lines[2], fmt::format("Failed to read '{}': No such file or directory", (dir / "none.json").string()));
    EXPECT_EQ(lines[3], fmt::format("Failed to read '{}': Is a directory", dir.path().string()));
}

// The name typed is looked up in the list first, so that the question and the DELETE can use the
// id. A template without an id is refused before any question is asked.
TEST(TemplateCommands, DeleteGoesByIdAndOnlyForSavedTemplates) {
    GoalTemplate mine, builtin;
    mine.id = "t-9";
    mine.name = "mine";
    builtin.name = "builtin";
    builtin.source = TemplateSource::BuiltIn;
    const std::string list =
        Json{{"templates", Json::array({Json(rec::write(mine)), Json(rec::write(builtin))})}}.dump();
    struct Case {
        std::string name;
        int list_status;
        std::string asked;      // the question; empty when refused
        std::string want_line;  // after yes, or the refusal
        std::string deleted;    // the path a yes deletes
    };
    // "mine" is found and becomes t-9 in both question and path. With the list answering 503 the
    // name can't be resolved, so it goes into the path itself; no answer is scripted for that
    // DELETE, hence the failure line.
    const Case cases[] = {
        {"mine", 200, "Delete template mine (t-9)?", "Template t-9 deleted.", "/goal-templates/t-9"},
        {"builtin", 200, "", "The template 'builtin' is built in: it has no id to act on.", ""},
        {"Mine", 200, "", "No template id or name begins with 'Mine'.", ""},  // names match exactly
        // Unread, the list leaves the name to the server.
        {"mine", 503, "Delete template mine?", "Failed to delete template: ", "/goal-templates/mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRun r;
        r.server.on("GET", "/goal-templates", test::Answer::json(c.list_status, list));
        r.server.on("DELETE", "/goal-templates/t-9", test::Answer::json(200, "{}"));
        // type is used instead of run because the confirm question is part of what is tested.
        r.type("/templates delete " + c.name);
        auto* asked = r.last<UiEvent::AskConfirm>();
        // An empty question marks a refusal: there must be no AskConfirm event, just the line
        // saying why.
        if (c.asked.empty()) {
            EXPECT_FALSE(asked);
            EXPECT_EQ(r.lines(), Lines{c.want_line});
            continue;
        }
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->action.prompt, c.asked);
        // Runs the command stored in the question, as a yes would. It already carries the resolved
        // id, not the name that was typed.
        r.run(asked->action.command);
        ASSERT_EQ(r.lines().size(), 1u);
        EXPECT_TRUE(r.lines()[0].starts_with(c.want_line)) << r.lines()[0];
        EXPECT_EQ(r.sent().back(), "DELETE " + c.deleted);
    }
}

TEST(TemplateForm, OneRequiredFieldPerNamedVariable) {
    // Five entries give three fields: the one whose name is the number 7 and the one without a
    // name are skipped. A description is joined to the name in the label, while an empty one
    // leaves the name alone. A missing default becomes an empty value.
    auto tmpl = Json::parse(R"({"name":"release","variables":[
        {"name":"version","description":"the tag","default":"1.0"},
        {"name":"owner","description":""},
        {"name":"team","description":"who ships"},
        {"name":7,"description":"no name"},
        {"description":"nameless"}]})");
    auto form = template_instantiate_form(tmpl);
    EXPECT_EQ(form.kind, FormKind::Template);
    EXPECT_EQ(form.title, "use template: release");
    EXPECT_EQ(form.fields, (std::vector<FormField>{FormField::with_default("version — the tag", "version", true, "1.0"),
                                                   FormField::with_default("owner", "owner", true, ""),
                                                   FormField::with_default("team — who ships", "team", true, "")}));
    // The form keeps the whole template, because submitting it needs the title, description and
    // tasks as well as the fields.
    EXPECT_EQ(form.context, tmpl);

    // A null name falls back to "template", and variables that are not an array give no fields
    // instead of an error.
    auto unnamed = template_instantiate_form(Json::parse(R"({"name":null,"variables":"none"})"));
    EXPECT_EQ(unnamed.title, "use template: template");
    EXPECT_TRUE(unnamed.fields.empty());
}

// Follows a template from form to request. Version keeps its default 2.1, and the typed owner "
// ana " is trimmed before it replaces {{owner}}.
TEST(TemplateForm, SubmittedValuesFillThePlaceholders) {
    auto tmpl = Json::parse(R"({"name":"release","title":"Ship {{version}}","description":"by {{owner}}",
        "variables":[{"name":"version","description":"","default":"2.1"},{"name":"owner","description":""}],
        "tasks":[{"description":"tag {{version}} for {{team}}"},{"action":"no description"},
                 {"description":"tell {{owner}}"}]})");
    auto form = template_instantiate_form(tmpl);
    form.fields[1].value = "  ana ";
    CommandRun r;
    r.server.on("POST", "/goals", test::Answer::json(200, GOAL));
    r.collect([&](UiSender& tx) { submit_form(form, r.agent, tx); });
    ASSERT_EQ(r.server.requests().size(), 1u);
    // {{team}} is not among the variables and so stays as written. The task without a description
    // is dropped, which leaves two steps out of three tasks.
    EXPECT_EQ(Json::parse(r.server.requests()[0].body),
              Json::parse(R"({"title":"Ship 2.1","description":"by ana",
                              "steps":["tag 2.1 for {{team}}","tell ana"]})"));

    EXPECT_EQ(r.lines(), Lines{"Goal created from template: Ship 2.1"});

    // Without the template there is nothing to fill in, so submitting must report that and send no
    // further request.
    form.context.reset();
    r.collect([&](UiSender& tx) { submit_form(form, r.agent, tx); });
    EXPECT_EQ(r.lines().back(), "Template data missing.");
    EXPECT_EQ(r.server.requests().size(), 1u);
}

}  // namespace
}  // namespace vesk::cli::tui::commands

namespace vesk::cli::tui::commands {
namespace {

using test_support::CommandRun;

// Builds one server-sent event; the blank line at the end closes it. dump() without an indent
// escapes line breaks inside strings, so the JSON fits on the single data line.
std::string sse(std::string_view event, const Json& data) { return fmt::format("event: {}\ndata: {}\n\n", event, data.dump()); }

// Makes goal g1 with two steps. The arguments are the status of step 0, of step 1 and then of the
// goal itself, which is easy to mix up at the call sites.
Json run_goal(PlanStatus first, PlanStatus second = PlanStatus::Pending, PlanStatus goal = PlanStatus::InProgress) {
    return test::goal_json("g1", "T", goal,
                           Json::array({test::step_json(0, "first", first), test::step_json(1, "second", second)}));
}

TEST(PlanRun, StepsToolsAndTextBecomeLines) {
    CommandRun r;
    // Text is gathered while a step runs and shown when it ends, so "  Hello " is printed after
    // the tool lines although it arrived first. With the embedded tool event cut out, the pieces "
    // Hello ", "wor" and "ld\n" become "Hello world", trimmed and indented. Indexes count from 0
    // in the stream and from 1 in the lines: step_index 1 is shown as step 2/2.
    std::string body = sse("step_start", {{"step_index", 0}, {"goal", run_goal(PlanStatus::InProgress)}}) +
                       sse("step_chunk", {{"step_index", 0}, {"content", "  Hello "}}) +
                       sse("step_tool_call", {{"step_index", 0}, {"tool_name", "file_read"}, {"arguments", {{"path", "a.txt"}}}}) +
                       sse("step_tool_call", {{"step_index", 0}, {"tool_name", "mystery"}, {"arguments", Json::object()}}) +
                       sse("step_tool_result", {{"step_index", 0}, {"tool_name", "file_read"}, {"success", false},
                                                {"result", "partial"}, {"error", "  boom \n"}}) +
                       sse("step_tool_result", {{"step_index", 0}, {"tool_name", "file_read"}, {"success", true},
                                                {"result", " 12 lines "}}) +
                       // tool activity embedded in the text is left out of it
                       sse("step_chunk", {{"step_index", 0}, {"content", R"(wor{"__tool_event":"call","name":"x"}ld)" "\n"}}) +
                       sse("step", {{"step_index", 0}, {"goal", run_goal(PlanStatus::Completed)}}) +
                       sse("step", {{"step_index", 5}, {"goal", run_goal(PlanStatus::Completed)}}) +  // no such step
                       sse("step_start", {{"step_index", 1}, {"goal", "not a goal"}}) +  // skipped, text kept
                       sse("step", {{"step_index", 1}, {"goal", run_goal(PlanStatus::Completed, PlanStatus::Failed)}}) +
                       sse("done", {{"goal", run_goal(PlanStatus::Completed, PlanStatus::Failed, PlanStatus::Completed)}});
    r.server.on("POST", "/goals/g1/step/stream", test::Answer{200, {}, body, "text/event-stream"});
    r.run("/run g1");
    auto summary = display::tool_call_summary("file_read", {{"path", "a.txt"}});
    // These two checks guard the expected lines below: file_read must have a summary to print
    // after its name, and mystery must have none, so that its line ends with the name.
    ASSERT_FALSE(summary.empty());
    ASSERT_TRUE(display::tool_call_summary("mystery", Json::object()).empty());
    EXPECT_EQ(r.lines(), (Lines{
                                    "Running goal g1 …",
                                    "▶ step 1/2: first",
                                    "   ▸ file_read  " + summary,
                                    "   ▸ mystery",
                                    "   ✗ file_read: boom",  // the error, not the result
                                    "   ✓ file_read: 12 lines",
                                    "   Hello world",
                                    "✓ step 1/2 Completed",
                                    // the text is kept until the next step starts
                                    "   Hello world",
                                    "✗ step 2/2 Failed",
                                    "Goal g1 run complete (Completed).",
                                }));
}

// A run counts as complete when "done" arrives. Closing the stream early, an "error" event and an
// HTTP error must each end in a failure line with its own reason.
TEST(PlanRun, AStreamWithoutItsEndIsAFailedRun) {
    struct Case {
        std::string body;
        int status;
        std::string want_end;
    };
    // The first row closes after step_start with status 200, so the missing end is the one sign of
    // trouble. In the last row the body is no event stream, and its text is quoted raw after the
    // status.
    const Case cases[] = {
        {sse("step_start", {{"step_index", 0}, {"goal", run_goal(PlanStatus::InProgress)}}), 200,
         "Goal g1 run failed: agent error: plan stream ended unexpectedly - server may have crashed or restarted"},
        {sse("error", {{"error", "model quota"}}), 200, "Goal g1 run failed: agent error: plan execution failed: model quota"},
        {R"({"error":"no such goal"})", 500, R"(Goal g1 run failed: agent error: 500 Internal Server Error: {"error":"no such goal"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want_end);
        CommandRun r;
        r.server.on("POST", "/goals/g1/step/stream", test::Answer{c.status, {}, c.body, "text/event-stream"});
        r.run("/goals run g1");
        // front() and back() below need at least one line. Just the first and last are compared,
        // since the first row also starts a step in between.
        ASSERT_FALSE(r.lines().empty());
        EXPECT_EQ(r.lines().front(), "Running goal g1 …");
        EXPECT_EQ(r.lines().back(), c.want_end);
    }
}

}  // namespace
}  // namespace vesk::cli::tui::commands

namespace vesk::cli::tui::commands {
namespace {

using test_support::CommandRun;

// Picking "use" in the list has to fetch the template by name and open its form. The list may be
// out of date by then, so a name the server no longer returns gets a message.
TEST(TemplateForm, TheListsUseActionOpensTheFormOfTheNamedTemplate) {
    GoalTemplate t;
    t.id = "t-1";
    t.name = "release";
    // The variable has no default, which must come out as an empty field value.
    t.variables = {{"version", "the tag", std::nullopt}};
    CommandRun r;
    r.server.on("GET", "/goal-templates",
                test::Answer::json(200, Json{{"templates", Json::array({Json(rec::write(t))})}}.dump()));
    r.choose(SelectKind::action("release", ManageKind::Templates), "use");
    auto* open = r.last<UiEvent::OpenForm>();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->form.title, "use template: release");
    EXPECT_EQ(open->form.fields, std::vector<FormField>{FormField::with_default("version — the tag", "version", true, "")});
    // The form's context must equal the template as the server sent it, because submitting works
    // from that copy.
    EXPECT_EQ(open->form.context, Json(rec::write(t)));

    r.choose(SelectKind::action("gone", ManageKind::Templates), "use");
    EXPECT_EQ(r.lines(), Lines{"Template 'gone' no longer exists."});
}

TEST(NewCommands, OpenTheirForms) {
    const std::pair<std::string, FormKind> cases[] = {
        {"/goals steps", FormKind::GoalSteps},         {"/tasks new", FormKind::Task},
        {"/schedules new", FormKind::Schedule},        {"/trigger new", FormKind::Trigger},
        {"/webhooks new", FormKind::Webhook},          {"/receivers new", FormKind::WebhookReceiver},
        {"/outbound new", FormKind::OutboundWebhook},
    };
    for (const auto& [line, kind] : cases) {
        SCOPED_TRACE(line);
        // The command's kind must also be claimed by this group's handles(), apart from run
        // opening the right form.
        EXPECT_TRUE(handles(parse(line).kind));
        CommandRun r;
        r.run(line);
        ASSERT_EQ(r.events.size(), 1u);
        auto* open = r.last<UiEvent::OpenForm>();
        ASSERT_TRUE(open);
        EXPECT_EQ(open->form.kind, kind);
        // These forms open without asking the server for anything.
        EXPECT_TRUE(r.server.requests().empty());
    }
}

}  // namespace
}  // namespace vesk::cli::tui::commands

namespace vesk::cli::tui::commands {
namespace {

using test_support::CommandRun;
namespace tk = platform::tui;

std::string drawn(const App& app, uint16_t w, uint16_t h) { return tui::test_support::draw_app(app, w, h).text; }

// Takes the events of a run all the way to the screen: stream, command, events, App, drawn text.
TEST(PlanRun, TheRunReadsAsAConversationOfSystemLines) {
    // The one status serves both the goal and its single step.
    auto goal = [](PlanStatus s) {
        return test::goal_json("g1", "T", s, Json::array({test::step_json(0, "write the notes", s)}));
    };
    // Hides the sse function of the same form declared earlier, within this test.
    auto sse = [](std::string_view event, const Json& data) {
        return fmt::format("event: {}\ndata: {}\n\n", event, data.dump());
    };
    CommandRun r;
    r.server.on("POST", "/goals/g1/step/stream",
                test::Answer{200, {}, sse("step_start", {{"step_index", 0}, {"goal", goal(PlanStatus::InProgress)}}) +
                                          sse("step_chunk", {{"step_index", 0}, {"content", "Wrote 3 notes."}}) +
                                          sse("step", {{"step_index", 0}, {"goal", goal(PlanStatus::Completed)}}) +
                                          sse("done", {{"goal", goal(PlanStatus::Completed)}}),
                             "text/event-stream"});
    r.run("/run g1");
    App app("helper");
    // The events are moved into the app, so r.events and r.lines() must not be relied on after
    // this loop.
    for (auto& e : r.events) app::apply(app, std::move(e));
    // Each event becomes a block of three rows: the "·:" heading, the text and a blank. Five
    // blocks make 15 rows, and with the title, three rows of input box and the help line they fill
    // the height of 20 exactly. A further line in the run would not fit this picture.
    EXPECT_EQ(drawn(app, 40, 20), " tovra-vesk · helper\n"
                                  "·:\n"
                                  "Running goal g1 …\n"
                                  "\n"
                                  "·:\n"
                                  "▶ step 1/1: write the notes\n"
                                  "\n"
                                  "·:\n"
                                  "   Wrote 3 notes.\n"
                                  "\n"
                                  "·:\n"
                                  "✓ step 1/1 Completed\n"
                                  "\n"
                                  "·:\n"
                                  "Goal g1 run complete (Completed).\n"
                                  "\n"
                                  "┌ message ─────────────────────────────┐\n"
                                  "│                                      │\n"
                                  "└──────────────────────────────────────┘\n"
                                  " /help menu · Enter send · Ctrl-C quit\n");
}

}  // namespace
}  // namespace vesk::cli::tui::commands
