/*
 * Checks the client's platform endpoints against a loopback server, mostly through one table that
 * gives the verb, path, body and failure text of each call. The table is run twice: against a
 * server that answers, where the recorded request is compared, and against a port where nothing
 * listens, where the error text is. Requests are read back by a running number, so each row must
 * send exactly one. A second, smaller table covers the answers a delete may get.
 */
#include <gtest/gtest.h>

#include <functional>

#include "api/client.hpp"
#include "api/goal_streams.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using vesk::Json;
using vesk::VeskError;
using vesk::api::GoalCreateEvent;
using vesk::api::GoalStepEvent;
using vesk::api::VeskClient;
using vesk::platform::RecvStatus;
using vesk::test::Answer;
using vesk::test::LoopbackServer;

namespace {

// client_ takes its address from server_, so the order of the members matters; the log variable
// comes first to be set before either exists.
class EndpointTest : public ::testing::Test {
protected:
    vesk::test::ScopedEnv no_log_{"LOG_FILE", "off"};
    LoopbackServer server_;
    VeskClient client_{server_.base_url()};
};

// One row of the table. The call is a function from client to Json, so the same row can be run on
// the live client and on the dead one.
struct Call {
    std::string method, path;  // path as sent
    std::function<Json(const VeskClient&)> run;
    std::optional<Json> body;  // none: no body
    std::string failure;       // the "… failed" words
};

// Answers are scripted by path alone, while the recorded path keeps its query.
// "/auth/modules/versions?module=a%26b" becomes "/auth/modules/versions"; without a "?", find
// gives npos and substr returns the whole path.
std::string route(const std::string& path) { return path.substr(0, path.find('?')); }

}  // namespace

