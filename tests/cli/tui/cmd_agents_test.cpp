/*
 * Runs agent commands against a scripted HTTP server and checks what they leave behind: the
 * requests sent, the UI events emitted, and the agent's configuration in the session and on disk.
 * A shared fixture answers the agent list, which the commands use to turn a name into an id. Tests
 * add the other routes before running the command that needs them, then read the results. The
 * deletion test runs several commands on one fixture, so its steps build on each other.
 */
#include "cli/tui/cmd_agents.hpp"

#include <gtest/gtest.h>

#include "cli/state.hpp"
#include "cli/tui/lists.hpp"
#include "cli/tui/command_run.hpp"

namespace vesk::cli::tui::commands {
namespace {

using namespace std::chrono_literals;

// Serves a fixed list of three agents and lets a test run a command either ready-made or as a
// typed line. The list never changes, so an agent still resolves by name after a test has deleted
// it.
struct AgentRun : test_support::CommandRun {
    AgentRun() {
        server.on("GET", "/agents", [](const test::RecordedRequest&) {
            Json list = Json::array();
            // A null id leaves the profile's id unset, which is what marks "helper" as built-in in
            // the tests below; "ops" and "sales" have stored ids and can be changed.
            for (auto [id, name] : {std::pair<const char*, const char*>{nullptr, "helper"}, {"a-1", "ops"},
                                    {"a-2", "sales"}}) {
                AgentProfile p;
                if (id) p.id = id;
                p.name = name;
                list.push_back(Json::parse(rec::write(p).dump()));
            }
            return test::Answer::json(200, Json{{"agents", list}}.dump());
        });
    }
    void run(Command command) {
        // Drops the events of earlier commands, so a check after several runs sees the messages of
        // the latest one alone.
        events.clear();
        // The qualification is needed: this overload hides the base's run, and an unqualified call
        // would pick it again and recurse without end.
        CommandRun::run(std::move(command));
    }
    void run(std::string_view line) { run(parse(line)); }
};

TEST(AgentCommands, SwitchTakesTheAgentAndShowsItsNewChat) {
    AgentRun r;
    // The name is not in the list, so the switch ends with a message and needs none of the routes
    // registered below.
    r.run(Command::of(CommandKind::SwitchAgent, "gone"));
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Agent 'gone' no longer exists."}));

    r.server.on("POST", "/agents/a-1/activate", test::Answer::json(200, R"({"chat_id":"c-7"})"));
    r.server.on("GET", "/config",
                test::Answer::json(200, R"({"tovra_url":"","llm_provider":"openai","llm_model":"m",)"
                                        R"("collections":[],"max_tool_rounds":7,"max_context_messages":9,)"
                                        R"("chat_id":"c-7","profile":"default","active_transport":"SSE"})"));
    r.server.on("GET", "/chats/c-7/messages",
                test::Answer::json(200, R"({"messages":[{"role":"assistant","content":"hello"}]})"));
    // Gives the session a deployment before the switch. The configuration reply above has an empty
    // tovra_url and no deployment fields, so copying it over wholesale would lose these values.
    auto cfg = r.agent->config();
    cfg.deployment_id = "d-1";
    cfg.deployment_subdomain = "demo-db";
    cfg.tovra_url = "http://db.example.invalid";
    r.agent->set_config(cfg);
    r.run(Command::of(CommandKind::SwitchAgent, "ops"));
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Switched to agent 'ops'. New chat started."}));
    // The new chat's history first, so the line stays below it.
    ASSERT_EQ(r.events.size(), 2u);
    auto* history = std::get_if<UiEvent::ReplaceMessages>(&r.events[0].value);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->messages, (std::vector<Message>{{"hello", Role::Assistant}}));
    EXPECT_EQ(r.agent->chat_id(), "c-7");
    EXPECT_EQ(r.agent->config().active_agent_name, "ops");
    // Kept for the next start, agent and chat together.
    EXPECT_NE(test::read_text(r.home / "config.toml").find("active_agent_name = 'ops'"), std::string::npos);
    EXPECT_EQ(cli::load_chat_state().last_chat_id, "c-7");
    // The server's configuration knows no deployment: the connection stays.
    EXPECT_EQ(r.agent->config().deployment_id, "d-1");
    EXPECT_EQ(r.agent->config().tovra_url, "http://db.example.invalid");
}

TEST(AgentCommands, DeleteRefusesBuiltInsAndReportsTheChatsItRemoved) {
    AgentRun r;
    r.run("/agents delete helper");
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Agent 'helper' is built-in and can't be deleted."}));
    // The refusal comes after the list lookup and before any DELETE goes out.
    EXPECT_EQ(r.sent(), (std::vector<std::string>{"GET /agents"}));

    // One chat for each stored agent: c1 belongs to a-1 and c2 to a-2. Deleting "ops" with its
    // chats must therefore pick out c1 and report one session, not two.
    r.server.on("GET", "/chats", test::Answer::json(200, R"({"chats":[{"chat_id":"c1","agent_id":"a-1"},)"
                                                         R"({"chat_id":"c2","agent_id":"a-2"}]})"));
    r.server.on("DELETE", "/chats/c1", test::Answer::json(200, "{}"));
    r.server.on("DELETE", "/agents/a-1", test::Answer::json(200, "{}"));
    r.server.on("DELETE", "/agents/a-2", test::Answer::json(200, "{}"));
    auto cfg = r.agent->config();
    cfg.active_agent_name = "ops";
    // Written to disk as well as to the session, so that the later check for a missing name proves
    // a removal. The assertion below confirms the name was there to begin with.
    cfg.save_deployment_to_local_config();
    r.agent->set_config(cfg);
    ASSERT_NE(test::read_text(r.home / "config.toml").find("active_agent_name"), std::string::npos);

    r.run("/agents delete --with-chats ops");
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Agent 'ops' deleted, along with 1 chat session."}));
    // The active agent is forgotten, in the session and in config.toml.
    EXPECT_FALSE(r.agent->config().active_agent_name);
    EXPECT_EQ(test::read_text(r.home / "config.toml").find("active_agent_name"), std::string::npos);

    // The deletion cleared the active name, so it is set again to show that deleting "sales"
    // doesn't touch it.
    cfg = r.agent->config();
    cfg.active_agent_name = "ops";
    r.agent->set_config(cfg);
    r.run("/agents delete sales");
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Agent 'sales' deleted. Chat sessions preserved."}));
    EXPECT_EQ(r.agent->config().active_agent_name, "ops");  // another agent: left alone
    // Without --with-chats the agent's own DELETE is the last request, in line with the message
    // that its chats are preserved.
    EXPECT_EQ(r.sent().back(), "DELETE /agents/a-2");

    // Takes the place of the earlier successful answer for the same route. "ops" still resolves to
    // a-1 from the fixed list, so the command gets as far as the DELETE and reports the HTTP
    // status.
    r.server.on("DELETE", "/agents/a-1", test::Answer::json(500, "{}"));
    r.run("/agents delete ops");
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Failed to delete agent: agent error: delete agent failed: "
                                                   "500 Internal Server Error"}));
}

