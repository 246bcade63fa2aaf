// The saved connection at start-up: reconnect, agent choice and what ends up
// in config.toml, against the loopback server.
#include "start_sequence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli_agent.hpp"
#include "support/agent_session.hpp"
#include "support/captured_file.hpp"

namespace vesk::startup {
namespace {

using test::Answer;

// Standard input on /dev/null for the scope, so a pick list can never wait
// for keys, even when the tests run in a terminal.
struct NoKeyboard {
    int saved = ::dup(STDIN_FILENO);
    NoKeyboard() {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    ~NoKeyboard() {
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
    }
};

std::string agent_json(std::string id, std::string name, std::optional<std::string> prompt = std::nullopt) {
    auto p = AgentProfile::make_new(std::move(name), "m-" + id, "p-" + id);
    p.id = std::move(id);
    p.system_prompt = std::move(prompt);
    return rec::write(p).dump();
}

// The server's configuration after a sync: it knows no database or deployment.
const std::string kBareConfig =
    R"({"tovra_url":"","llm_provider":"srv","llm_model":"srv-model","collections":[],"max_tool_rounds":5,)"
    R"("max_context_messages":20})";

struct Start : test::AgentSession {
    test::CapturedFile out;

    explicit Start(const std::string& toml) {
        test::write_text(home / "config.toml", toml);
        auto cfg = agent->config();
        cfg.api_key = "old-key";
        agent->set_config(cfg);
        server.on("POST", "/config/sync", Answer::json(200, "{}"));
        server.on("GET", "/config", Answer::json(200, kBareConfig));
    }
    bool restore() { return restore_connection(*agent, out.file); }
    std::optional<std::string> saved(std::string_view key) { return config::Config::load_local_string("default", key); }
};

TEST(RestoreConnection, NothingToReconnect) {
    for (const char* toml : {"", "[default]\ndeployment_id = \"local\"\n", "[default]\ndeployment_id = \"\"\n"}) {
        SCOPED_TRACE(toml);
        Start s(toml);
        EXPECT_FALSE(s.restore());
        EXPECT_EQ(s.out.text(), "");
        EXPECT_TRUE(s.server.requests().empty());
    }
}

TEST(RestoreConnection, FailedReconnectClearsTheSavedDeployment) {
    struct Case {
        Answer answer;
        std::string why;
    };
    const Case cases[] = {
        {Answer::text(500, "down"), "agent error: 500 Internal Server Error: down"},
        // An answer without a database URL is no connection at all.
        {Answer::json(200, R"({"api_key":"k"})"), "agent error: no tovra_url in connect response"},
        {Answer::json(200, R"({"tovra_url":null})"), "agent error: no tovra_url in connect response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Start s("[default]\ndeployment_id = \"d 1\"\ndeployment_subdomain = \"shop\"\nactive_agent_id = \"a1\"\n");
        // As the local settings bring it in at start-up.
        auto cfg = s.agent->config();
        cfg.deployment_id = "d 1";
        cfg.deployment_subdomain = "shop";
        s.agent->set_config(cfg);
        s.server.on("POST", "/auth/deployments/d%201/connect", c.answer);
        EXPECT_FALSE(s.restore());
        EXPECT_EQ(s.out.text(), "Reconnecting to last deployment...\nCould not reconnect to last deployment (d 1): " +
                                    c.why + "\nUse /deployments to connect manually.\n");
        EXPECT_EQ(s.saved("deployment_id"), "");
        EXPECT_EQ(s.saved("deployment_subdomain"), "");
        EXPECT_EQ(s.agent->config().tovra_url, "");
        EXPECT_FALSE(s.agent->config().deployment_id);  // not live, so no re-read may keep it
        EXPECT_FALSE(s.agent->config().deployment_subdomain);
        EXPECT_EQ(s.server.requests().size(), 1u);  // no agent choice
    }
}

TEST(RestoreConnection, ReconnectKeepsItsValuesAndAppliesTheOnlyAgent) {
    Start s("[default]\ndeployment_id = \"d1\"\n");
    s.server.on("POST", "/auth/deployments/d1/connect", Answer::json(200, R"({"tovra_url":"https://db.example"})"));
    s.server.on("GET", "/agents", Answer::json(200, R"({"agents":[)" + agent_json("a1", "Scout") + "]}"));
    EXPECT_TRUE(s.restore());
    EXPECT_EQ(s.out.text(), "Reconnecting to last deployment...\nConnected to deployment\nAgent: Scout\n");

    // The sync after the reconnect knew nothing of the deployment; the
    // reconnect's values stand, the server's provider and model are taken.
    auto cfg = s.agent->config();
    EXPECT_EQ(cfg.tovra_url, "https://db.example");
    EXPECT_EQ(cfg.ws_url, "wss://db.example/ws");
    EXPECT_EQ(cfg.api_key, "old-key");  // the answer named no key
    EXPECT_EQ(cfg.deployment_id, "d1");
    EXPECT_EQ(cfg.deployment_subdomain, "deployment");
    EXPECT_EQ(cfg.active_agent_name, "Scout");

    EXPECT_EQ(s.saved("deployment_id"), "d1");
    EXPECT_EQ(s.saved("deployment_subdomain"), "deployment");
    EXPECT_EQ(s.saved("tovra_url"), "https://db.example");
    EXPECT_EQ(s.saved("active_agent_name"), "Scout");
}

TEST(RestoreConnection, AgentChoice) {
    const std::string two = R"({"agents":[)" + agent_json("a1", "Scout") + "," +
                            agent_json("a2", "Writer", std::string(70, 'w')) + "]}";
    struct Case {
        std::string name;
        std::string saved_agent;
        Answer saved_answer;
        std::string agents;
        std::string want_tail;  // after "Connected to shop\n"
        std::optional<std::string> want_name;
    };
    const Case cases[] = {
        {"saved agent still there", "a2", Answer::json(200, R"({"agent":)" + agent_json("a2", "Writer") + "}"), two,
         "Agent: Writer\n", "Writer"},
        // Gone: the list decides; with two agents and no keyboard nobody is chosen.
        {"saved agent gone", "a9", Answer::json(404, "{}"), two,
         "\n  Which agent do you want to use?\n\nNo agent selected - use /agents to switch later.\n", std::nullopt},
        {"no agents at all", "", Answer::json(404, "{}"), R"({"agents":[]})", "", std::nullopt},
        {"list fails", "", Answer::json(404, "{}"), "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start s("[default]\ndeployment_id = \"d1\"\ndeployment_subdomain = \"shop\"\nactive_agent_id = \"" +
                c.saved_agent + "\"\n");
        s.server.on("POST", "/auth/deployments/d1/connect",
                    Answer::json(200, R"({"tovra_url":"https://db.example","api_key":"new-key"})"));
        s.server.on("GET", "/agents/" + c.saved_agent, c.saved_answer);
        s.server.on("GET", "/agents", c.agents.empty() ? Answer::text(500, "") : Answer::json(200, c.agents));
        NoKeyboard keys;
        EXPECT_TRUE(s.restore());
        EXPECT_EQ(s.out.text(), "Reconnecting to last deployment...\nConnected to shop\n" + c.want_tail);
        EXPECT_EQ(s.agent->config().api_key, "new-key");
        EXPECT_EQ(s.agent->config().active_agent_name, c.want_name);
        // The connection is saved only together with an agent.
        EXPECT_EQ(s.saved("tovra_url"), c.want_name ? std::optional<std::string>("https://db.example") : std::nullopt);
    }
}

}  // namespace
}  // namespace vesk::startup
