// The agent list, its detail and deletion, tags, and the two wizards.
#include <functional>

#include <gtest/gtest.h>

#include "cli/agents.hpp"
#include "config/core.hpp"
#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
using namespace vesk::cli::agents;
using test::Answer;

namespace {

AgentProfile stored(std::string id, std::string name, std::vector<std::string> tags = {}) {
    auto p = AgentProfile::make_new(std::move(name), "gpt-4o", "openai");
    p.id = std::move(id);
    p.tags = std::move(tags);
    p.created_at = p.updated_at = "2024-01-02T03:04:05Z";
    return p;
}

std::string list_answer(const std::vector<AgentProfile>& profiles) {
    Json list = Json::array();
    for (const auto& p : profiles) list.push_back(Json::parse(rec::write(p).dump()));
    return Json{{"agents", list}}.dump();
}

// PUT and POST of a profile answer it back, with an id for a new one.
Answer echo_agent(const test::RecordedRequest& r) {
    auto agent = Json::parse(r.body);
    if (agent["id"].is_null()) agent["id"] = "new-1";
    return Answer::json(200, Json{{"agent", agent}}.dump());
}

std::optional<test::RecordedRequest> find(const test::SessionFixture& f, std::string_view method,
                                          std::string_view path) {
    for (const auto& r : f.server.requests())
        if (r.method == method && r.path == path) return r;
    return std::nullopt;
}

// Answers each prompt once it shows: (text to wait for, keys to type).
void answer(test::Pty& pty, const std::vector<std::pair<std::string_view, std::string_view>>& prompts) {
    for (auto [ready, keys] : prompts) {
        ASSERT_TRUE(pty.wait_for(ready)) << ready;
        pty.type(keys);
    }
}

Json without_times(Json profile) {
    profile.erase("created_at");
    profile.erase("updated_at");
    return profile;
}

}  // namespace

TEST(TagFlag, OneTagOrWhyNot) {
    struct Case { std::string_view text; std::optional<std::string> tag; std::string_view error; };
    const Case cases[] = {
        {"  ", std::nullopt, ""},
        {"--tag prod", "prod", ""},
        {"--tag\u3000prod ", "prod", ""},  // any Unicode white space separates
        {"--tag", std::nullopt, "--tag requires a value"},
        {"--tag a b", std::nullopt, "only one tag value is supported"},
        {"--foo", std::nullopt, "unrecognized argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_tag_flag(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.tag);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.error);
        }
    }
    auto profiles = filter_by_tag({stored("1", "a", {"prod"}), stored("2", "b", {"Prod"}), stored("3", "c")}, "prod");
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "a");
}

TEST(TagArgs, NameThenTagQuotedOrNot) {
    using Pair = std::pair<std::string, std::string>;
    struct Case { std::string_view text; std::optional<Pair> parsed; std::string_view error; };
    const Case cases[] = {
        {"my agent prod", Pair{"my agent", "prod"}, ""},
        {"\"my agent\" prod", Pair{"my agent", "prod"}, ""},
        {"\" my agent \" prod extra", Pair{"my agent", "prod"}, ""},
        {"prod", std::nullopt, "Usage: /agent tag add <name> <tag>"},
        {"", std::nullopt, "Usage: /agent tag add <name> <tag>"},
        {"\"my agent prod", std::nullopt, "Unbalanced quotes \u2014 use `/agent tag add \"<name>\" <tag>`"},
        {"\"my agent\"", std::nullopt, "Usage: /agent tag add \"<name with spaces>\" <tag>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_tag_add_args(c.text);
        if (c.parsed) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *c.parsed);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.error);
        }
    }
    test::SessionFixture f;
    EXPECT_EQ(test::stdout_of([&] { cmd_agent_tag_remove(*f.agent, "\"x"); }),
              "Unbalanced quotes \u2014 use `/agent tag remove \"<name>\" <tag>`\n");
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(Tags, AddAndRemoveSendTheWholeProfileBack) {
    test::SessionFixture f;
    auto helper = stored("a1", "my agent", {"x"});
    helper.description = "keeps this";
    helper.deployment_ids = {"dep-1"};
    f.server.on("GET", "/agents", Answer::json(200, list_answer({stored("a0", "other"), helper})));
    f.server.on("PUT", "/agents/a1", echo_agent);

    EXPECT_EQ(test::stdout_of([&] { cmd_agent_tag_add(*f.agent, "my agent prod"); }),
              "\x1b[32mTagged 'my agent' with 'prod'.\x1b[0m \x1b[2m(tags: [x, prod])\x1b[0m\n");
    auto put = Json::parse(f.server.requests().back().body);
    auto want = Json::parse(rec::write(helper).dump());
    want["tags"] = {"x", "prod"};
    EXPECT_EQ(without_times(put), without_times(want));
    EXPECT_NE(put["updated_at"], "2024-01-02T03:04:05Z");
    EXPECT_EQ(put["created_at"], "2024-01-02T03:04:05Z");

    size_t sent = f.server.requests().size();
    EXPECT_EQ(test::stdout_of([&] { cmd_agent_tag_add(*f.agent, "my agent x"); }),
              "\x1b[2mAgent 'my agent' already has tag 'x'.\x1b[0m\n");
    EXPECT_EQ(test::stdout_of([&] { cmd_agent_tag_remove(*f.agent, "my agent X"); }),
              "\x1b[2mAgent 'my agent' did not have tag 'X'.\x1b[0m\n");
    EXPECT_EQ(test::stdout_of([&] { cmd_agent_tag_add(*f.agent, "nobody prod"); }),
              "\x1b[31mNo agent profile named 'nobody'.\x1b[0m\n");
    EXPECT_EQ(f.server.requests().size(), sent + 3);  // three lists, nothing saved

    EXPECT_EQ(test::stdout_of([&] { cmd_agent_tag_remove(*f.agent, "\"my agent\" x"); }),
              "\x1b[32mRemoved tag 'x' from 'my agent'.\x1b[0m \x1b[2m(tags: [])\x1b[0m\n");
    EXPECT_EQ(Json::parse(f.server.requests().back().body)["tags"], Json::array());

    EXPECT_EQ(test::stdout_of([&] { cmd_agent_tag_list(*f.agent, std::nullopt); }), "  my agent \x1b[2m[x]\x1b[0m\n");
    EXPECT_EQ(test::stdout_of([&] { cmd_agent_tag_list(*f.agent, std::string("other")); }),
              "\x1b[2m'other' has no tags.\x1b[0m\n");
}