TEST(AgentCommands, TheAgentMenuOpensItsForms) {
    struct Case {
        std::string name, word;
        std::optional<FormKind> form;  // none: the message
        std::string want;
    };
    // Forms open for agents with a stored id. A built-in agent and a name missing from the list
    // give different messages, and the missing name gives the same one whichever action was
    // chosen.
    const Case cases[] = {
        {"ops", "limits", FormKind::AgentLimits, ""},
        {"ops", "capabilities", FormKind::AgentCapabilities, ""},
        {"sales", "publish", FormKind::AgentPublic, ""},
        {"helper", "limits", std::nullopt, "Agent 'helper' is built-in — nothing to configure."},
        {"gone", "publish", std::nullopt, "Agent 'gone' no longer exists."},
        {"gone", "edit", std::nullopt, "Agent 'gone' no longer exists."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.word);
        AgentRun r;
        // Picks the word in the agent's action menu, as a user would, instead of typing a command.
        r.choose(SelectKind::action(c.name, ManageKind::Agents), c.word);
        if (c.form) {
            auto* open = r.last<UiEvent::OpenForm>();
            ASSERT_TRUE(open);
            EXPECT_EQ(open->form.kind, *c.form);
        } else {
            EXPECT_EQ(r.lines(), (std::vector<std::string>{c.want}));
        }
        // Opening a form or refusing it takes a single list lookup; nothing is changed on the
        // server yet.
        EXPECT_EQ(r.sent(), (std::vector<std::string>{"GET /agents"}));
    }
}

