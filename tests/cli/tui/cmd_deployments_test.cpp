/*
 * Feeds typed deployment, key, backup, disk, backend and node configuration commands to a session
 * that talks to a scripted HTTP server. A test first scripts answers with server.on, then runs a
 * line, then compares the requests that went out, the lines shown and, for connecting, the session
 * config left behind. Answers have to be in place before the run that needs them. The table tests
 * build a new DeployRun for each row, so neither recorded requests nor a connected deployment
 * carry over from one row to the next.
 */
#include "cli/tui/cmd_deployments.hpp"

#include <gtest/gtest.h>

#include "cli/tui/lists.hpp"
#include "cli/tui/command_run.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {
namespace {

using namespace std::chrono_literals;

// Narrows the shown output to the latest command. Clearing events before each run drops the
// earlier lines, but the server's recorded requests stay, so indexes into sent() and body() count
// from the start of the test. Declaring run here also hides the base overloads of that name, so a
// DeployRun is driven by typed lines.
struct DeployRun : test_support::CommandRun {
    void run(std::string_view line) {
        events.clear();
        CommandRun::run(line);
    }
    // Joining with "|" when the count is not one makes a comparison fail with all the lines in its
    // message. No lines at all give an empty string.
    std::string line() const { return lines().size() == 1 ? lines()[0] : fmt::format("{}", fmt::join(lines(), "|")); }
};

TEST(DeploymentCommands, ConnectPointsTheSessionAtTheDeploymentAndNamesIt) {
    DeployRun r;
    // Starts on another deployment, so that finding d-1 in the config afterwards proves the
    // command changed it.
    r.connect_to("d-old");
    // The connect answer carries no name. The listing ties the typed id d-1 to the subdomain
    // demo-db, which the message and the later confirm question show.
    r.server.on("GET", "/auth/deployments",
                test::Answer::json(200, R"({"deployments":[{"id":"d-1","subdomain":"demo-db"}]})"));
    r.server.on("POST", "/auth/deployments/d-1/connect",
                test::Answer::json(200, R"({"tovra_url":"http://db.example.invalid","api_key":"k-1"})"));
    r.server.on("POST", "/config/sync", test::Answer::json(200, "{}"));
    r.server.on("GET", "/auth/deployments/d-1/metrics", test::Answer::json(200, R"({"cpu":3})"));
    r.run("/deployment connect d-1");
    EXPECT_EQ(r.line(), "Connected to deployment demo-db (http://db.example.invalid).");
    auto cfg = r.agent->config();
    EXPECT_EQ(cfg.deployment_id, "d-1");
    EXPECT_EQ(cfg.tovra_url, "http://db.example.invalid");
    // The new id has to reach the file on disk as well as the agent's config in memory.
    EXPECT_NE(test::read_text(r.home / "config.toml").find("d-1"), std::string::npos);

    // What follows acts on it, and its questions say so.
    r.run("/metrics");
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.sent().back(), "GET /auth/deployments/d-1/metrics");
    EXPECT_EQ(confirm_question(parse("/backups restore b-1"), *r.agent),
              "Restore backup b-1? This OVERWRITES the deployment's current data.\nDeployment: demo-db");

    // An answer without a database address connects nothing.
    r.server.on("POST", "/auth/deployments/d-2/connect", test::Answer::json(200, R"({"status":"ok"})"));
    r.run("/deployment connect d-2");
    EXPECT_EQ(r.line(), "Failed to connect: agent error: no tovra_url in connect response");
    // The failed connect to d-2 must leave the session where the first connect put it.
    EXPECT_EQ(r.agent->config().deployment_id, "d-1");
}

// No answers are scripted here: each message has to come from the command's own checks, and the
// server must see nothing.
TEST(DeploymentCommands, ArgumentsAreCheckedBeforeAnyRequest) {
    struct Case {
        std::string line;
        std::string want;
    };
    // The scale rows 1 and 11 sit just outside 2 to 10. -3 parses as a number and so gets the
    // range message, while "three" gets the usage line. For autoscale, 5 4 has both values within
    // 1 to 10 and fails on their order alone.
    const Case cases[] = {
        {"/deployment scale d-1 1", "Node count must be between 2 and 10."},
        {"/deployment scale d-1 11", "Node count must be between 2 and 10."},
        {"/deployment scale d-1 -3", "Node count must be between 2 and 10."},
        {"/deployment scale d-1 three", "Usage: /deployment scale <id> <node_count>"},
        {"/deployment scale d-1", "Usage: /deployment scale <id> <node_count>"},
        {"/deployment autoscale d-1 2", "Usage: /deployment autoscale <id> <min> <max>"},
        {"/deployment autoscale d-1 2 3 4", "Usage: /deployment autoscale <id> <min> <max>"},
        {"/deployment autoscale d-1 two 3", "min and max must be numbers."},
        {"/deployment autoscale d-1 0 3", "Autoscaling requires 1 ≤ min ≤ max ≤ 10."},
        {"/deployment autoscale d-1 2 11", "Autoscaling requires 1 ≤ min ≤ max ≤ 10."},
        {"/deployment autoscale d-1 5 4", "Autoscaling requires 1 ≤ min ≤ max ≤ 10."},
        {"/deployment upgrade d-1", "Usage: /deployment upgrade <id> <module> [version]  (omit version to list "
                                    "available versions)"},
        {"/metrics", std::string(NOT_CONNECTED)},
        {"/inactivity", std::string(NOT_CONNECTED)},
        {"/keys create ci", std::string(NOT_CONNECTED)},
        {"/keys revoke k-1", std::string(NOT_CONNECTED)},
        {"/backups create", std::string(NOT_CONNECTED)},
        {"/backups restore b-1", std::string(NOT_CONNECTED)},
        {"/nodeconfigs apply cfg-1 d-1", "Usage: /nodeconfigs apply <config_id> <deployment_id> <node_ip>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Left unconnected on purpose: the rows that want NOT_CONNECTED depend on a session
        // without a deployment.
        DeployRun r;
        r.run(c.line);
        EXPECT_EQ(r.lines(), (std::vector<std::string>{c.want}));
        EXPECT_TRUE(r.server.requests().empty());
    }
}

TEST(DeploymentCommands, RequestsAndTheirMessages) {
    struct Case {
        std::string line;
        std::string method, path;
        std::string body;  // empty: no body checked
        std::string reply;
        std::string want;
    };
    // Several rows pin parsing details. "+4" is sent as the number 4, and a minimum equal to the
    // maximum (3 3) is accepted. The text after --desc runs to the end of the line, so "--admin"
    // inside it stays text and is_admin stays false. "disk/1" becomes disk%2F1 in the path but is
    // shown as typed. A reply with "success":false counts as a failure even under status 200.
    const Case cases[] = {
        {"/deployment restart d-1", "POST", "/auth/tasks", R"({"deployment_id":"d-1","task_type":"restart"})",
         R"({"task_id":"t-1"})", "Restart queued for deployment d-1."},
        {"/deployment delete d-1", "POST", "/auth/tasks", R"({"deployment_id":"d-1","task_type":"delete"})",
         R"({"task_id":"t-2"})", "Delete queued for deployment d-1."},
        {"/deployment scale d-1 +4", "POST", "/auth/deployments/d-1/scale", R"({"node_count":4})", "{}",
         "Deployment d-1 scaled to 4 node(s)."},
        {"/deployment autoscale d-1 3 3", "PUT", "/auth/deployments/d-1/autoscaling",
         R"({"max_nodes":3,"min_nodes":3})", "{}", "Deployment d-1 autoscaling set to 3–3 nodes."},
        {"/keys create ci --desc for the --admin runner", "POST", "/auth/deployments/conn/keys",
         R"({"description":"for the --admin runner","is_admin":false,"label":"ci"})", R"({"key":"tvk_1"})",
         "Key created.\n  tvk_1\n  Save this — it won't be shown again."},
        {"/keys create ci", "POST", "/auth/deployments/conn/keys", "", "{}", "Key created."},
        {"/backups create", "POST", "/auth/deployments/conn/backup", R"({"description":"","type":"manual"})", "{}",
         "Backup started."},
        {"/backups delete b-1", "DELETE", "/auth/backups/b-1", "", "{}", "Backup b-1 deleted."},
        {"/disks delete disk/1", "DELETE", "/auth/managed-disks/disk%2F1", "", "{}", "Managed disk disk/1 deleted."},
        {"/keys revoke k-1", "DELETE", "/auth/deployments/conn/keys/k-1", "", "{}", "API key k-1 revoked."},
        {"/backends apply crm  app one", "POST", "/tovra/tools/execute",
         R"({"params":{"name":"crm","op":"apply","variables":{"prefix":"app one"}},"tool":"app_template"})", "{}",
         "Backend template 'crm' applied."},
        {"/backends apply crm", "POST", "/tovra/tools/execute",
         R"({"params":{"name":"crm","op":"apply"},"tool":"app_template"})", R"({"success":false,"error":"exists"})",
         "Failed to apply backend: agent error: exists"},
        {"/nodeconfigs apply cfg-1 d-1 10.0.0.1", "POST", "/auth/deployments/d-1/nodes/configure",
         R"({"configuration_id":"cfg-1","node_ip":"10.0.0.1"})", "{}", "Node config cfg-1 applied."},
        {"/nodeconfigs delete cfg-1", "DELETE", "/auth/node-configurations/cfg-1", "", "{}",
         "Node config cfg-1 deleted."},
        {"/deployment usage d-1", "GET", "/auth/deployments/d-1/usage", "", R"({"error":"gone"})",
         "Failed to get usage: agent error: 500 Internal Server Error: gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DeployRun r;
        // The session is on "conn" while many rows name d-1. Commands with an explicit id must use
        // that id, and those without one, such as /keys and /backups create, must use the
        // session's.
        r.connect_to("conn");
        // A reply containing "gone" is served with status 500, the others with 200, so a new row
        // must avoid that word unless it wants a failure.
        r.server.on(c.method, c.path, test::Answer::json(c.reply.find("gone") != std::string::npos ? 500 : 200, c.reply));
        r.run(c.line);
        // Comparing the whole list also proves that one request was sent, which body(0) below
        // relies on.
        ASSERT_EQ(r.sent(), (std::vector<std::string>{c.method + " " + c.path}));
        if (!c.body.empty()) {
            // Both sides are compared as parsed JSON, so spacing in the sent body doesn't matter.
            EXPECT_EQ(r.body(0), Json::parse(c.body));
        }
        EXPECT_EQ(r.lines(), (std::vector<std::string>{c.want}));
    }
}

TEST(DeploymentCommands, UpgradeChecksTheCatalogueFirst) {
    struct Case {
        std::string line;
        // Status of the answer to GET /auth/modules/versions. With 500 there is no list of
        // versions to check against.
        int catalogue_status;
        std::string want;
        bool upgrades;
    };
    // The two 9.9 rows differ in the catalogue status alone. With 200 the version is missing from
    // the list and is refused; with 500 nothing can rule it out and the upgrade is queued.
    const Case cases[] = {
        {"/deployment upgrade d-1 tovra", 200,
         "tovra on d-1 — current version: 1.4.0 (latest)\navailable versions: 1.5.0, 1.4.0\n"
         "Upgrade with: /deployment upgrade d-1 tovra <version>",
         false},
        {"/deployment upgrade d-1 tovra 1.4.0", 200, "tovra on d-1 is already at 1.4.0; nothing to upgrade.", false},
        {"/deployment upgrade d-1 tovra 9.9", 200, "'9.9' is not an available version for tovra. Available: 1.5.0, 1.4.0",
         false},
        {"/deployment upgrade d-1 tovra 9.9", 500, "Deployment d-1 upgrade to tovra 9.9 queued.", true},
        {"/deployment upgrade d-1 tovra", 500,
         "tovra on d-1 — current version: 1.4.0 (latest)\navailable versions: (none reported)\n"
         "Upgrade with: /deployment upgrade d-1 tovra <version>",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DeployRun r;
        r.server.on("GET", "/auth/deployments/d-1/modules/versions",
                    test::Answer::json(200, R"({"current_version":"1.4.0","is_latest":true})"));
        // The number 2 among the versions must be skipped: the messages list 1.5.0 and 1.4.0.
        r.server.on("GET", "/auth/modules/versions",
                    test::Answer::json(c.catalogue_status, R"({"versions":["1.5.0",2,"1.4.0"]})"));
        r.server.on("POST", "/auth/deployments/d-1/modules", test::Answer::json(200, "{}"));
        r.run(c.line);
        EXPECT_EQ(r.line(), c.want);
        auto sent = r.sent();
        // Stops the test before sent[0] and sent[1] would read past the end.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0], "GET /auth/deployments/d-1/modules/versions?module=tovra");
        EXPECT_EQ(sent[1], "GET /auth/modules/versions?module=tovra");
        // The two lookups come first in each row; a third request, the POST, may follow only when
        // the row upgrades.
        EXPECT_EQ(sent.size() == 3, c.upgrades);
        if (c.upgrades) {
            EXPECT_EQ(r.body(2), (Json{{"module", "tovra"}, {"version", "9.9"}}));
        }
    }
}

TEST(DeploymentCommands, NodeConfigFromAFile) {
    test::TempDir dir;
    test::write_text(dir / "bad.json", "{not json");
    test::write_text(dir / "good.json", R"({"name":"fast","cache_mb":512})");
    DeployRun r;
    r.server.on("POST", "/auth/node-configurations", test::Answer::json(200, R"({"id":"cfg-9"})"));
    auto missing = (dir / "none.json").string();
    r.run("/nodeconfigs create " + missing);
    EXPECT_EQ(r.line(), fmt::format("Failed to read '{}': No such file or directory", missing));
    r.run("/nodeconfigs create " + (dir / "bad.json").string());
    // Only the start is compared, because the rest is the JSON parser's own wording.
    EXPECT_TRUE(r.line().starts_with("File is not valid JSON: ")) << r.line();
    EXPECT_TRUE(r.server.requests().empty());
    r.run("/nodeconfigs create " + (dir / "good.json").string());
    EXPECT_EQ(r.line(), "Node config created.");
    // This is request 0 because the unreadable and the invalid file sent nothing. The file's
    // content goes out as the whole body.
    EXPECT_EQ(r.body(0), (Json{{"name", "fast"}, {"cache_mb", 512}}));
}

TEST(DeploymentCommands, DeployOpensTheWizardAndItsSubmissionQueuesTheTask) {
    DeployRun r;
    // With a machine tier but no zone there is nothing to choose from, so a message replaces the
    // wizard.
    r.server.on("GET", "/auth/zones", test::Answer::json(200, R"({"zones":[]})"));
    r.server.on("GET", "/auth/machines", test::Answer::json(200, R"({"machine_tiers":["small"]})"));
    r.run("/deploy");
    EXPECT_EQ(r.line(), "No zones or machine tiers available to deploy.");

    // Scripting the same path again replaces the earlier answer. The entry 1 is not a string and
    // must not turn up among the wizard's zones.
    r.server.on("GET", "/auth/zones", test::Answer::json(200, R"({"zones":["eu",1]})"));
    r.run("/deploy");
    ASSERT_EQ(r.events.size(), 1u);
    auto* open = std::get_if<UiEvent::OpenDeploy>(&r.events[0].value);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->wizard.zones, (std::vector<std::string>{"eu"}));
    EXPECT_EQ(open->wizard.machine_tiers, (std::vector<std::string>{"small"}));
    EXPECT_EQ(open->wizard.step, DeployWizardStep::Module);

    // The answer has no task id, which is why the message below shows "task ?".
    r.server.on("POST", "/auth/tasks", test::Answer::json(200, R"({"queued":true})"));
    auto w = DeployWizard::make({"small"}, {"eu"});
    w.module_type = "tovra";
    // Outer blanks, capitals and inner blanks test the clean-up: "  My Shop DB " is submitted as
    // "my-shop-db", and the message shows that form too.
    w.subdomain = "  My Shop DB ";
    w.instance_type = "small";
    w.zone = "eu";
    w.env_type = "production";
    auto [tx, rx] = platform::channel<UiEvent>(UI_EVENT_CAPACITY);
    submit_deploy(w, r.agent, tx);
    // try_recv doesn't wait, so the event must already be in the channel when submit_deploy
    // returns.
    auto e = rx.try_recv();
    ASSERT_TRUE(e);
    auto* s = std::get_if<UiEvent::System>(&e.value->value);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "Deployment of 'my-shop-db' queued (task ?). Use /deployments to check status.");
    EXPECT_EQ(Json::parse(r.server.requests().back().body),
              (Json{{"task_type", "deploy"}, {"subdomain", "my-shop-db"}, {"instance_type", "small"},
                    {"module_type", "tovra"}, {"zone", "eu"}, {"env_type", "production"}}));
}

}  // namespace
}  // namespace vesk::cli::tui::commands
