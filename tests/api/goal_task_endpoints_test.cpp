/*
 * Runs the goal, task, goal-template and webhook calls of VeskClient against a loopback HTTP
 * server and pins the verb, the percent-encoded path, the JSON body and the errors they give. The
 * two endpoint tables hand one row after another to check_endpoint. The fixture tests script an
 * answer with server_.on, then call client_ and look at what comes back, so an answer has to be
 * set before the call that needs it. Key order in the expected bodies is deliberate: values built
 * from Json come out sorted, a template in its own order.
 */
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "endpoint_cases.hpp"
#include "goal_templates.hpp"
#include "planner.hpp"

using vesk::GoalTemplate;
using vesk::Json;
using vesk::PlanTask;
using vesk::TaskAction;
using vesk::VeskError;
using vesk::api::VeskClient;
using vesk::test::Answer;
using vesk::test::EndpointCase;
using vesk::test::LoopbackServer;

namespace {

using GoalEndpoints = vesk::test::EndpointTest;
using TaskEndpoints = vesk::test::EndpointTest;

// The answer shared by the goal rows that expect one goal. The "goal" wrapper is needed, because
// the client returns that member and not the whole body.
const char* kGoal = R"({"goal":{"id":"g"}})";

// Has to stay in step with kStepJson. Only index, description and action are set here, so the
// "pending" status and the null result and error in that text come from the defaults of PlanTask.
std::vector<PlanTask> one_step() {
    PlanTask t;
    t.index = 1;
    t.description = "look";
    t.action = TaskAction::tool("ls", Json{{"path", "."}});
    return {t};
}
// Sorted keys; result and error always written, depends_on left out when empty.
const char* kStepJson =
    R"([{"action":{"params":{"path":"."},"tool":"ls","type":"Tool"},"description":"look","error":null,)"
    R"("index":1,"result":null,"status":"pending"}])";

// Sets just the name, the texts and one task; the null id, the "Custom" category and source, the
// empty variables and the empty timestamps in kTemplateJson are defaults. The task's empty third
// member has no counterpart in that JSON.
GoalTemplate a_template() {
    GoalTemplate t;
    t.name = "n";
    t.title = "T";
    t.description = "D";
    t.tasks.push_back({"d", TaskAction::chat("hi"), {}});
    return t;
}
// The template's own member order, tag first in the action: not sorted.
const char* kTemplateJson =
    R"({"id":null,"name":"n","title":"T","description":"D","category":"Custom","variables":[],)"
    R"("tasks":[{"description":"d","action":{"type":"Chat","message":"hi"}}],"source":"Custom",)"
    R"("created_at":"","updated_at":""})";

}  // namespace

