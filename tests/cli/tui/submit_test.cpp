/*
 * Each test scripts answers on an in-process HTTP server, hands a filled form or wizard to a
 * submit or open function, then compares the requests the server recorded and the lines the user
 * would see. Answers are registered before go() runs, because the submission happens inside that
 * call. The sender passed to go() gathers events, which lines() turns into text and events exposes
 * raw. Table-driven tests build a new SubmitRun per case, so request counts and lines belong to
 * that case alone.
 */
#include "cli/tui/submit.hpp"

#include <gtest/gtest.h>

#include "cli_agent.hpp"
#include "command_run.hpp"

namespace vesk::cli::tui::commands {
namespace {

// Adds submission helpers to CommandRun, whose server, agent and events are used directly by the
// tests.
struct SubmitRun : test_support::CommandRun {
    // The sender reaches fn as an lvalue, so a callback that takes UiSender by value gets its own
    // copy and may move it into the function under test.
    template <class F>
    void go(F&& fn) {
        collect([&](UiSender& tx) { fn(tx); });
    }
    // The body of the only request with this method.
    Json body_of(std::string_view method) const {
        // Both checks are non-fatal, since a fatal one cannot be used in a function that returns a
        // value. With duplicates the last body wins after the failure is recorded; with no match
        // the caller gets a null Json.
        std::optional<Json> found;
        for (const auto& r : server.requests())
            if (r.method == method) {
                EXPECT_FALSE(found) << "more than one " << method;
                found = Json::parse(r.body);
            }
        EXPECT_TRUE(found) << "no " << method;
        return found.value_or(Json());
    }
};

// A stored goal as the server answers a creation.
Json goal_answer() {
    // The title "T" differs from the titles the tests submit. A reply such as "Goal 'Ship' created
    // with manual steps." therefore proves that the name came from the submission and not from
    // this answer.
    return Json{{"goal",
                 {{"id", "g1"}, {"title", "T"}, {"description", ""}, {"status", "pending"}, {"steps", Json::array()},
                  {"created_at", ""}, {"updated_at", ""}, {"completed_at", nullptr}, {"summary", nullptr}}}};
}

// Types the values into the fields in order, calling next() after each one, the last included. An
// empty string pushes no characters, so that field keeps whatever it started with. The form is
// taken by value, and the changed copy is returned.
FormWizard filled(FormWizard f, std::initializer_list<std::string_view> values) {
    for (auto v : values) {
        // Where char is signed, a byte above 0x7F would be negative; the cast keeps it in 0 to
        // 255.
        for (char ch : v) f.push_char(static_cast<unsigned char>(ch));
        f.next();
    }
    return f;
}

TEST(Submit, EachFormSendsItsRequest) {
    struct Case {
        FormWizard form;
        std::string method, path;
        std::string body;  // exactly as sent
        std::string message;
    };
    // Several forms share this path and are told apart by the "tool" name in the body.
    const std::string tools = "/tovra/tools/execute";
    // Blank fields differ by form: a blank limit or capability is left out, blank origins become
    // [], a blank outbound secret becomes null, and blank events become ["all"]. Text is trimmed,
    // so " UTC " is sent as "UTC". Lists drop empty pieces: ",a , ,b," splits on commas into "a"
    // and "b", and "a; ;b;" splits on semicolons into the same two. Limits are sent as floating
    // point, so "100" becomes 100.0.
    const Case cases[] = {
        {filled(schedule_form(), {"daily", "0 9 * * *", "report", "", " UTC "}), "POST", tools,
         R"({"params":{"cron_expression":"0 9 * * *","function_label":"report","name":"daily","timezone":"UTC"},)"
         R"("tool":"create_schedule"})",
         "Schedule 'daily' created."},
        {filled(webhook_receiver_form(), {"in", "handle", "s3cr3t-value", ""}), "POST", tools,
         R"({"params":{"function_label":"handle","name":"in","secret":"s3cr3t-value"},)"
         R"("tool":"register_webhook_receiver"})",
         "Webhook receiver 'in' created."},
        {filled(agent_limits_form("a1"), {"", "100", "2.5"}), "POST", tools,
         R"({"params":{"agent_id":"a1","max_calls_per_day":100.0,"max_cost_usd_per_day":2.5},)"
         R"("tool":"set_agent_limits"})",
         "Agent limits updated."},
        {filled(agent_limits_form("a1"), {"1e400", "", ""}), "POST", tools,  // not finite: null
         R"({"params":{"agent_id":"a1","max_tokens_per_day":null},)"
         R"("tool":"set_agent_limits"})",
         "Agent limits updated."},
        {filled(agent_capabilities_form("a1"), {"", ""}), "POST", tools,
         R"({"params":{"agent_id":"a1"},"tool":"set_agent_capabilities"})", "Agent capabilities updated."},
        {filled(agent_public_form("a1"), {"yes", "off", ""}), "POST", tools,
         R"({"params":{"agent_id":"a1","allowed_origins":[],"anonymous_allowed":false,"enabled":true},)"
         R"("tool":"set_agent_public_config"})",
         "Agent public config updated."},
        {filled(outbound_webhook_form(), {"https://h.example/in", ",a , ,b,", ""}), "POST", "/webhooks/config",
         R"({"events":["a","b"],"secret":null,"url":"https://h.example/in"})",
         "Outbound webhook added for https://h.example/in."},
        {filled(outbound_webhook_form(), {"https://h.example/in", "", "k"}), "POST", "/webhooks/config",
         R"({"events":["all"],"secret":"k","url":"https://h.example/in"})",
         "Outbound webhook added for https://h.example/in."},
        {filled(task_form(), {"t", "interval:3600", "chat:hi"}), "POST", "/tasks",
         R"({"action":"chat:hi","name":"t","trigger":"interval:3600"})", "Task 't' created."},
        {filled(goal_steps_form(), {"Ship", "", "a; ;b;"}), "POST", "/goals",
         R"({"description":"","steps":["a","b"],"title":"Ship"})", "Goal 'Ship' created with manual steps."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form.title);
        SubmitRun r;
        auto answer = goal_answer();
        // One answer serves every path in the table: goal creation finds "goal" and task creation
        // finds "task". The tool forms get it too, which shows that a 200 answer without a
        // "success" field counts as success.
        answer["task"] = {{"id", "t1"}};
        r.server.on(c.method, c.path, test::Answer::json(200, answer.dump()));
        r.go([&](UiSender tx) { submit_form(c.form, r.agent, std::move(tx)); });
        // Fatal, because the checks below index the first request.
        ASSERT_EQ(r.server.requests().size(), 1u);
        EXPECT_EQ(r.server.requests()[0].path, c.path);
        // Comparing parsed values first gives a readable difference when a field is wrong. The
        // text comparison after it also pins key order and number form, such as 100.0 sent as 100.
        EXPECT_EQ(Json::parse(r.server.requests()[0].body), Json::parse(c.body));
        EXPECT_EQ(r.server.requests()[0].body, Json::parse(c.body).dump()) << "keys in ascending order";
        EXPECT_EQ(r.lines(), std::vector<std::string>{c.message});
    }
}

// These forms are stopped before any network call, so no answer is registered on the server.
TEST(Submit, FormsThatCannotBeSentSayWhyAndSendNothing) {
    auto template_form = FormWizard::with_context(FormKind::Template, "use template: t", {}, std::nullopt);
    auto limits_without_id = agent_limits_form("a1");
    // The agent id travels in the form's context and not in a field, so clearing the context is
    // what produces "Agent id missing."
    limits_without_id.context.reset();
    auto bad_number = agent_limits_form("a1");
    // Writing the value directly bypasses push_char() and next(), so the submission has to do its
    // own number check. Index 1 is max_calls_per_day, the name expected in the message.
    bad_number.fields[1].value = "lots";  // filled past the form's own check
    struct Case {
        FormWizard form;
        std::string message;
    };
    const Case cases[] = {
        {filled(agent_limits_form("a1"), {"", "", ""}), "No limits changed."},
        {bad_number, "'lots' is not a number for max_calls_per_day."},
        {limits_without_id, "Agent id missing."},
        {template_form, "Template data missing."},
        {goal_steps_form(), "A title and at least one step are required."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SubmitRun r;
        r.go([&](UiSender tx) { submit_form(c.form, r.agent, std::move(tx)); });
        // The message alone would not show that the request was held back.
        EXPECT_TRUE(r.server.requests().empty());
        EXPECT_EQ(r.lines(), std::vector<std::string>{c.message});
    }
}

// The HTTP status is 200 here, so the outcome has to be read from the body's "success" field.
TEST(Submit, ARefusalInsideASuccessAnswerIsAFailure) {
    struct Case {
        FormWizard form;
        std::string message;
    };
    // The answer is the same whatever was typed, so the cases differ in the prefix each form puts
    // before the shared "agent error:" text. Only the first form really holds a bad cron
    // expression.
    const Case cases[] = {
        {filled(schedule_form(), {"nightly", "bad", "report", "", ""}),
         "Failed to create schedule: agent error: cron expression invalid"},
        {filled(trigger_form(), {"t", "docs", "insert", "", "hi"}),
         "Failed to create trigger: agent error: cron expression invalid"},
        {filled(webhook_form(), {"w", "trigger.fired", "https://h.example", "k", ""}),
         "Failed to create webhook: agent error: cron expression invalid"},
        {filled(webhook_receiver_form(), {"in", "handle", "k", ""}),
         "Failed to create webhook receiver: agent error: cron expression invalid"},
        {filled(agent_limits_form("a1"), {"", "100", ""}), "Failed to set limits: agent error: cron expression invalid"},
        {filled(agent_capabilities_form("a1"), {"true", ""}),
         "Failed to set capabilities: agent error: cron expression invalid"},
        {filled(agent_public_form("a1"), {"yes", "off", ""}),
         "Failed to set public config: agent error: cron expression invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form.title);
        SubmitRun r;
        r.server.on("POST", "/tovra/tools/execute",
                    test::Answer::json(200, R"({"success":false,"error":"cron expression invalid"})"));
        r.go([&](UiSender tx) { submit_form(c.form, r.agent, std::move(tx)); });
        // One request means that a refusal is not retried. It also means that the trigger form,
        // whose agent field is blank here, fetches no agent list before sending.
        EXPECT_EQ(r.server.requests().size(), 1u);
        EXPECT_EQ(r.lines(), std::vector<std::string>{c.message});
    }
}

// The server quotes the submitted secret in its error text, and the reply is built from that text,
// so the secret has to be masked before it is shown.
TEST(Submit, ASecretNeverComesBackInAReply) {
    SubmitRun r;
    r.server.on("POST", "/tovra/tools/execute",
                test::Answer::json(400, R"({"error":"secret s3cr3t-value is too weak"})"));
    r.go([&](UiSender tx) {
        submit_form(filled(webhook_form(), {"w", "trigger.fired", "https://h.example", "s3cr3t-value", ""}), r.agent,
                    std::move(tx));
    });
    // Fatal, because the checks below read the first line.
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_TRUE(r.lines()[0].starts_with("Failed to create webhook: ")) << r.lines()[0];
    EXPECT_EQ(r.lines()[0].find("s3cr3t-value"), std::string::npos) << r.lines()[0];
    // The mask proves that the server's explanation was kept with the secret replaced, and not
    // dropped altogether.
    EXPECT_NE(r.lines()[0].find("****"), std::string::npos);
}

TEST(Submit, TemplateFillsThePlaceholders) {
    // Placeholders appear in the title, the description and a task. The middle task has no
    // description, so it yields no step.
    Json tmpl = {{"title", "Launch {{product}}"},
                 {"description", "for {{team}}"},
                 {"tasks", {{{"description", "build {{product}}"}}, {{"other", 1}}, {{"description", "ship"}}}}};
    // Each field's key is the placeholder name it fills: "product" supplies {{product}}. Team is
    // optional and left blank.
    auto form = FormWizard::with_context(FormKind::Template, "use template: t",
                                         {FormField::with_default("Product", "product", true, "Rocket"),
                                          FormField::with_default("Team", "team", false, "")},
                                         tmpl);
    SubmitRun r;
    r.server.on("POST", "/goals", test::Answer::json(200, goal_answer().dump()));
    r.go([&](UiSender tx) { submit_form(form, r.agent, std::move(tx)); });
    // A blank value leaves its placeholder standing, hence "for {{team}}". The outer parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(r.body_of("POST"),
              (Json{{"title", "Launch Rocket"}, {"description", "for {{team}}"}, {"steps", {"build Rocket", "ship"}}}));
    EXPECT_EQ(r.lines(), std::vector<std::string>{"Goal created from template: Launch Rocket"});
}

// Sets the choices and the final step directly instead of walking through the wizard. Any provider
// and model the wizard already had are replaced, which the edit test relies on to see both change.
AgentWizard confirmed(AgentWizard w) {
    w.provider = "openai";
    w.model = "gpt-4o";
    w.step = AgentWizardStep::ConfirmStep;
    return w;
}

TEST(Submit, NewAgentSendsTheWizardsProfile) {
    auto w = AgentWizard::make_new({"openai"}, {{"openai", {"gpt-4o"}}}, {"docs", "notes"});
    // Surrounding blanks are trimmed from the name and prompt, and a description of nothing but
    // blanks is sent as null.
    w.name = "  helper ";
    w.description = "   ";
    w.system_prompt = " Be brief. ";
    // Runs parallel to the offered collections, docs then notes, so this selects notes alone.
    w.selected = {false, true};
    SubmitRun r;
    // Returns the received profile with an id added, since a new agent is sent with a null id.
    r.server.on("POST", "/agents", [](const test::RecordedRequest& q) {
        auto body = Json::parse(q.body);
        body["id"] = "a9";
        return test::Answer::json(200, Json{{"agent", body}}.dump());
    });
    r.go([&](UiSender tx) { submit_agent(confirmed(w), r.agent, std::move(tx)); });
    auto body = r.body_of("POST");
    EXPECT_FALSE(body["created_at"].get<std::string>().empty());
    // Timestamps change from run to run, so they are removed before the whole body is compared.
    body.erase("created_at");
    body.erase("updated_at");
    EXPECT_EQ(body, Json::parse(R"({"id":null,"name":"helper","description":null,"llm_model":"gpt-4o",
        "llm_provider":"openai","system_prompt":"Be brief.","collections":["notes"],"max_snippets":null,
        "min_score":null,"search_fields":[],"permissions":null,"deployment_ids":[],"webhooks":[],"tags":[],
        "parent_context_mode":null})"));
    EXPECT_EQ(r.lines(), std::vector<std::string>{"Agent 'helper' created. Use /agents to switch to it."});
}

TEST(Submit, AgentEditKeepsWhatTheWizardDoesNotShow) {
    // The limits, search fields, permissions, deployments, tags and context mode have no place in
    // the wizard, so they give the test something an edit could lose.
    const Json stored = Json::parse(R"({"id":"a1","name":"old","description":"was","llm_model":"claude-x",
        "llm_provider":"anthropic","system_prompt":"old prompt","collections":["hidden","docs","notes"],
        "max_snippets":7,"min_score":0.5,"search_fields":["title"],
        "permissions":{"default":"confirm","shell_exec":"deny","collections":{}},
        "deployment_ids":["d1"],"webhooks":[],"tags":["prod"],"parent_context_mode":"inherit",
        "created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"})");
    // Offered: docs and notes ("hidden" is not); the user unticks notes.
    auto w = AgentWizard::editing({"openai"}, {{"openai", {"gpt-4o"}}}, {"docs", "notes"}, "a1", "old", "anthropic",
                                  "claude-x", "was", "old prompt", {"hidden", "docs", "notes"});
    w.name = "renamed";
    w.description.clear();
    // Unticking notes removes it, while "hidden" stays because the wizard did not offer it and the
    // user could not have decided about it.
    w.selected = {true, false};
    SubmitRun r;
    // The stored profile is fetched at submission, and the wizard's values are laid over it to
    // form the PUT body.
    r.server.on("GET", "/agents/a1", test::Answer::json(200, Json{{"agent", stored}}.dump()));
    r.server.on("PUT", "/agents/a1",
                [](const test::RecordedRequest& q) { return test::Answer::json(200, "{\"agent\":" + q.body + "}"); });
    r.go([&](UiSender tx) { submit_agent(confirmed(w), r.agent, std::move(tx)); });
    // Starting from the stored profile means that each field not changed below must come back as
    // it was, including both timestamps and the order of the collections.
    Json want = stored;
    want["name"] = "renamed";
    want["description"] = nullptr;
    want["llm_provider"] = "openai";
    want["llm_model"] = "gpt-4o";
    want["collections"] = {"hidden", "docs"};
    auto sent = r.body_of("PUT");
    // The permission set is written back in its own form; compare it by meaning.
    EXPECT_EQ(rec::read<config::Permissions>(sent["permissions"]),
              rec::read<config::Permissions>(stored["permissions"]));
    sent.erase("permissions");
    want.erase("permissions");
    EXPECT_EQ(sent, want);
    EXPECT_EQ(r.lines(), std::vector<std::string>{"Agent 'renamed' updated."});
}

TEST(Submit, AgentWizardOpensOnlyWithAToolCallingProvider) {
    struct Case {
        const char* providers;
        std::string message;
    };
    // Having no provider and having none that can call tools lead to different advice. The second
    // case lists a provider that is filtered out for that reason.
    const Case cases[] = {
        {R"({"providers":[]})",
         "No LLM providers configured. Add a provider API key first (e.g. /config set openai-api-key <key>)."},
        {R"({"providers":[{"name":"perplexity","default_model":"sonar"}]})",
         "No tool-calling LLM providers configured. Add an OpenAI, Anthropic, or Gemini key first (e.g. /config set "
         "openai-api-key <key>)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.providers);
        SubmitRun r;
        r.server.on("GET", "/providers", test::Answer::json(200, c.providers));
        r.go([&](UiSender tx) { open_agent_wizard(r.agent, std::move(tx)); });
        EXPECT_EQ(r.lines(), std::vector<std::string>{c.message});
        // The message is the sole event, so no wizard was opened alongside it.
        EXPECT_EQ(r.events.size(), 1u);
    }

    SubmitRun r;
    // The first provider is filtered out and the other two keep their order. No answer is
    // registered for listing models, which forces the fallback checked below.
    r.server.on("GET", "/providers",
                test::Answer::json(200, R"({"providers":[{"name":"perplexity"},{"name":"gemini","default_model":"g-1"},)"
                                        R"({"name":"openai"}]})"));
    r.server.on("GET", "/collections", test::Answer::json(200, R"({"available":["docs"],"active":[]})"));
    r.go([&](UiSender tx) { open_agent_wizard(r.agent, std::move(tx)); });
    ASSERT_EQ(r.events.size(), 1u);
    // get_if returns null when the event holds another alternative, so the check below must come
    // before any use of open.
    auto* open = std::get_if<UiEvent::OpenAgentWizard>(&r.events[0].value);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->wizard.providers, (std::vector<std::string>{"gemini", "openai"}));
    // Models that cannot be listed fall back to the default model, or none.
    EXPECT_EQ(open->wizard.models, (std::map<std::string, std::vector<std::string>>{{"gemini", {"g-1"}}, {"openai", {}}}));
    EXPECT_EQ(open->wizard.collections, std::vector<std::string>{"docs"});
}

TEST(Submit, AgentEditRefusesMissingAndBuiltInAgents) {
    SubmitRun r;
    // The null id marks this agent as built-in; it has a name but nothing an edit could address.
    r.server.on("GET", "/agents", test::Answer::json(200, R"({"agents":[{"id":null,"name":"Default","description":null,
        "llm_model":"m","llm_provider":"openai","system_prompt":null,"collections":[],"max_snippets":null,
        "min_score":null,"search_fields":[],"permissions":null,"deployment_ids":[],"parent_context_mode":null,
        "created_at":"","updated_at":""}]})"));
    // Names are matched by exact case, so "default" finds nothing while "Default" reaches the
    // built-in check. Events add up over both runs, which is why lines() holds two entries.
    r.go([&](UiSender tx) { open_agent_edit(r.agent, tx, "default"); });
    r.go([&](UiSender tx) { open_agent_edit(r.agent, tx, "Default"); });
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Agent 'default' no longer exists.",
                                                          "Agent 'Default' is built-in and can't be edited."}));
}

