/*
 * Tests the deployment commands, from their text and filter helpers up to whole dialogues on a
 * pseudo-terminal. A dialogue test first sets routes on the fixture's loopback server, then starts
 * the command in a session that already holds an old connection. It waits for each prompt before
 * typing the answer, so keys do not arrive ahead of the question they are meant for. When the
 * command returns, the session prints a one-line summary that tells whether the connection, agent
 * or chat changed. The requests recorded by the server then show what was really sent, or that
 * nothing was.
 */
#include "cli/deployments.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "cli/deployment_ops.hpp"
#include "cli/repl.hpp"
#include "cli/state.hpp"
#include "log.hpp"
#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
namespace dep = vesk::cli::deployments;
using test::Answer;

namespace {

// The sequence a terminal sends for the cursor-down key.
constexpr const char* DOWN = "\x1b[B";
// A lone escape, which the tests use to leave a list without choosing.
constexpr const char* ESC = "\x1b";

// Moves `downs` rows down a list and takes that row.
void take_row(test::Pty& pty, int downs) {
    // The count is relative to the row the cursor starts on, so a list with a preselected row
    // needs fewer steps than the row's position suggests.
    for (int i = 0; i < downs; ++i) pty.type(DOWN);
    pty.type("\r");
}

// Packs the parts of a session that connecting may change into one line, with "-" for a value that
// is not set. The << and >> let a test match the whole line, so an unexpected change in one field
// cannot go unnoticed.
std::string summary(const CliAgent& agent) {
    auto c = agent.config();
    return "<<" + c.tovra_url + "|" + c.api_key + "|" + c.deployment_id.value_or("-") + "|" +
           c.active_agent_name.value_or("-") + "|" + agent.chat_id().value_or("-") + ">>";
}

// Runs `fn` on a terminal with a session on the fixture's server (connected
// to an old database with an old agent and chat), then prints its summary.
template <class F>
std::unique_ptr<test::Pty> spawn_session(const test::SessionFixture& f, F fn) {
    // The closure copies fn but refers to the fixture, so the fixture has to outlive the returned
    // terminal. The tests get this by declaring it first.
    return test::Pty::spawn(
        [&f, fn] {
            auto agent = f.make_agent();
            auto cfg = agent->config();
            // These values are only set on the agent in memory. Tests that expect no config.toml
            // after a failed connect depend on this step not writing one.
            cfg.deployment_id = "old-dep";
            cfg.active_agent_name = "old-agent";
            cfg.llm_model = "old-model";
            agent->set_config(cfg);
            agent->set_chat("old-chat");
            fn(*agent);
            // Reached only when the command has returned, so seeing the summary also proves that
            // the dialogue ended.
            std::printf("%s\n", summary(*agent).c_str());
            std::fflush(stdout);
            return 0;
        },
        120, 40);
}

// The URL and key are those the fixture's make_agent gives by default; the other three are set in
// spawn_session. A change in either place has to be repeated here.
const std::string OLD_SESSION = "<<http://old-db.example.invalid|old-key|old-dep|old-agent|old-chat>>";

// Builds an agent record with its full set of fields, nulls included, because a record that cannot
// be read is dropped from the list. Lists are spelled Json::array() since an empty list must not
// turn into null.
std::string agent_json(std::string id, std::string name, std::vector<std::string> deployments = {}) {
    return Json{{"id", id}, {"name", name}, {"description", nullptr}, {"llm_model", "m"}, {"llm_provider", "p"},
                {"system_prompt", nullptr}, {"collections", Json::array()}, {"max_snippets", nullptr},
                {"min_score", nullptr}, {"search_fields", Json::array()}, {"permissions", nullptr},
                {"deployment_ids", deployments}, {"parent_context_mode", nullptr},
                {"created_at", "2025-01-01T00:00:00Z"}, {"updated_at", "2025-01-01T00:00:00Z"}}
        .dump();
}

// Matches the path exactly as recorded, query string included, so a request with parameters is
// found only if they are part of the given path.
std::vector<test::RecordedRequest> requests_to(const test::SessionFixture& f, std::string_view method,
                                               std::string_view path) {
    std::vector<test::RecordedRequest> out;
    for (auto& r : f.server.requests())
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

}  // namespace

TEST(DeploymentRecords, StatusFilterKeepsAllButTheThreeDeadWords) {
    // "error", "failed" and "deleted" are dropped as whole words, which is why "deleting" on the
    // last entry survives.
    auto answer = Json::parse(R"({"deployments":[
        {"id":"a","status":"running"},{"id":"b","status":"error"},{"id":"c","status":"Error"},
        {"id":"d"},{"id":"e","status":"failed"},{"id":"f","status":"deleted"},{"id":"g","status":7},
        {"id":"h","status":"deleting"}]})");
    std::vector<std::string> ids;
    for (const auto& d : dep::visible_deployments(answer)) ids.push_back(d["id"]);
    // Case matters; a missing or non-text status reads "unknown" and is kept.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "d", "g", "h"}));
    // A "deployments" member of the wrong type, or an answer that is not an object at all, counts
    // as no deployments and must not throw.
    EXPECT_TRUE(dep::visible_deployments(Json::parse(R"({"deployments":{}})")).empty());
    EXPECT_TRUE(dep::visible_deployments(Json::array()).empty());
}