TEST(GoalEndpointTable, PathsVerbsBodiesAndFailureTexts) {
    // Both strings are named locals because the rows receive their c_str(). A temporary would be
    // destroyed once the table is built, and a row that keeps the pointer would dangle in the loop
    // below.
    const std::string with_tasks = std::string(R"({"description":"D","tasks":)") + kStepJson + R"(,"title":"T"})";
    const std::string plan = std::string(R"({"tasks":)") + kStepJson + "}";
    // Ids are escaped as one path segment: "g/1" becomes g%2F1 and "g 1" becomes g%201, so a slash
    // in an id cannot lead to another route. In update_goal a nullopt leaves its key out rather
    // than sending null: two of them give {}, and "new" alone gives only the description.
    const EndpointCase cases[] = {
        {"list goals", [](auto& c) { c.list_goals(); }, "GET", "/goals", nullptr, R"({"goals":[]})"},
        {"create goal", [](auto& c) { c.create_goal("T", "D"); }, "POST", "/goals", R"({"description":"D","title":"T"})",
         kGoal},
        // an empty list of steps is sent; no steps leaves the key out (above)
        {"create goal", [](auto& c) { c.create_goal_with_steps("T", "D", std::vector<std::string>{}); }, "POST",
         "/goals", R"({"description":"D","steps":[],"title":"T"})", kGoal},
        {"create goal", [](auto& c) { c.create_goal_with_steps("T", "D", std::vector<std::string>{"a", "b"}); },
         "POST", "/goals", R"({"description":"D","steps":["a","b"],"title":"T"})", kGoal},
        {"create goal with tasks", [](auto& c) { c.create_goal_with_tasks("T", "D", one_step()); }, "POST", "/goals",
         with_tasks.c_str(), kGoal},
        {"get goal", [](auto& c) { c.get_goal("g/1"); }, "GET", "/goals/g%2F1", nullptr, kGoal},
        {"update goal", [](auto& c) { c.update_goal("g", std::nullopt, std::nullopt); }, "PUT", "/goals/g", "{}",
         kGoal},
        {"update goal", [](auto& c) { c.update_goal("g", std::nullopt, "new"); }, "PUT", "/goals/g",
         R"({"description":"new"})", kGoal},
        {"delete goal", [](auto& c) { c.delete_goal("g 1"); }, "DELETE", "/goals/g%201", nullptr, "", "delete goal"},
        {"approve goal", [](auto& c) { c.approve_goal("a/b"); }, "PUT", "/goals/a%2Fb/approve", nullptr, kGoal},
        {"reject goal", [](auto& c) { c.reject_goal("g", "too vague"); }, "PUT", "/goals/g/reject",
         R"({"reason":"too vague"})", kGoal},
        {"update goal plan", [](auto& c) { c.update_goal_plan("g", one_step()); }, "PUT", "/goals/g/plan", plan.c_str(),
         kGoal},
    };
    for (const auto& c : cases) vesk::test::check_endpoint(c);
}

TEST_F(GoalEndpoints, AnswersAreTheGoalMembersUnread) {
    server_.on("GET", "/goals", Answer::json(200, R"({"goals":[],"next":1})"));
    EXPECT_TRUE(client_.list_goals().empty());
    // Setting the same route again replaces its answer, so this second call sees {}. A missing
    // "goals" member is an error and not an empty list.
    server_.on("GET", "/goals", Answer::json(200, "{}"));
    try {
        client_.list_goals();
        // Reached only if the call returns. Without it a client that quietly gave back an empty
        // list would pass, since the catch block would not run.
        ADD_FAILURE() << "an answer without goals was read";
    } catch (const VeskError& e) {
        EXPECT_EQ(e, VeskError::agent("JSON parse error: error decoding response body"));
    }
    // A null member still counts as present: it is handed back as a null Json and does not throw.
    server_.on("PUT", "/goals/g/approve", Answer::json(200, R"({"goal":null})"));
    EXPECT_EQ(client_.approve_goal("g"), Json());
    // Requests are counted from one over the whole test: two list calls came first, so the
    // approval is the third.
    auto req = server_.wait_for_request(3);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->header("content-type"), "application/json");  // a PUT without a body still says JSON
}

