// Goal templates: the views, the built-in fallback, and the commands against
// a loopback server (on a terminal where they ask).
#include "cli/templates.hpp"

#include <gtest/gtest.h>

#include "goal_cases.hpp"
#include "session_fixture.hpp"

using namespace vesk;
using namespace vesk::cli::templates;
using test::Answer;

namespace {

constexpr std::string_view DOWN = "\x1b[B";

// The tests below share this template. Its title is the same whatever the name, so a test that
// must know which template was picked has to look at the name or the id.
GoalTemplate custom(std::string name, std::optional<std::string> id = std::nullopt) {
    GoalTemplate t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.title = "Report on {{topic}}";
    t.description = "Write about {{topic}} for {{who}}.";
    t.category = TemplateCategory::Data;
    // A variable without a default is required, one with a default is not: topic has to be
    // answered, while who falls back to everyone.
    t.variables = {{"topic", "What to cover", std::nullopt}, {"who", "The readers", "everyone"}};
    t.tasks = {chat_task("Research {{topic}}", "Find sources on {{topic}}"),
               chat_task("Write for {{who}}", "Draft the report for {{who}}")};
    t.source = TemplateSource::Custom;
    return t;
}

std::string list_body(const std::vector<GoalTemplate>& templates) {
    // Starts as an array so that an empty vector still gives a list and not null.
    Json list = Json::array();
    for (const auto& t : templates) list.push_back(Json(rec::write(t)));
    return Json{{"templates", list}}.dump();
}

}  // namespace

TEST(TemplateList, TheBuiltInSetOnlyWhenTheListingFails) {
    test::SessionFixture f;
    f.server.on("GET", "/goal-templates", Answer::json(503, R"({"error":"down"})"));
    auto failed = load_templates(*f.agent);
    // The failure is reported along with the built-in set, so a caller can tell a fallback from a
    // real listing.
    EXPECT_TRUE(failed.failure);
    ASSERT_EQ(failed.templates.size(), 5u);
    for (const auto& label : format_template_labels(failed.templates)) EXPECT_TRUE(label.ends_with(" (built-in)")) << label;

    // A second server is needed because the first one keeps answering 503.
    test::SessionFixture empty;
    empty.server.on("GET", "/goal-templates", Answer::json(200, R"({"templates":[]})"));
    auto listed = load_templates(*empty.agent);
    EXPECT_FALSE(listed.failure);
    // An empty list is a valid answer and must not bring up the built-in set, or templates the
    // server does not have would seem to be there.
    EXPECT_TRUE(listed.templates.empty());
    EXPECT_EQ(test::stdout_of([&] { cmd_templates(*empty.agent); }), "No goal templates available.\n");
    // Not found in an empty list: nothing after the colon.
    EXPECT_EQ(test::stdout_of([&] { cmd_template_use(*empty.agent, "crud-api"); }),
              "\x1b[31mTemplate 'crud-api' not found.\x1b[0m\nAvailable: \n");
}

TEST(TemplateBrowser, BuiltInsOfferNoDelete) {
    test::SessionFixture f;
    // The failed listing is what puts the built-in templates on the screen.
    f.server.on("GET", "/goal-templates", Answer::json(500, "{}"));
    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cmd_templates(a); });
    ASSERT_TRUE(pty->wait_for("Select a goal template"));
    ASSERT_TRUE(pty->wait_for("[API] crud-api (built-in)"));
    // Enter without an arrow key takes the first entry, crud-api.
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Variables:"));
    ASSERT_TRUE(pty->wait_for("Template crud-api"));  // the menu says what it acts on
    ASSERT_TRUE(test::menu_offers(*pty, "Back", "Use this template", "Delete"));
    // Escape at the action menu must end the command without using the template.
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_for("<<END>>"));
}