TEST(DeploymentRecords, LocalEntryIsActiveOnlyForTheSameUrlAndNoPlatformDeployment) {
    struct Case { std::string entry; std::optional<std::string> saved; std::string current; bool want; };
    // The saved id "local" counts like no id at all, while "dep-1" blocks the entry even though
    // the URLs are equal. Two empty URLs are equal too, but an empty entry is never the active
    // one.
    const Case cases[] = {
        {"http://localhost:8080", std::nullopt, "http://localhost:8080/", true},  // trailing slashes ignored
        {"http://localhost:8080//", "local", "http://localhost:8080", true},
        {"http://localhost:8080", "dep-1", "http://localhost:8080", false},      // a platform deployment wins
        {"http://localhost:8080", std::nullopt, "http://localhost:9090", false},
        {"", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry + " vs " + c.current);
        EXPECT_EQ(dep::env_entry_active(c.entry, c.saved, c.current), c.want);
    }
}

TEST(DeploymentRecords, SubdomainCleaning) {
    struct Case { std::string typed, want; };
    // Blanks are not merged, so "a  b" keeps two hyphens. Lower-casing and blank detection go
    // beyond ASCII: "Ü" becomes "ü", and the no-break space becomes a hyphen.
    const Case cases[] = {
        {"My App", "my-app"},
        {"  Two\tWords ", "two-words"},   // outer blanks trimmed, each inner one a hyphen
        {"a  b", "a--b"},
        {"Ünïcode\u00a0Name", "ünïcode-name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(dep::clean_subdomain(c.typed), c.want);
    }
}

TEST(DeploymentRecords, ReportSummary) {
    // Rows come out in key order, not in the order of the text. Only the escape byte is removed
    // from the server's string, so its "[2J" stays behind as ordinary characters.
    EXPECT_EQ(dep::kv_summary_text(Json::parse(R"({"b":1,"a":null,"s":"x\u001b[2Jy","ok":true})")),
              "  \x1b[1ma:\x1b[0m \x1b[2m—\x1b[0m\n"
              "  \x1b[1mb:\x1b[0m 1\n"
              "  \x1b[1mok:\x1b[0m true\n"
              "  \x1b[1ms:\x1b[0m x[2Jy\n");  // server text loses its escapes
    // A nested value starts on its own line as indented JSON, with every line moved in by four.
    EXPECT_EQ(dep::kv_summary_text(Json::parse(R"({"v":[1,2]})")),
              "  \x1b[1mv:\x1b[0m\n    \x1b[2m[\n      1,\n      2\n    ]\x1b[0m\n");
    EXPECT_EQ(dep::kv_summary_text(Json::object()), "  \x1b[2mNo data yet.\x1b[0m\n");
    // A report that is not an object has no keys to list and is printed as plain JSON.
    EXPECT_EQ(dep::kv_summary_text(Json::parse("[1]")), "[\n  1\n]\n");
}

TEST(LocalDatabase, EnvironmentWinsElseTheProbeDecides) {
    test::LoopbackServer healthy;
    healthy.on("GET", "/api/health", Answer::text(200, "ok"));
    // The session uses the address that is probed next, which is what makes the probed entry
    // active.
    auto session = config::Config::make_new(healthy.base_url(), "");

    auto probed = dep::find_local_entry(std::nullopt, healthy.base_url(), session);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->label, "localhost");
    EXPECT_TRUE(probed->active);

    // Nothing listens on this port, so a probe of it fails without involving another machine.
    auto dead = "http://127.0.0.1:" + std::to_string(test::LoopbackServer::unused_port());
    EXPECT_FALSE(dep::find_local_entry(std::string(), dead, session));  // empty variable: probed, nobody there

    // The probe address is the dead one, so the entry can only come from the variable. It is
    // inactive because the session points at the healthy server.
    auto from_env = dep::find_local_entry("http://db.example.invalid", dead, session);
    ASSERT_TRUE(from_env);
    EXPECT_EQ(from_env->label, "env");
    EXPECT_FALSE(from_env->active);
    // Only the first call had the healthy address to probe, and it asked once.
    EXPECT_EQ(healthy.requests().size(), 1u);
}

TEST(DeploymentCommands, RunWithoutAConnectedDeployment) {
    test::SessionFixture f;
    // Failing the list on purpose makes the fallback visible: its error text appears only if the
    // command really tried to fetch the deployments.
    f.server.on("GET", "/auth/deployments", Answer::json(500, R"({"error":"platform down"})"));
    cli::repl::Shell shell{std::shared_ptr<CliAgent>(f.make_agent("", "")), nullptr, nullptr};
    // With no deployment connected, each of these must turn to the list of deployments and not
    // stop with "No deployment connected".
    for (const char* command : {"/keys", "/backups", "/usage", "/disks", "/cluster", "/metrics", "/inactivity"}) {
        SCOPED_TRACE(command);
        testing::internal::CaptureStdout();
        cli::repl::dispatch(shell, command, false);
        auto out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Failed to fetch deployments: agent error: 500 Internal Server Error: platform down"), std::string::npos) << out;
        EXPECT_EQ(out.find("No deployment connected"), std::string::npos);
    }
}

TEST(DeploymentList, LocalServerProbedAndTheSavedDeploymentPreselected) {
    test::SessionFixture f;
    // A URL left in the developer's environment would take precedence over the probe and give an
    // "env" row, so the variable is removed for the test.
    test::ScopedEnv no_env("DBAAS_API_URL", std::nullopt);
    f.server.on("GET", "/api/health", Answer::text(200, "ok"));
    // Three of the four are listed: "dep-9" has failed and is hidden, while "dep-3" stays because
    // its "Error" is capitalised. Having no subdomain, it appears as "(unnamed)".
    f.server.on("GET", "/auth/deployments", Answer::json(200, R"({"deployments":[
        {"id":"dep-1","subdomain":"alpha","status":"running","instance_type":"s-1","zone":"eu"},
        {"id":"dep-9","subdomain":"gone","status":"failed"},
        {"id":"old-dep","subdomain":"beta","status":"stopped","instance_type":"s-2","zone":"us"},
        {"id":"dep-3","status":"Error"}]})"));
    // An agent record that cannot be read costs the others nothing: their tags still show.
    f.server.on("GET", "/agents", Answer::json(200, R"({"agents":[)" + agent_json("a1", "helper", {"old-dep"}) + "," +
                                                       agent_json("a2", "second", {"old-dep"}) +
                                                       R"(,{"id":"a-bad","deployment_ids":["old-dep"]}]})"));
    f.server.on("GET", "/auth/deployments/old-dep/tasks", Answer::json(200, R"({"tasks":[]})"));
    // The fixture's server plays both the platform and the local database, so its own address is
    // handed to the command as the one to probe.
    auto local = f.server.base_url();
    auto pty = spawn_session(f, [local](CliAgent& agent) { dep::cmd_deployments(agent, local); });

    ASSERT_TRUE(pty->wait_for("Deployments (3)"));  // the local row is not counted
    ASSERT_TRUE(pty->wait_for("localhost                " + local));
    // Two readable agents belong to this deployment, but the row carries the tag of the first one
    // only.
    ASSERT_TRUE(pty->wait_for("beta                     stopped      s-2  us  [helper]"));
    ASSERT_TRUE(pty->wait_for("(unnamed)                Error"));
    ASSERT_TRUE(pty->wait_for("+ Deploy new instance"));
    pty->type("\r");  // the saved deployment is preselected: its detail opens
    ASSERT_TRUE(pty->wait_for("beta  (connected)"));
    ASSERT_TRUE(pty->wait_for("helper (p/m)"));
    ASSERT_TRUE(pty->wait_for("Already connected"));
    pty->type(ESC);
    // Looking at the detail of the connected deployment and leaving it must not alter the session.
    ASSERT_TRUE(pty->wait_for(OLD_SESSION));
    EXPECT_EQ(pty->wait_exit(), 0);
    // The session has ended by now, so the output is complete and the hidden deployment cannot
    // still appear.
    EXPECT_EQ(pty->output().find("gone"), std::string::npos);
}