TEST(AgentList, RowsAndDetail) {
    auto p = stored("a1", "a-name-longer-than-twenty");
    p.collections = {"docs", "notes"};
    p.deployment_ids = {"d1", "d2"};
    EXPECT_EQ(agent_row(p, false),
              "a-name-longer-than-twenty \x1b[2mopenai/gpt-4o\x1b[0m  \x1b[2m2 deployment(s)\x1b[0m  "
              "\x1b[2mdocs, notes\x1b[0m");
    auto q = stored("a2", "bad\x1b]0;x\x07name");
    EXPECT_EQ(agent_row(q, true).substr(0, 20), "bad]0;xname         ");
    EXPECT_NE(agent_row(q, true).find("\x1b[2mno deployments\x1b[0m  \x1b[2mall collections\x1b[0m  "),
              std::string::npos);

    auto rows = [](std::string prompt) {
        auto d = stored("a1", "n");
        d.system_prompt = std::move(prompt);
        return agent_detail_rows(d);
    };
    EXPECT_NE(rows(std::string(60, 'p')).find(std::string(60, 'p') + "\n"), std::string::npos);
    EXPECT_NE(rows(std::string(61, 'p')).find(std::string(60, 'p') + "\u2026\n"), std::string::npos);
    auto d = stored("a1", "n");
    d.permissions = config::Permissions{};
    d.permissions->collections["docs"] = {config::PermissionLevel::Allow, std::nullopt, config::PermissionLevel::Deny};
    auto detail = agent_detail_rows(d);
    EXPECT_NE(detail.find("docs(read=allow,delete=deny)"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("permissions deny"), std::string::npos);
    EXPECT_NE(detail.find("all (no filter)"), std::string::npos);
}

TEST(AgentList, TagFilterThenDeleteStartsOnCancel) {
    test::SessionFixture f;
    f.server.on("GET", "/agents",
                Answer::json(200, list_answer({stored("a1", "alpha", {"prod"}), stored("a2", "beta", {"Prod"})})));
    EXPECT_TRUE(test::stdout_of([&] { cmd_agents(*f.agent, std::string("none")); })
                    .ends_with("Loading agents...\x1b[0m\x1b[2mNo agent profiles tagged 'none'.\x1b[0m\n"));

    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        cmd_agents(*agent, std::string("prod"));
        return 0;
    }, 120, 30);
    answer(*pty, {{"Agents tagged 'prod' (1)", "\r"}, {"Action", "\x1b[B\x1b[B\x1b[B\r"},
                  {"Delete agent 'alpha'?", "\r"}});
    ASSERT_TRUE(pty->wait_for("Cancelled."));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(pty->output().find("beta"), std::string::npos);
    EXPECT_FALSE(find(f, "DELETE", "/agents/a1"));
}