TEST(TaskTemplateWebhookEndpointTable, PathsVerbsBodiesAndFailureTexts) {
    static const std::string template_answer = std::string(R"({"template":)") + kTemplateJson + "}";
    // The Json arguments are written out of key order on purpose: name before enabled goes out as
    // enabled before name. A null secret is sent as null, not dropped, and {"all"} becomes an
    // array of one text.
    const EndpointCase cases[] = {
        {"list tasks", [](auto& c) { c.list_tasks(); }, "GET", "/tasks", nullptr, R"({"tasks":[]})"},
        {"create task", [](auto& c) { c.create_task(Json{{"name", "n"}, {"enabled", true}}); }, "POST", "/tasks",
         R"({"enabled":true,"name":"n"})", R"({"task":{}})"},
        // the id stays one segment
        {"pause task", [](auto& c) { c.pause_task("a/b"); }, "PUT", "/tasks/a%2Fb/pause", nullptr, R"({"task":{}})"},
        {"resume task", [](auto& c) { c.resume_task("a b"); }, "PUT", "/tasks/a%20b/resume", nullptr,
         R"({"task":{}})"},
        {"delete task", [](auto& c) { c.delete_task("t"); }, "DELETE", "/tasks/t", nullptr, "", "delete task"},
        {"list goal templates", [](auto& c) { c.list_goal_templates(); }, "GET", "/goal-templates", nullptr,
         R"({"templates":[]})"},
        {"create goal template", [](auto& c) { c.create_goal_template(a_template()); }, "POST", "/goal-templates",
         kTemplateJson, template_answer},
        {"list webhook configs", [](auto& c) { c.list_webhook_configs(); }, "GET", "/webhooks/config"},
        {"add webhook config",
         [](auto& c) { c.add_webhook_config(Json{{"url", "https://h/x"}, {"events", {"all"}}, {"secret", nullptr}}); },
         "POST", "/webhooks/config", R"({"events":["all"],"secret":null,"url":"https://h/x"})"},
        {"remove webhook config", [](auto& c) { c.remove_webhook_config("w/1"); }, "DELETE", "/webhooks/config/w%2F1",
         nullptr, "", "remove webhook config"},
    };
    for (const auto& c : cases) vesk::test::check_endpoint(c);
}

// create_task unwraps the "task" member whatever its type, here the number 5, while
// add_webhook_config has no wrapper and returns the whole body.
TEST_F(TaskEndpoints, AnswersArePassedOnUnread) {
    server_.on("POST", "/tasks", Answer::json(200, R"({"task":5})"));
    EXPECT_EQ(client_.create_task(Json::object()), Json(5));
    server_.on("POST", "/webhooks/config", Answer::json(200, R"([1,"x"])"));
    EXPECT_EQ(client_.add_webhook_config(Json::object()), Json::parse(R"([1,"x"])"));
    // A 204 has no body, so the delete call must not try to parse one.
    server_.on("DELETE", "/tasks/t", Answer::text(204, ""));
    EXPECT_NO_THROW(client_.delete_task("t"));
    // The list sits under "task" instead of "tasks". Valid JSON with status 200 is still refused
    // when the expected key is absent.
    server_.on("GET", "/tasks", Answer::json(200, R"({"task":[]})"));
    try {
        client_.list_tasks();
        ADD_FAILURE() << "a list without tasks was read";
    } catch (const VeskError& e) {
        EXPECT_EQ(e, VeskError::agent("JSON parse error: error decoding response body"));
    }
}

TEST_F(TaskEndpoints, DeleteGoalTemplateHasOneFailureTextForEveryStatus) {
    // No text in want means that the call has to succeed.
    struct Case { int status; std::optional<std::string> want; };
    const Case cases[] = {
        {204, std::nullopt},
        {401, "delete goal template failed: 401 Unauthorized"},  // not the sign-in error
        {404, "delete goal template failed: 404 Not Found"},
        {500, "delete goal template failed: 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The error member must not reach the message, which is built from the status alone: 404
        // gives "404 Not Found" after the fixed prefix.
        server_.on("DELETE", "/goal-templates/t%2F1", Answer::json(c.status, R"({"error":"not shown"})"));
        try {
            client_.delete_goal_template("t/1");
            // Returning is right for the 204 row only; in the other rows this line reports the
            // missing exception.
            EXPECT_FALSE(c.want);
        } catch (const VeskError& e) {
            // Stops the test before *c.want is read from an empty optional.
            ASSERT_TRUE(c.want) << e.debug_string();
            EXPECT_EQ(e, VeskError::agent(*c.want));
        }
    }
    // With nothing listening on the port there is no status to report. The prefix stays the same
    // and the transport error follows it; only the start is compared.
    VeskClient dead(fmt::format("http://127.0.0.1:{}", LoopbackServer::unused_port()));
    try {
        dead.delete_goal_template("t");
        ADD_FAILURE() << "no answer, yet success";
    } catch (const VeskError& e) {
        EXPECT_TRUE(e.text().starts_with("delete goal template failed: error sending request")) << e.text();
    }
}