TEST(TemplateUse, ARequiredAnswerIsAskedAgainAndADefaultTakenOnEnter) {
    test::SessionFixture f;
    auto report = custom("report", "tp-1");
    // Only the control bytes go, the printable rest stays: the prompt shows "What to cover]0;x".
    report.variables[0].description += "\x1b]0;x\x07";  // server text reaches the prompt without its controls
    // The default is both shown and used, so its cleaned form "every]0;yone" must appear in the
    // prompt and again in the goal that is sent.
    report.variables[1].default_ = "every\x1b]0;y\x07one";
    f.server.on("GET", "/goal-templates", Answer::json(200, list_body({report})));
    // Builds the goal from the posted title and tasks, so what the command prints afterwards
    // depends on what it really sent.
    f.server.on("POST", "/goals", [](const test::RecordedRequest& r) {
        auto body = Json::parse(r.body);
        auto goal = test::goal_json("g-5", body["title"].get<std::string>(), PlanStatus::Pending, body["tasks"]);
        return Answer::json(200, Json{{"goal", goal}}.dump());
    });

    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cmd_template_use(a, "report"); });
    ASSERT_TRUE(pty->wait_for("topic (What to cover]0;x)"));
    // topic has no default, so an empty answer brings the question back; the next line then
    // answers it.
    pty->type("\r");  // required: asked again
    pty->type("tides\r");
    ASSERT_TRUE(pty->wait_for("who (The readers)"));
    ASSERT_TRUE(pty->wait_for("every]0;yone"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    // Searches the raw terminal output, where a title-setting sequence that got through would
    // still be whole.
    EXPECT_EQ(pty->output().find("\x1b]0;"), std::string::npos);

    auto post = f.find_request("POST", "/goals");
    ASSERT_TRUE(post);
    // Compared as text because the order of the keys is part of the check, which the parsed body
    // below would not show.
    EXPECT_TRUE(post->body.starts_with(R"({"description":"Write about tides for every]0;yone.","tasks":[)")) << post->body;
    auto body = Json::parse(post->body);
    EXPECT_EQ(body["title"], "Report on tides");
    ASSERT_EQ(body["tasks"].size(), 2u);
    EXPECT_EQ(body["tasks"][0]["action"], (Json{{"type", "Chat"}, {"message", "Find sources on tides"}}));
    // Placeholders are filled in the step descriptions as well as in the messages: "Write for
    // {{who}}" takes the default.
    EXPECT_EQ(body["tasks"][1]["description"], "Write for every]0;yone");

    auto out = test::plain_output(*pty);
    // The hint is printed twice, first with the plan and then after "Goal created!". Searching on
    // from the first place proves that order.
    auto plan = out.find("Run with: /run g-5\n");
    ASSERT_NE(plan, std::string::npos) << out;
    EXPECT_NE(out.find("\nGoal created! Run with: /run g-5\n", plan), std::string::npos) << out;
}

TEST(TemplateUse, ANameDifferingInCaseIsNotFound) {
    test::SessionFixture f;
    // Using a template needs its exact name, unlike the info command, which also takes the
    // beginning of one. The names offered instead are cleaned too: "notes\x1b[2J" becomes
    // "notes[2J".
    f.server.on("GET", "/goal-templates",
                Answer::json(200, list_body({custom("report", "tp-1"), custom("notes\x1b[2J", "tp-2")})));
    EXPECT_EQ(test::stdout_of([&] { cmd_template_use(*f.agent, "Report"); }),
              "\x1b[31mTemplate 'Report' not found.\x1b[0m\nAvailable: report, notes[2J\n");
}