// A profile the client cannot read is left out with one warning line naming
// it; the readable ones still list.
TEST(AgentList, AnUnreadableRecordIsLeftOutWithOneWarningLine) {
    test::SessionFixture f;
    auto bad = Json::parse(rec::write(stored("a-bad", "broken", {"prod"})).dump());
    bad.erase("name");
    auto good = Json::parse(rec::write(stored("a1", "alpha", {"prod"})).dump());
    f.server.on("GET", "/agents", Answer::json(200, Json{{"agents", {bad, good}}}.dump()));
    const std::string warning =
        "\x1b[33mAgent a-bad left out: its record cannot be read (missing field `name`).\x1b[0m\n";
    struct Case {
        std::string_view command;
        std::function<void()> run;
        std::string_view then;
    };
    const Case cases[] = {
        {"/agents --tag x", [&] { cmd_agents(*f.agent, std::string("x")); }, "No agent profiles tagged 'x'."},
        {"/agent tag list", [&] { cmd_agent_tag_list(*f.agent, std::nullopt); }, "alpha \x1b[2m[prod]"},
        {"/agent tag list alpha", [&] { cmd_agent_tag_list(*f.agent, std::string("alpha")); }, "'alpha': [prod]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto out = test::stdout_of(c.run);
        auto at = out.find(warning);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(warning, at + 1), std::string::npos) << out;  // once
        EXPECT_NE(out.find(c.then, at), std::string::npos) << out;
    }
}

TEST(AgentList, DeletingTheActiveAgentWithItsChatsForgetsItsName) {
    test::SessionFixture f;
    f.server.on("GET", "/agents", Answer::json(200, list_answer({stored("a1", "alpha")})));
    f.server.on("GET", "/chats", Answer::json(200, R"({"chats":[{"chat_id":"c1","agent_id":"a1"},
                                                             {"chat_id":"c2","agent_id":"zz"}]})"));
    f.server.on("DELETE", "/chats/c1", Answer::json(200, "{}"));
    f.server.on("DELETE", "/agents/a1", Answer::json(200, "{}"));
    config::Config::save_local_string("default", "active_agent_name", "alpha");
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        auto cfg = agent->config();
        cfg.active_agent_name = "alpha";
        agent->set_config(cfg);
        cmd_agents(*agent, std::nullopt);
        std::printf("<<%s>>\n", agent->config().active_agent_name.value_or("none").c_str());
        std::fflush(stdout);
        return 0;
    }, 120, 30);
    // The active agent has no switch entry: Edit, Delete, Back.
    answer(*pty, {{"Agents (1)", "\r"}, {"Action", "\x1b[B\x1b[B\r"}, {"Delete agent 'alpha'?", "\x1b[A\r"}});
    ASSERT_TRUE(pty->wait_for("Agent 'alpha' deleted, along with 1 chat session."));
    ASSERT_TRUE(pty->wait_for("<<none>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(find(f, "DELETE", "/chats/c1"));
    EXPECT_FALSE(find(f, "DELETE", "/chats/c2"));
    EXPECT_EQ(config::Config::load_local_string("default", "active_agent_name"), std::nullopt);
}

TEST(AgentWizard, NewAgentEndToEnd) {
    test::SessionFixture f;
    f.server.on("GET", "/agents", Answer::json(200, list_answer({stored("a1", "Helper")})));
    f.server.on("GET", "/providers",
                Answer::json(200, R"({"providers":[{"name":"openai","default_model":"gpt-4o"},{"name":"anthropic"}]})"));
    f.server.on("GET", "/models", Answer::json(200, R"({"provider":"anthropic","models":["claude-sonnet-4","claude-opus-4"]})"));
    f.server.on("GET", "/collections", Answer::json(200, R"({"available":["docs","notes"],"active":[]})"));
    f.server.on("POST", "/agents", echo_agent);
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        auto cfg = agent->config();
        cfg.llm_provider = "openai";
        cfg.llm_model = "gpt-4o";
        cfg.max_snippets = 8;
        cfg.min_score = 0.725;  // shown as 0.72: Enter must keep the real value
        cfg.search_fields = {"title", "body"};
        agent->set_config(cfg);
        cmd_agent_new(*agent);
        return 0;
    }, 120, 40);
    answer(*pty, {{"Name (required, e.g. data-analyst)", "helper\r"},  // differs from "Helper" only in case
                  {"Provider", "\x1b[B\r"},
                  {"Model (anthropic)", "\x1b[B\r"},
                  {"Description (optional, Enter to skip)", "Reads docs\r"},
                  {"System prompt (optional, Enter to skip)", "\r"},
                  {"Tick the collections", ""},
                  {"Collections", " \r"},
                  {"Selected: docs", ""},
                  {"Max RAG snippets (Enter for server default)", "\r"},
                  {"Min relevance score 0.0-1.0 (Enter to skip)", "\r"},
                  {"Search fields (comma-separated, Enter to skip)", "\r"},
                  {"Write tools", "\r"},
                  {"File mutations", "\x1b[A\r"},
                  {"Memory mutations", "\r"},  // Enter keeps the level shown
                  {"Shell exec", "\r"},
                  {"Default for all other tools", "\r"},
                  {"Agent 'helper' created.", ""},
                  {"Switch to this agent now?", "\x1b[B\x1b[B\r"}});
    EXPECT_EQ(pty->wait_exit(), 0);

    auto post = find(f, "POST", "/agents");
    ASSERT_TRUE(post);
    auto body = Json::parse(post->body);
    auto perms = body["permissions"];
    body.erase("permissions");
    EXPECT_EQ(without_times(body), Json::parse(R"({"id":null,"name":"helper","description":"Reads docs",
        "llm_model":"claude-opus-4","llm_provider":"anthropic","system_prompt":null,"collections":["docs"],
        "max_snippets":8,"min_score":0.725,"search_fields":["title","body"],"deployment_ids":[],"webhooks":[],
        "tags":[],"parent_context_mode":null})"));
    EXPECT_EQ(perms["insert_record"], "confirm");
    EXPECT_EQ(perms["file_write"], "allow");
    EXPECT_EQ(perms["file_delete"], "allow");
    EXPECT_EQ(perms["chat_memory_set"], "confirm");
    EXPECT_EQ(perms["shell_exec"], "deny");
    EXPECT_EQ(perms["batch_delete"], "confirm");  // the built-in table's other entries stay
    EXPECT_EQ(perms["default"], "allow");
    EXPECT_FALSE(find(f, "POST", "/agents/new-1/activate"));
}

