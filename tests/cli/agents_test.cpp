/*
 * Switches a command-line session to another agent against a loopback server and checks what is
 * printed, what the agent object holds and what is written to disk. A successful switch activates
 * the agent on the server, takes the chat id from the answer, and commits the name and chat both
 * in memory and in the local files. When a step fails, the old name and chat must remain and no
 * file may appear. A provider the server does not list only causes a warning.
 */
#include "cli/agents.hpp"

#include <gtest/gtest.h>

#include "cli/state.hpp"
#include "config/local.hpp"
#include "session_fixture.hpp"

using namespace vesk;
using test::Answer;

namespace {

// Sets the id by hand, because a profile without one counts as unsaved and cannot be switched to.
AgentProfile saved_profile(std::string id, std::string name, std::string provider = "openai") {
    auto p = AgentProfile::make_new(std::move(name), "gpt-4o", std::move(provider));
    p.id = std::move(id);
    return p;
}

std::string switch_output(CliAgent& agent, const AgentProfile& profile) {
    testing::internal::CaptureStdout();
    cli::agents::switch_agent(agent, profile);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// The id `a 1` contains a space, so the activation route is matched only if the id is encoded as
// `a%201`.
TEST(SwitchAgent, ActivatesAndCommitsNameChatAndFiles) {
    test::SessionFixture f;
    f.serve_config("openai", "gpt-4o");
    f.server.on("GET", "/providers", Answer::json(200, R"({"providers":[{"name":"openai"}]})"));
    f.server.on("POST", "/agents/a%201/activate", Answer::json(200, R"({"chat_id":"chat"})"));
    auto agent = f.make_agent();
    // Gives the old agent a standing permission, so that the empty list checked after the switch
    // proves it was cleared.
    agent->allow_always("file_write");
    auto out = switch_output(*agent, saved_profile("a 1", "Helper"));

    EXPECT_TRUE(agent->always_allowed_tools().empty());  // the next call of the new agent asks
    EXPECT_EQ(out, "\x1b[32mSwitched to 'Helper'. New chat: chat\x1b[0m\n  \x1b[2mModel: openai/gpt-4o\x1b[0m\n");
    EXPECT_EQ(agent->config().active_agent_name, "Helper");
    EXPECT_EQ(agent->chat_id(), "chat");
    // The index runs over everything the server received, so one more or one fewer request ahead
    // of the activation would shift it.
    auto activate = f.server.requests().at(1);
    EXPECT_EQ(activate.body, "{}");
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"chat", std::nullopt}));
    EXPECT_EQ(config::Config::load_local_string("default", "active_agent_name"), "Helper");
}

TEST(SwitchAgent, AFailedStepCommitsNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> id;
        int activate_status;
        std::string activate_body;
        bool config_ok;
        std::string message;
    };
    // The rows fail at successively later points: no id, a refused activation, an answer whose
    // `chat_id` is a number instead of a string, and a configuration that cannot be read although
    // activation succeeded. The last row gives only the prefix, so its error text is not pinned.
    const Case cases[] = {
        {"unsaved profile", std::nullopt, 200, "", true,
         "Failed to switch to 'New': agent error: agent 'New' has no id (unsaved); save it before switching"},
        {"activation refused", "a1", 404, "{}", true, "Failed to switch to 'New': not found"},
        {"no chat in the answer", "a1", 200, R"({"chat_id":7})", true,
         "Failed to switch to 'New': agent error: no chat_id in activate response"},
        {"configuration not readable", "a1", 200, R"({"chat_id":"c9"})", false, "Failed to switch to 'New': "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SessionFixture f;
        if (c.config_ok) f.serve_config();
        else f.server.on("GET", "/config", Answer::json(500, "no"));
        f.server.on("POST", "/agents/a1/activate", Answer::json(c.activate_status, c.activate_body));
        auto agent = f.make_agent();
        // The old name and chat are set first, so that an unwanted partial commit would be visible
        // as a change.
        auto cfg = agent->config();
        cfg.active_agent_name = "Old";
        agent->set_config(cfg);
        agent->set_chat("old-chat");

        auto profile = AgentProfile::make_new("New", "m", "");
        profile.id = c.id;
        auto out = switch_output(*agent, profile);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(agent->config().active_agent_name, "Old");
        EXPECT_EQ(agent->chat_id(), "old-chat");
        // The files must not exist at all, as the old values were set in memory only.
        EXPECT_FALSE(std::filesystem::exists(f.home / ".chat"));
        EXPECT_FALSE(std::filesystem::exists(f.home / "config.toml"));
        // An unsaved profile has to be caught before any agent route is called.
        if (!c.id) {
            EXPECT_TRUE(f.server.requests().empty() ||
                        f.server.requests().back().path.find("/agents") == std::string::npos);
        }
    }
}

TEST(SwitchAgent, WarnsAboutAProviderTheServerLacksButStillSwitches) {
    struct Case { const char* providers; bool warned; };
    // An empty provider list gives no warning, as it does not show that the provider is missing. A
    // warning needs a list that names others but not this one.
    const Case cases[] = {
        {R"({"providers":[]})", false},
        {R"({"providers":[{"name":"openai"},{"name":"gemini"}]})", true},
        {R"({"providers":[{"name":"anthropic"}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.providers);
        test::SessionFixture f;
        f.serve_config();
        f.server.on("GET", "/providers", Answer::json(200, c.providers));
        f.server.on("POST", "/agents/a1/activate", Answer::json(200, R"({"chat_id":"0123456789abcdef"})"));
        auto agent = f.make_agent();
        auto out = switch_output(*agent, saved_profile("a1", "Claude", "anthropic"));
        bool warned = out.find("Warning: agent 'Claude' uses provider 'anthropic' which is not configured on this "
                               "server.") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << out;
        if (c.warned) {
            EXPECT_NE(out.find("Available providers: openai, gemini"), std::string::npos) << out;
        }
        // The printed chat id is cut to its first eight characters, while the agent keeps all
        // sixteen. This holds in the warned case too, so the warning does not stop the switch.
        EXPECT_NE(out.find("New chat: 01234567\x1b[0m"), std::string::npos) << out;
        EXPECT_EQ(agent->chat_id(), "0123456789abcdef");
    }
}