TEST(DeploymentList, LocalDatabaseWithAnEnvironmentKeyKeepsTheOldConnectionWhenItFails) {
    test::SessionFixture f;
    // Both variables are set before the session starts, so the command finds a URL and a key and
    // has no need to ask for one.
    test::ScopedEnv url("DBAAS_API_URL", "http://local-db.example.invalid");
    test::ScopedEnv key("DBAAS_API_KEY", "env-key");
    f.server.on("GET", "/auth/deployments", Answer::json(200, R"({"deployments":[]})"));
    f.server.on("POST", "/config/sync", Answer::json(502, R"({"error":"database unreachable"})"));
    auto pty = spawn_session(f, [](CliAgent& agent) { dep::cmd_deployments(agent); });
    ASSERT_TRUE(pty->wait_for("env                      http://local-db.example.invalid"));
    // With an empty platform list, the environment row is the one Enter takes.
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Connection failed: agent error: sync config: 502 Bad Gateway"));
    ASSERT_TRUE(pty->wait_for(OLD_SESSION));
    EXPECT_EQ(pty->wait_exit(), 0);
    // The failed sync must leave the disk alone as well as the session; a saved file would bring
    // the dead connection back at the next start.
    EXPECT_FALSE(std::filesystem::exists(f.home / "config.toml"));
}