TEST(AgentWizard, EditChangesOneFieldAndKeepsTheRest) {
    test::SessionFixture f;
    auto profile = stored("a1", "helper", {"prod"});
    profile.description = "old text";
    profile.system_prompt = "be brief";
    profile.collections = {"docs"};
    profile.max_snippets = 5;
    profile.min_score = 0.725;
    profile.search_fields = {"title"};
    profile.deployment_ids = {"dep-1"};
    profile.parent_context_mode = "inherit";
    profile.permissions = config::Permissions::make_default();
    profile.permissions->tools["web_search"] = config::PermissionLevel::Deny;
    f.server.on("GET", "/providers", Answer::json(200, R"({"providers":[]})"));
    f.server.on("PUT", "/agents/a1", echo_agent);
    auto pty = test::Pty::spawn([&f, profile] {
        auto agent = f.make_agent();
        cmd_agent_edit(*agent, profile);
        return 0;
    }, 120, 40);
    answer(*pty, {{"Edit agent 'helper' (Enter to keep current value).", ""},
                  {"Provider", "\r"},
                  {"Model", "\r"},
                  {"Description (Enter to keep, type CLEAR to remove)", "\x15new text\r"},
                  {"System prompt (Enter to keep, type CLEAR to remove)", "\r"},
                  {"RAG collections (comma-separated, Enter to keep, CLEAR to remove all)", "\r"},
                  {"Max RAG snippets (Enter to keep, CLEAR to reset)", "\x15" "clear\r"},
                  {"Min relevance score 0.0-1.0 (Enter to keep, CLEAR to reset)", "\r"},
                  {"Search fields (comma-separated, Enter to keep, CLEAR to reset)", "\r"},
                  {"Write tools", "\r"},
                  {"File mutations", "\r"},
                  {"Memory mutations", "\r"},
                  {"Shell exec", "\r"},
                  {"Default for all other tools", "\r"}});
    ASSERT_TRUE(pty->wait_for("Agent 'helper' updated."));
    EXPECT_EQ(pty->wait_exit(), 0);

    auto put = find(f, "PUT", "/agents/a1");
    ASSERT_TRUE(put);
    auto want = Json::parse(rec::write(profile).dump());
    want["description"] = "new text";
    EXPECT_EQ(without_times(Json::parse(put->body)), without_times(want));
    EXPECT_EQ(Json::parse(put->body)["created_at"], "2024-01-02T03:04:05Z");
    EXPECT_FALSE(find(f, "POST", "/agents/a1/activate"));  // not the active agent: no switch
}