TEST_F(EndpointTest, PlatformPathsVerbsAndBodies) {
    using C = const VeskClient&;
    // Some arguments hold reserved characters on purpose: "d 1" must arrive as "d%201" and "c/1"
    // as "c%2F1", or the slash would open another path segment. The same holds for query values,
    // where a bare "&" in "a&b" would begin a second parameter.
    const std::vector<Call> calls = {
        {"GET", "/auth/deployments", [](C c) { return c.list_deployments(); }, {}, "list deployments"},
        {"POST", "/auth/deployments/d%201/connect", [](C c) { return c.connect_deployment("d 1"); }, {}, "connect deployment"},
        {"POST", "/auth/tasks", [](C c) { return c.create_korvane_task({{"task_type", "restart"}}); },
         Json{{"task_type", "restart"}}, "create task"},
        {"GET", "/auth/deployments/d/tasks", [](C c) { return c.list_deployment_tasks("d"); }, {}, "list deployment tasks"},
        {"GET", "/auth/deployments/d/usage", [](C c) { return c.get_deployment_usage("d"); }, {}, "get usage"},
        {"GET", "/auth/deployments/d/metrics", [](C c) { return c.get_deployment_metrics("d"); }, {}, "get metrics"},
        {"GET", "/auth/deployments/d/inactivity", [](C c) { return c.get_deployment_inactivity("d"); }, {}, "get inactivity"},
        {"GET", "/auth/modules/versions?module=a%26b", [](C c) { return c.list_module_versions("a&b"); }, {}, "list module versions"},
        {"GET", "/auth/deployments/d%201/modules/versions?module=tovra-server",
         [](C c) { return c.get_deployment_module_version("d 1", "tovra-server"); }, {}, "get module version"},
        {"POST", "/auth/deployments/d/modules", [](C c) { return c.upgrade_deployment_module("d", "m", "1.2"); },
         Json{{"module", "m"}, {"version", "1.2"}}, "upgrade module"},
        {"GET", "/auth/deployments/d/nodes", [](C c) { return c.list_deployment_nodes("d"); }, {}, "list nodes"},
        {"POST", "/auth/deployments/d/scale", [](C c) { return c.scale_deployment("d", 3); }, Json{{"node_count", 3}}, "scale"},
        {"PUT", "/auth/deployments/d/autoscaling", [](C c) { return c.update_deployment_autoscaling("d", 1, 5); },
         Json{{"min_nodes", 1}, {"max_nodes", 5}}, "update autoscaling"},
        {"POST", "/auth/deployments/d/nodes/configure", [](C c) { return c.apply_node_configuration("d", "10.0.0.1", "c1"); },
         Json{{"node_ip", "10.0.0.1"}, {"configuration_id", "c1"}}, "apply node config"},
        {"GET", "/auth/node-configurations", [](C c) { return c.list_node_configurations(); }, {}, "list node configs"},
        {"GET", "/auth/node-configurations/c%2F1", [](C c) { return c.get_node_configuration("c/1"); }, {}, "get node config"},
        {"POST", "/auth/node-configurations", [](C c) { return c.create_node_configuration({{"name", "n"}}); },
         Json{{"name", "n"}}, "create node config"},
        {"DELETE", "/auth/node-configurations/c1", [](C c) { return c.delete_node_configuration("c1"); }, {}, "delete node config"},
        {"GET", "/auth/deployments/d/backups", [](C c) { return c.list_deployment_backups("d"); }, {}, "list backups"},
        {"POST", "/auth/deployments/d/backup", [](C c) { return c.create_deployment_backup("d", "manual", ""); },
         Json{{"type", "manual"}, {"description", ""}}, "create backup"},
        {"POST", "/auth/deployments/d/restore", [](C c) { return c.restore_deployment_backup("d", "b1"); },
         Json{{"backup_id", "b1"}}, "restore backup"},
        {"DELETE", "/auth/backups/b1", [](C c) { return c.delete_backup("b1"); }, {}, "delete backup"},
        {"GET", "/auth/deployments/d/managed-disks", [](C c) { return c.list_managed_disks("d"); }, {}, "list managed disks"},
        {"DELETE", "/auth/managed-disks/k1", [](C c) { return c.delete_managed_disk("k1"); }, {}, "delete managed disk"},
        {"GET", "/auth/deployments/d/keys", [](C c) { return c.list_deployment_keys("d"); }, {}, "list deployment keys"},
        {"POST", "/auth/deployments/d/keys", [](C c) { return c.create_deployment_key("d", "ci", "", false); },
         Json{{"label", "ci"}, {"description", ""}, {"is_admin", false}}, "create deployment key"},
        {"DELETE", "/auth/deployments/d/keys/k%2F2", [](C c) { return c.revoke_deployment_key("d", "k/2"); }, {}, "revoke deployment key"},
        {"GET", "/auth/zones", [](C c) { return c.list_zones(); }, {}, "list zones"},
        {"GET", "/auth/machines", [](C c) { return c.list_machines(); }, {}, "list machines"},
    };
    size_t n = 0;
    for (const auto& c : calls) {
        SCOPED_TRACE(c.path);
        // The answer has a field no endpoint knows, "unknown", to show that the result is not cut
        // down to expected fields.
        server_.on(c.method, route(c.path), Answer::json(200, R"({"unknown":[1],"ok":true})"));
        EXPECT_EQ(c.run(client_), Json::parse(R"({"ok":true,"unknown":[1]})"));  // passed through whole
        // The server keeps the requests of earlier rows, so the counter runs on across the loop:
        // the first row waits for request 1, the second for request 2.
        auto req = server_.wait_for_request(++n);
        // Stops the test here if no request came, because the lines below dereference it.
        ASSERT_TRUE(req);
        EXPECT_EQ(req->method, c.method);
        EXPECT_EQ(req->path, c.path);
        if (c.body) {
            EXPECT_EQ(Json::parse(req->body), *c.body);
            // The comparison above is by value; this one pins the exact text that was sent.
            EXPECT_EQ(req->body, c.body->dump());  // integers stay integers, keys sorted
        } else {
            // No body means no bytes at all, not "{}" or "null".
            EXPECT_EQ(req->body, "");
        }
    }
    // No answer: each method's own failure text.
    VeskClient dead("http://127.0.0.1:" + std::to_string(LoopbackServer::unused_port()));
    // Nothing is returned on this pass, so the outcome is the error text alone, such as "get usage
    // failed: error sending request". ADD_FAILURE does not stop the loop, so the remaining rows
    // still run.
    for (const auto& c : calls) {
        try {
            c.run(dead);
            ADD_FAILURE() << c.path;
        } catch (const VeskError& e) {
            EXPECT_TRUE(e.text().starts_with(c.failure + " failed: error sending request")) << e.text();
        }
    }
}

// A blank body is accepted here, though json_response into a record rejects an empty 200. The
// leniency covers blank bodies alone: text that is not JSON stays a parse error even with status
// 200, and failed statuses map as usual.
TEST_F(EndpointTest, RawJsonDeletesAcceptAnEmptySuccessButNotOtherBadBodies) {
    struct Case { int status; std::string body; std::optional<Json> want; std::optional<VeskError> error; };
    // Each row sets either want or error. Json() is the null value, the result of a success
    // without content; a body of just a line break counts as blank too.
    const Case cases[] = {
        {204, "", Json(), std::nullopt},   // a delete without a body succeeded
        {200, "\n", Json(), std::nullopt},
        {200, "not json", std::nullopt, VeskError::agent("JSON parse error: error decoding response body")},
        {404, "", std::nullopt, VeskError::not_found()},
        {401, "", std::nullopt, VeskError::unauthorized()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server_.on("DELETE", "/auth/backups/b1", Answer::text(c.status, c.body));
        try {
            EXPECT_EQ(client_.delete_backup("b1"), *c.want);
        } catch (const VeskError& e) {
            // An error in a row that expects success ends the test with its text, before the empty
            // optional would be read.
            ASSERT_TRUE(c.error) << e.debug_string();
            EXPECT_EQ(e, *c.error);
        }
    }
}