namespace {

const Json ALPHA = Json::parse(R"({"id":"dep-1","subdomain":"alpha","status":"running"})");

// The server side of connecting alpha: the connect answer, a synced
// configuration, one working provider and two agents.
void serve_connect(test::SessionFixture& f, std::string connect_answer) {
    // Opening the detail view reads the running tasks, so this route is needed before connecting
    // even begins.
    f.server.on("GET", "/auth/deployments/dep-1/tasks", Answer::json(200, R"({"tasks":[]})"));
    f.server.on("POST", "/auth/deployments/dep-1/connect", Answer::json(200, std::move(connect_answer)));
    f.server.on("POST", "/config/sync", Answer::json(200, "{}"));
    // This configuration contains no API key. The key expected in the summary and in the saved
    // file can therefore only come from the connect answer.
    f.server.on("GET", "/config", Answer::json(200, R"({"tovra_url":"http://alpha.db","llm_provider":"p",
        "llm_model":"m","collections":[],"max_tool_rounds":25,"max_context_messages":50,
        "deployment_id":"dep-1","deployment_subdomain":"alpha"})"));
    f.server.on("GET", "/providers", Answer::json(200, R"({"providers":[{"name":"p","default_model":null,
        "status":{"status":"ok","verified":true}}]})"));
    f.server.on("GET", "/agents", Answer::json(200, R"({"agents":[)" + agent_json("a1", "helper") + "," +
                                                       agent_json("a2", "second") + "]}"));
    // Only the second agent can be activated, so taking the wrong row would not produce "chat-2".
    f.server.on("POST", "/agents/a2/activate", Answer::json(200, R"({"chat_id":"chat-2"})"));
}