TEST(AgentCommands, CustomersWordsPickTheTool) {
    struct Case {
        std::string args;
        std::string tool;  // empty: no call
        Json params;
        std::string want;  // a message, or "overlay: {title}"
    };
    // A lone word is taken as the agent id, but two words need a known lower-case verb in front,
    // so "a-1 cu-1" and "Transcript ..." give the usage line. For memory-set the words after the
    // key are joined with single spaces: "gold   plus" is sent as "gold plus". memory-delete takes
    // exactly three words after the verb, so an extra one is refused.
    const Case cases[] = {
        {"", "", {}, "No active agent. Usage: /customers <agent_id>"},
        {"a-1", "list_customer_sessions", {{"agent_id", "a-1"}}, "overlay: customer sessions"},
        {"transcript a-1 cu-1", "get_customer_session_messages", {{"agent_id", "a-1"}, {"customer_id", "cu-1"}},
         "overlay: customer transcript"},
        {"memory-list a-1 cu-1", "customer_memory_list", {{"agent_id", "a-1"}, {"customer_id", "cu-1"}},
         "overlay: customer memory"},
        {"memory-set a-1 cu-1 tier  gold   plus", "customer_memory_set",
         {{"agent_id", "a-1"}, {"customer_id", "cu-1"}, {"key", "tier"}, {"value", "gold plus"}},
         "Customer memory 'tier' set."},
        {"memory-delete a-1 cu-1 tier", "customer_memory_delete",
         {{"agent_id", "a-1"}, {"customer_id", "cu-1"}, {"key", "tier"}}, "Customer memory 'tier' deleted."},
        {"memory-set a-1 cu-1 tier", "", {}, "usage"},
        {"memory-delete a-1 cu-1 tier extra", "", {}, "usage"},
        {"a-1 cu-1", "", {}, "usage"},
        {"Transcript a-1 cu-1", "", {}, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        AgentRun r;
        r.server.on("POST", "/tovra/tools/execute", test::Answer::json(200, R"({"items":[]})"));
        r.run(Command::of(CommandKind::ShowCustomers, c.args));
        // Counts tool calls alone, so other requests a command may make don't disturb the check
        // that bad arguments call no tool.
        std::vector<Json> calls;
        for (const auto& q : r.server.requests())
            if (q.path == "/tovra/tools/execute") calls.push_back(Json::parse(q.body));
        if (c.tool.empty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], (Json{{"tool", c.tool}, {"params", c.params}}));
        }
        if (c.want.starts_with("overlay: ")) {
            ASSERT_EQ(r.events.size(), 1u);
            auto* o = std::get_if<UiEvent::OpenOverlay>(&r.events[0].value);
            ASSERT_TRUE(o);
            // Nine is the length of "overlay: ", which leaves the bare title.
            EXPECT_EQ(o->title, c.want.substr(9));
        } else if (c.want == "usage") {
            ASSERT_EQ(r.lines().size(), 1u);
            EXPECT_TRUE(r.lines()[0].starts_with("Usage: /customers [agent_id] · transcript")) << r.lines()[0];
        } else {
            EXPECT_EQ(r.lines(), (std::vector<std::string>{c.want}));
        }
    }
    // Without words, the active agent's stored id.
    AgentRun r;
    // The HTTP status is 200, yet "success": false in the body must still be reported as a
    // failure, with the body's error text.
    r.server.on("POST", "/tovra/tools/execute", test::Answer::json(200, R"({"success":false,"error":"not published"})"));
    auto cfg = r.agent->config();
    cfg.active_agent_name = "sales";
    r.agent->set_config(cfg);
    r.run("/customers");
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Failed: agent error: not published"}));
    // "sales" was stored by name, and the call carries a-2, its id from the agent list.
    EXPECT_EQ(Json::parse(r.server.requests().back().body)["params"], (Json{{"agent_id", "a-2"}}));
}

}  // namespace
}  // namespace vesk::cli::tui::commands