TEST(Submit, DeploymentSendsTheCleanedSubdomain) {
    auto w = DeployWizard::make({"small", "large"}, {"eu-1"});
    w.module_type = "tovra-vesk";
    // Trimmed, lowercased and with the inner blank turned into a dash, this becomes "my-app" in
    // both the request and the reply.
    w.subdomain = "  My App ";
    w.instance_type = "large";
    w.zone = "eu-1";
    w.env_type = "staging";
    SubmitRun r;
    // The task id comes back in the reply line, so it must be read from this answer.
    r.server.on("POST", "/auth/tasks", test::Answer::json(200, R"({"task_id":"k7"})"));
    r.go([&](UiSender tx) { submit_deploy(w, r.agent, std::move(tx)); });
    ASSERT_EQ(r.server.requests().size(), 1u);
    // "task_type" is added by the submission; the other keys come from the wizard's fields.
    EXPECT_EQ(r.server.requests()[0].body,
              R"({"env_type":"staging","instance_type":"large","module_type":"tovra-vesk","subdomain":"my-app",)"
              R"("task_type":"deploy","zone":"eu-1"})");
    EXPECT_EQ(r.lines(), std::vector<std::string>{
                                    "Deployment of 'my-app' queued (task k7). Use /deployments to check status."});
}

}  // namespace
}  // namespace vesk::cli::tui::commands