// Skips the list and opens one record directly. The record is captured by value because the
// session runs after this function has returned.
std::unique_ptr<test::Pty> open_detail(const test::SessionFixture& f, Json record) {
    return spawn_session(f, [record](CliAgent& agent) { dep::cmd_deployment_detail(agent, record, std::nullopt); });
}

}  // namespace

TEST(DeploymentConnect, ConnectsSavesAndSwitchesToTheChosenAgent) {
    test::SessionFixture f;
    serve_connect(f, R"({"tovra_url":"http://alpha.db","llm_model":"m","llm_provider":"p","api_key":"k-alpha"})");
    auto pty = open_detail(f, ALPHA);
    ASSERT_TRUE(pty->wait_for("Connect to this deployment"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("URL: http://alpha.db"));
    ASSERT_TRUE(pty->wait_for("Select an agent"));
    // One row down is "second", the agent with the activate route.
    take_row(*pty, 1);
    ASSERT_TRUE(pty->wait_for("Switched to 'second'. New chat: chat-2"));
    // All five parts have changed: URL, key and deployment from connecting, agent and chat from
    // the activation.
    ASSERT_TRUE(pty->wait_for("<<http://alpha.db|k-alpha|dep-1|second|chat-2>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    // Reading the file shows that the connection was written to disk and not just applied to the
    // running agent.
    auto saved = test::read_text(f.home / "config.toml");
    EXPECT_NE(saved.find("deployment_id = 'dep-1'"), std::string::npos) << saved;
    EXPECT_NE(saved.find("api_key = 'k-alpha'"), std::string::npos) << saved;
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"chat-2", std::nullopt}));
}

TEST(DeploymentConnect, AnswersThatAreNoConnectionChangeNothing) {
    struct Case { const char* name; Json record; std::string answer; const char* message; };
    // In the last case the connect answer would be usable, so it is the missing id that has to
    // stop the command. In the second, a "?" as URL is treated like no URL.
    const Case cases[] = {
        {"no database URL", ALPHA, R"({"llm_model":"m","api_key":"k"})",
         "Failed to connect: agent error: no tovra_url in connect response"},
        {"a placeholder URL", ALPHA, R"({"tovra_url":"?","api_key":"k"})",
         "Failed to connect: agent error: no tovra_url in connect response"},
        {"no deployment id", Json::parse(R"({"subdomain":"alpha","status":"running"})"), R"({"tovra_url":"http://x"})",
         "Deployment has no ID."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the recorded requests and the home directory apart,
        // so the checks for "nothing sent" and "nothing saved" cover this case alone.
        test::SessionFixture f;
        serve_connect(f, c.answer);
        auto pty = open_detail(f, c.record);
        ASSERT_TRUE(pty->wait_for("Connect to this deployment"));
        pty->type("\r");
        ASSERT_TRUE(pty->wait_for(c.message));
        ASSERT_TRUE(pty->wait_for(OLD_SESSION));
        EXPECT_EQ(pty->wait_exit(), 0);
        // The sync is the step that would point the server at the new database, so a refused
        // answer has to be caught before it.
        EXPECT_TRUE(requests_to(f, "POST", "/config/sync").empty());
        EXPECT_FALSE(std::filesystem::exists(f.home / "config.toml"));
        // A "?" used in place of the missing id would be percent-encoded as %3F in a request path.
        for (const auto& r : f.server.requests()) EXPECT_EQ(r.path.find("%3F"), std::string::npos) << r.path;
    }
}

TEST(DeploymentConnect, LeavingTheAgentChoiceKeepsTheAgent) {
    test::SessionFixture f;
    serve_connect(f, R"({"tovra_url":"http://alpha.db","api_key":"k-alpha"})");
    auto pty = open_detail(f, ALPHA);
    ASSERT_TRUE(pty->wait_for("Connect to this deployment"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Select an agent"));
    // The connection is complete before this question is asked, so leaving it gives a mixed
    // result: new URL, key and deployment, but the old agent and chat.
    pty->type(ESC);
    ASSERT_TRUE(pty->wait_for("Agent unchanged."));
    ASSERT_TRUE(pty->wait_for("<<http://alpha.db|k-alpha|dep-1|old-agent|old-chat>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    for (const auto& r : f.server.requests()) EXPECT_EQ(r.path.find("/activate"), std::string::npos) << r.path;
}

TEST(DeploymentDelete, AsksNoFirstAndThenTheExactName) {
    struct Case { const char* name; std::vector<std::string> keys; const char* message; bool sent; };
    // The typed name is trimmed but compared with case: "  alpha " confirms, "Alpha" does not.
    const Case cases[] = {
        {"Enter keeps the default no", {"\r"}, "Cancelled.", false},
        {"another capitalisation", {"y\r", "Alpha\r"}, "Confirmation didn't match — cancelled.", false},
        {"the name with blanks around it", {"y\r", "  alpha \r"}, "Delete queued.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SessionFixture f;
        f.server.on("POST", "/auth/tasks", Answer::json(200, R"({"task_id":"t-9"})"));
        auto pty = spawn_session(f, [](CliAgent& agent) { dep::cmd_delete_deployment(agent.client(), "dep-1", "alpha"); });
        ASSERT_TRUE(pty->wait_for("Delete alpha?"));
        for (const auto& k : c.keys) {
            // The wait for the first question is already done above, so only later answers wait
            // for the name prompt. This compares text, not position, so the answers within one
            // case must differ from the first.
            if (k != c.keys.front()) {
                ASSERT_TRUE(pty->wait_for("Type the subdomain 'alpha' to confirm"));
            }
            pty->type(k);
        }
        ASSERT_TRUE(pty->wait_for(c.message));
        EXPECT_EQ(pty->wait_exit(), 0);
        auto posts = requests_to(f, "POST", "/auth/tasks");
        // Fatal on purpose: the body is read from posts[0] next, which needs the one request to
        // exist.
        ASSERT_EQ(posts.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(Json::parse(posts[0].body), Json::parse(R"({"task_type":"delete","deployment_id":"dep-1"})"));
        }
    }
}

// The question shows the name without its control characters; that is what
// the user can type, so that is what confirms.
TEST(DeploymentDelete, ANameWithControlCharactersIsConfirmedAsShown) {
    test::SessionFixture f;
    f.server.on("POST", "/auth/tasks", Answer::json(200, R"({"task_id":"t-9"})"));
    auto pty = spawn_session(f, [](CliAgent& agent) {
        // Contains an escape byte and U+009B, the single-character form of the same control
        // sequence opener. Both are dropped from the prompt while "[2J" stays, giving "al[2Jpha".
        dep::cmd_delete_deployment(agent.client(), "dep-1", "al\x1b[2Jp\u009bha");
    });
    ASSERT_TRUE(pty->wait_for("Delete al[2Jpha?"));
    pty->type("y\r");
    ASSERT_TRUE(pty->wait_for("Type the subdomain 'al[2Jpha' to confirm"));
    pty->type("al[2Jpha\r");
    ASSERT_TRUE(pty->wait_for("Delete queued."));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(requests_to(f, "POST", "/auth/tasks").size(), 1u);
}

TEST(DeployWizard, SendsTheChosenValuesAndTheCleanedSubdomain) {
    test::SessionFixture f;
    // The number at the front is not a zone name. It must not take up a row, or Enter on the first
    // row would not give "eu-west-1".
    f.server.on("GET", "/auth/zones", Answer::json(200, R"({"zones":[7,"eu-west-1","us-east-1"]})"));
    f.server.on("GET", "/auth/machines", Answer::json(200, R"({"machine_tiers":["small","large"]})"));
    f.server.on("POST", "/auth/tasks", Answer::json(200, R"({"task_id":"t-1"})"));
    auto pty = spawn_session(f, [](CliAgent& agent) { dep::cmd_deploy(agent); });
    ASSERT_TRUE(pty->wait_for("What do you want to deploy?"));
    take_row(*pty, 1);
    ASSERT_TRUE(pty->wait_for("Subdomain"));
    // Blanks outside and inside the name check that the wizard sends the cleaned form, "my-shop",
    // and not the typed text.
    pty->type("  My Shop \r");
    ASSERT_TRUE(pty->wait_for("Instance type"));
    take_row(*pty, 1);
    ASSERT_TRUE(pty->wait_for("Zone"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Environment"));
    pty->type("\r");  // development is preselected
    ASSERT_TRUE(pty->wait_for("tovra-vesk (agent)"));
    ASSERT_TRUE(pty->wait_for("Deploy?"));
    pty->type("y\r");
    ASSERT_TRUE(pty->wait_for("Deployment queued!"));
    ASSERT_TRUE(pty->wait_for("t-1"));
    EXPECT_EQ(pty->wait_exit(), 0);
    auto posts = requests_to(f, "POST", "/auth/tasks");
    ASSERT_EQ(posts.size(), 1u);
    // Compared as parsed JSON, so the order of the members does not matter. The second row was
    // taken for the module and the machine, the preselected one for zone and environment.
    EXPECT_EQ(Json::parse(posts[0].body), Json::parse(R"({"task_type":"deploy","subdomain":"my-shop",
        "instance_type":"large","module_type":"tovra-vesk","zone":"eu-west-1","env_type":"development"})"));
}

TEST(Backups, RestoreOnlyAfterYesAndTheExactName) {
    test::SessionFixture f;
    f.server.on("GET", "/auth/deployments/dep-1/backups", Answer::json(200, R"({"backups":[
        {"backup_id":"bk-0123456789abcdefXYZ","type":"manual","status":"completed","created_at":"2025-06-01T12:00:00.123Z"},
        {"id":"","status":"pending"}]})"));
    f.server.on("POST", "/auth/deployments/dep-1/restore", Answer::json(200, R"({"task_id":"t-7"})"));
    auto pty = spawn_session(f, [](CliAgent& agent) { dep::cmd_backups_for_deployment(agent.client(), "dep-1", "alpha"); });
    ASSERT_TRUE(pty->wait_for("alpha  /  backups (2)"));
    // The id cut to 16 characters, the time stamp to 19.
    ASSERT_TRUE(pty->wait_for("\x1b[1mbk-0123456789abc  \x1b[0m \x1b[2mmanual     completed      2025-06-01T12:00:00\x1b[0m"));

    // Plays one round of the menu, from "Action" to the outcome. One answer means the round ends
    // at the yes/no question; a second one is typed at the name prompt. The lambda must return
    // void for the ASSERT macros to compile.
    auto restore = [&](std::vector<std::string> answers, const char* outcome) {
        ASSERT_TRUE(pty->wait_for("Action"));
        take_row(*pty, 1);
        ASSERT_TRUE(pty->wait_for("Restore from which backup?"));
        pty->type("\r");
        // The question shows the full id although the list cuts it to 16 characters, so the user
        // confirms the exact backup.
        ASSERT_TRUE(pty->wait_for("Restore alpha from backup bk-0123456789abcdefXYZ?"));
        pty->type(answers[0]);
        if (answers.size() > 1) {
            ASSERT_TRUE(pty->wait_for("Type the subdomain 'alpha' to confirm"));
            pty->type(answers[1]);
        }
        ASSERT_TRUE(pty->wait_for(outcome));
    };
    // The three rounds stop at successive points: the default no, a name in the wrong case, then a
    // trimmed match that sends the request. After each one the menu comes back.
    restore({"\r"}, "Cancelled.");
    restore({"y\r", "ALPHA\r"}, "Confirmation didn't match — cancelled.");
    restore({"y\r", " alpha \r"}, "Restore queued.");
    ASSERT_TRUE(pty->wait_for("t-7"));

    ASSERT_TRUE(pty->wait_for("Action"));  // a backup without an id cannot be restored
    take_row(*pty, 1);
    ASSERT_TRUE(pty->wait_for("Restore from which backup?"));
    take_row(*pty, 1);
    ASSERT_TRUE(pty->wait_for("Backup has no ID — cannot restore."));
    ASSERT_TRUE(pty->wait_for("Action"));
    pty->type(ESC);
    EXPECT_EQ(pty->wait_exit(), 0);
    auto posts = requests_to(f, "POST", "/auth/deployments/dep-1/restore");
    // Four tries were made, counting the backup without an id, and only one may reach the server.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Json::parse(posts[0].body), Json::parse(R"({"backup_id":"bk-0123456789abcdefXYZ"})"));
    // One read on opening and one after each of the four rounds, cancelled and refused ones
    // included, make five.
    EXPECT_EQ(requests_to(f, "GET", "/auth/deployments/dep-1/backups").size(), 5u);  // read again after each action
}

TEST(Keys, CreateShowsTheKeyOnceAndRevokeAsksFirst) {
    test::SessionFixture f;
    // This key has no label, so the list and the revoke question both have to fall back to
    // "(unlabeled)".
    f.server.on("GET", "/auth/deployments/dep-1/keys", Answer::json(200, R"({"keys":[
        {"id":"k1","is_admin":true,"created_at":"2025-06-01T12:00:00Z","key_preview":"tvk_ab…"}]})"));
    f.server.on("POST", "/auth/deployments/dep-1/keys", Answer::json(200, R"({"id":"k2","key":"tvk_secret_123"})"));
    f.server.on("DELETE", "/auth/deployments/dep-1/keys/k1", Answer::json(200, "{}"));
    auto pty = spawn_session(f, [](CliAgent& agent) {
        log::MIN_LEVEL.exchange(log::DEBUG);  // even the request log must not see the key
        dep::cmd_keys_for_deployment(agent.client(), "dep-1", "alpha");
        // Counted inside the session, because the log entries to be searched are the ones its own
        // requests produced.
        size_t requests = 0, leaks = 0;
        for (const auto& e : log::recent_entries()) {
            requests += e.message.find("/keys") != std::string::npos;
            leaks += e.message.find("tvk_secret_123") != std::string::npos;
        }
        // The request count is reduced to 0 or 1, so the test does not depend on how many lines a
        // request logs. The 1 matters: without it, "leaked 0" would also hold if nothing had been
        // logged.
        std::printf("<<logged %zu, leaked %zu>>\n", requests > 0 ? size_t{1} : size_t{0}, leaks);
    });
    ASSERT_TRUE(pty->wait_for("alpha  /  api keys (1)"));
    ASSERT_TRUE(pty->wait_for("(unlabeled)"));
    ASSERT_TRUE(pty->wait_for("Action"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Label"));
    pty->type("  ci-box \r");
    ASSERT_TRUE(pty->wait_for("Description (optional)"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Admin privileges?"));
    // Enter takes the default, which must be a key without admin rights, as the posted body
    // confirms below.
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Key created."));
    ASSERT_TRUE(pty->wait_for("tvk_secret_123"));
    ASSERT_TRUE(pty->wait_for("Save this — it won't be shown again."));

    ASSERT_TRUE(pty->wait_for("Action"));
    take_row(*pty, 1);
    ASSERT_TRUE(pty->wait_for("Revoke which key?"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Revoke key '(unlabeled)'? Anything using it will stop working."));
    pty->type("y\r");
    ASSERT_TRUE(pty->wait_for("Key revoked."));
    ASSERT_TRUE(pty->wait_for("Action"));
    pty->type(ESC);
    ASSERT_TRUE(pty->wait_for("<<logged 1, leaked 0>>"));
    EXPECT_EQ(pty->wait_exit(), 0);

    auto out = pty->output();
    // First and last position agree only if the key was printed once. Two failed searches would
    // agree too, but the wait above has already seen the key.
    EXPECT_EQ(out.find("tvk_secret_123"), out.rfind("tvk_secret_123"));  // once
    auto posts = requests_to(f, "POST", "/auth/deployments/dep-1/keys");
    ASSERT_EQ(posts.size(), 1u);
    // The label arrives trimmed, and the skipped description is sent as an empty string instead of
    // being left out.
    EXPECT_EQ(Json::parse(posts[0].body), Json::parse(R"({"label":"ci-box","description":"","is_admin":false})"));
    EXPECT_EQ(requests_to(f, "DELETE", "/auth/deployments/dep-1/keys/k1").size(), 1u);
}
