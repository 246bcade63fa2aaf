// An agent switch against the fake server the demo runs: the fake activates
// an agent as a real server does, so what the client reads back after the
// switch names the agent's model, provider and collections.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/agents.hpp"
#include "cli/tui/commands.hpp"
#include "cli_agent.hpp"
#include "e2e/run_program.hpp"
#include "support/temp_dir.hpp"

namespace vesk::test {
namespace {

using nlohmann::json;

TEST(AgentSwitchEndToEnd, TheSessionReadsBackTheAgentsModelAndCollections) {
    TempDir dir;
    json researcher = {{"id", "agent-r"}, {"name", "researcher"}, {"description", nullptr},
                       {"llm_provider", "openai"}, {"llm_model", "gpt-4o-mini"}, {"system_prompt", nullptr},
                       {"collections", {"notes"}}, {"max_snippets", nullptr}, {"min_score", nullptr},
                       {"search_fields", json::array()}, {"permissions", nullptr}, {"deployment_ids", json::array()},
                       {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}};
    write_text(dir / "scenario.json", json{{"agents", {researcher}}}.dump());
    FakeServer fake(dir / "scenario.json", dir / "requests.jsonl");
    ScopedEnv home("TOVRA_CLIENT_HOME", (dir / "home").string());
    ScopedEnv log("LOG_FILE", "off");
    CliAgent agent(api::VeskClient(fake.base_url()), config::Config::make_new("", ""));
    agent.refresh_config();
    ASSERT_EQ(agent.config().llm_model, "gpt-4o");  // the fake's own, before the switch

    auto profiles = agent.list_agents();
    ASSERT_EQ(profiles.size(), 1u);
    auto chat = cli::agents::switch_to(agent, profiles[0]);

    auto cfg = agent.config();
    EXPECT_EQ(cfg.active_agent_name, "researcher");
    EXPECT_EQ(cfg.llm_provider, "openai");
    EXPECT_EQ(cfg.llm_model, "gpt-4o-mini");
    EXPECT_EQ(cfg.collections, std::vector<std::string>{"notes"});
    EXPECT_EQ(agent.get_chat_info(chat).llm_model, "gpt-4o-mini");  // the new chat runs on it
    auto status = cli::tui::commands::status_text(agent);
    EXPECT_NE(status.find("model:      gpt-4o-mini"), std::string::npos) << status;
    EXPECT_NE(status.find("collections: notes"), std::string::npos) << status;
}

}  // namespace
}  // namespace vesk::test