TEST(TemplateInfo, TakesTheWholeNameOrTheOnlyOneItBegins) {
    test::SessionFixture f;
    f.server.on("GET", "/goal-templates", Answer::json(200, list_body({custom("report", "tp-1"),
                                                                       custom("report-weekly", "tp-2"),
                                                                       custom("notes", "tp-3")})));
    struct Case {
        std::string_view typed;
        std::string shown;  // the start of what is printed
    };
    // An exact name wins first, then a beginning that fits one name only. "no" fits just notes,
    // while "rep" fits both report and report-weekly and so lists them with their ids instead of
    // choosing.
    const Case cases[] = {
        {"report", "\n\x1b[1mReport on {{topic}}\x1b[0m"},  // whole, though it begins report-weekly too
        {"no", "\n\x1b[1mReport on {{topic}}\x1b[0m"},
        {"rep", "\x1b[31m'rep' begins 2 template names: report (tp-1), report-weekly (tp-2); type more of it\x1b[0m\n"},
        {"zz", "\x1b[31mTemplate 'zz' not found.\x1b[0m\nAvailable: report, report-weekly, notes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto shown = test::stdout_of([&] { cmd_template_info(*f.agent, c.typed); });
        EXPECT_TRUE(shown.starts_with(c.shown)) << shown;
    }
    // All three templates have the same title, so the case above cannot tell which one "no" found;
    // the usage hint carries the name.
    EXPECT_NE(test::stdout_of([&] { cmd_template_info(*f.agent, "no"); }).find("/template use notes"),
              std::string::npos);
}

TEST(TemplateSave, AThreeStepGoalBecomesACustomTemplate) {
    test::SessionFixture f;
    // The last step is still pending and depends on the first two. Neither the state of a step nor
    // that of the goal keeps it from being saved, and the dependencies have to survive.
    auto goal = test::goal_json("g-1", "Ship it", PlanStatus::Completed,
                                {test::step_json(0, "a"), test::step_json(1, "b"),
                                 test::step_json(2, "c", PlanStatus::Pending, std::nullopt, {0, 1})});
    f.server.on("GET", "/goals/g-1", Answer::json(200, Json{{"goal", goal}}.dump()));
    f.server.on("POST", "/goal-templates", [](const test::RecordedRequest& r) {
        auto t = Json::parse(r.body);
        t["id"] = "tp-9";
        return Answer::json(200, Json{{"template", t}}.dump());
    });

    auto pty = test::run_on_terminal(f, [](CliAgent& a) { cmd_template_save(a, "g-1"); });
    ASSERT_TRUE(pty->wait_for("Template name (slug, e.g. my-api)"));
    pty->type("ship\r");
    ASSERT_TRUE(pty->wait_for("Template title"));
    pty->type("\r");  // the goal's title
    ASSERT_TRUE(pty->wait_for("Template description"));
    pty->type("Ship anything\r");
    ASSERT_TRUE(pty->wait_for("Category"));
    ASSERT_TRUE(pty->wait_for("Custom"));
    // Three steps down from the first entry reach Automation, which the posted body must then
    // contain.
    pty->type(DOWN);
    pty->type(DOWN);
    pty->type(DOWN);
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    auto out = test::plain_output(*pty);
    EXPECT_NE(out.find("Template 'ship' saved! (3tasks)\n"), std::string::npos) << out;

    auto post = f.find_request("POST", "/goal-templates");
    ASSERT_TRUE(post);
    // The id is sent as null because the server assigns it, and the text comparison also fixes the
    // order of the keys.
    EXPECT_TRUE(post->body.starts_with(R"({"id":null,"name":"ship","title":"Ship it","description":"Ship anything",)"
                                       R"("category":"Automation","variables":[],"tasks":[)"))
        << post->body;
    auto body = Json::parse(post->body);
    EXPECT_EQ(body["source"], "Custom");
    // The whole object is compared, so a step's status or result must not slip into the template;
    // only its description, action and dependencies are kept.
    EXPECT_EQ(body["tasks"][2], (Json{{"description", "c"}, {"action", {{"type", "Chat"}, {"message", "c"}}},
                                      {"depends_on", {0, 1}}}));
    // Both times must come from one reading of the clock, or a new template could look as if it
    // had been edited.
    EXPECT_EQ(body["created_at"], body["updated_at"]);
}

TEST(TemplateSave, NothingIsSentForAGoalWithoutSteps) {
    test::SessionFixture f;
    // This goal exists but has no steps, which must be told apart from the 404 for g-2 below.
    auto goal = test::goal_json("g-1", "Empty", PlanStatus::Pending, Json::array());
    f.server.on("GET", "/goals/g-1", Answer::json(200, Json{{"goal", goal}}.dump()));
    f.server.on("GET", "/goals/g-2", Answer::json(404, "{}"));
    EXPECT_EQ(test::stdout_of([&] { cmd_template_save(*f.agent, "g-1"); }),
              "\x1b[31mGoal has no tasks - nothing to save as a template.\x1b[0m\n");
    EXPECT_EQ(test::stdout_of([&] { cmd_template_save(*f.agent, "g-2"); }),
              "\x1b[31mGoal 'g-2' not found.\x1b[0m\n");
    // Only the two reads may show up. Both refusals come before the first question, which is also
    // why no terminal is needed here.
    EXPECT_EQ(f.request_lines(), (std::vector<std::string>{"GET /goals/g-1", "GET /goals/g-2"}));
}

TEST(TemplateDelete, BuiltInsAreRefusedAndACustomOneGoesByItsEncodedId) {
    test::SessionFixture f;
    // The server itself lists this built-in template, so the refusal has to hold after a
    // successful listing and not just for the fallback set.
    auto builtin = builtin_templates().front();
    f.server.on("GET", "/goal-templates", Answer::json(200, list_body({builtin, custom("mine", "a/b c")})));
    // The id "a/b c" must be encoded to stay one path segment: the slash as %2F and the space as
    // %20.
    f.server.on("DELETE", "/goal-templates/a%2Fb%20c", Answer::json(204, ""));

    // Refused without a question, so the command needs no terminal here.
    EXPECT_EQ(test::stdout_of([&] { cmd_template_delete(*f.agent, builtin.name); }),
              "\x1b[31mCannot delete built-in templates.\x1b[0m\n");

    auto remove = [](CliAgent& a) { cmd_template_delete(a, "mine"); };
    EXPECT_TRUE(test::answer_on_terminal(f, remove, "Delete template mine (a/b c)?", "\r", "Cancelled."));
    // Checked before the second run, which does send this request.
    EXPECT_FALSE(f.find_request("DELETE", "/goal-templates/a%2Fb%20c"));
    EXPECT_TRUE(test::answer_on_terminal(f, remove, "Delete template mine (a/b c)?", "y\r",
                                         "Template mine (a/b c) deleted."));
    EXPECT_TRUE(f.find_request("DELETE", "/goal-templates/a%2Fb%20c"));
}

TEST(TemplateInfo, NumbersLineUpAndServerTextLosesItsControls) {
    auto t = custom("report", "tp-1");
    t.title = "Report\x1b]0;pwned\x07";
    t.tasks.clear();
    // Ten chat steps and the two below make 12, enough for two-digit numbers: " 1." must be padded
    // to line up with "10.".
    for (int i = 1; i <= 10; ++i) t.tasks.push_back(chat_task(fmt::format("step {}", i), "m"));
    // A tool step is labelled with the name of its tool, while chat and shell steps show their
    // kind.
    t.tasks.push_back({"fetch", TaskAction::tool("file_read", Json::object()), {}});
    t.tasks.push_back({"list", TaskAction::shell("ls"), {}});
    auto text = template_info_text(t);
    auto plain = log::strip_escapes(text);
    // Checked on the raw text, as stripping the escapes could itself have removed a control that
    // got through.
    EXPECT_EQ(text.find("\x07"), std::string::npos);
    EXPECT_TRUE(plain.starts_with("\nReport]0;pwned  [Data, Custom]\nWrite about {{topic}} for {{who}}.\n\n"
                                  "Variables:\n  topic (required) - What to cover\n"
                                  "  who [default: everyone] - The readers\n\nTasks (12):\n   1. step 1 (Chat)\n"))
        << plain;
    EXPECT_NE(plain.find("\n  10. step 10 (Chat)\n  11. fetch (file_read)\n  12. list (Shell)\n\n"
                         "Use with: /template use report\n"),
              std::string::npos)
        << plain;
}
