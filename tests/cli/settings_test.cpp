#include "cli/settings.hpp"

#include <gtest/gtest.h>

#include "cli/colored.hpp"
#include "cli/display.hpp"
#include "config/local.hpp"
#include "tool_rows.hpp"
#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
using namespace vesk::cli::settings;
using test::Answer;

namespace {

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The text without its colours.
std::string plain(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\x1b') {
            out += s[i];
            continue;
        }
        while (++i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i]))) {
        }
    }
    return out;
}

// A status row as the user reads it: key, two blanks, value.
std::string row(std::string_view key, std::string_view value) {
    return fmt::format("{:>16}  {}\n", key, value);
}

}  // namespace

TEST(Status, Rows) {
    StatusFacts f;
    auto rows = [&] { return plain(status_rows_text(f)); };
    auto s = rows();
    EXPECT_TRUE(has(s, row("Tovra", "disconnected")));
    EXPECT_TRUE(has(s, row("Chat", "(none)")));
    EXPECT_TRUE(has(s, row("Tools", "0 loaded")));
    EXPECT_TRUE(has(s, row("Daemon", "OFF")));
    EXPECT_TRUE(has(s, row("WebSocket", "not configured")));
    EXPECT_FALSE(has(s, "Tokens"));
    EXPECT_FALSE(has(s, "LLM Time"));
    f.llm_turns = 1;  // an answer came, not timed
    EXPECT_TRUE(has(rows(), row("LLM Time", "time not reported (1 response)")));

    f.tovra_reachable = true;
    f.chat_id = "c-9";  // shorter than 12: whole
    f.usage.total_tokens = 0;
    f.collections = {"docs"};  // no snippet limit, score or fields: no RAG row
    s = rows();
    EXPECT_TRUE(has(s, row("Tovra", "connected")));
    EXPECT_TRUE(has(s, row("Chat", "(untitled) (c-9)")));
    EXPECT_FALSE(has(s, "Tokens"));  // a total of 0 hides the row
    EXPECT_FALSE(has(s, "RAG"));

    f.chat_id = "0123456789abcdef";
    f.chat_title = "Release\x1b[2J notes";  // the server's title, controls stripped
    f.usage.total_tokens = 1234;
    f.llm_responses = 2;
    f.llm_total_ms = 1500;
    f.llm_average_ms = 999;
    f.min_score = 0.7;
    f.search_fields = {"title", "body"};
    s = rows();
    EXPECT_TRUE(has(s, row("Chat", "Release[2J notes (0123456789ab)")));
    EXPECT_TRUE(has(s, row("Tokens", "1234 total")));
    EXPECT_TRUE(has(s, row("LLM Time", "1.5s total / 999ms avg / 2 responses")));
    f.llm_turns = 3;  // one answer the server did not time: counted, and its time not guessed
    EXPECT_TRUE(has(rows(), row("LLM Time", "1.5s total / 999ms avg / 2 responses (1 not timed)")));
    EXPECT_TRUE(has(s, row("RAG", "min score 0.7 / fields: title,body")));

    f.usage.prompt_tokens = 1000;
    f.usage.completion_tokens = 234;
    f.max_snippets = 5;
    s = rows();
    EXPECT_TRUE(has(s, row("Tokens", "1000 in / 234 out / 1234 total")));
    EXPECT_TRUE(has(s, row("RAG", "max 5 snippets / min score 0.7 / fields: title,body")));
}

// The panel and the rows under it tell one story: right after a model
// change (no chat current) a server that answers is connected in both; one
// that does not is disconnected in both.
TEST(Status, PanelAndRowsReadOneState) {
    for (int status : {200, 503}) {
        SCOPED_TRACE(status);
        test::SessionFixture s;
        s.server.on("GET", "/config/tovra", Answer::json(status, "{}"));
        auto agent = s.make_agent("http://db.example");
        agent->clear_chat();
        auto shown = plain(test::stdout_of([&] { cmd_status(*agent); }));
        const bool up = status == 200;
        EXPECT_EQ(has(shown, "server     http://db.example"), up) << shown;
        EXPECT_EQ(has(shown, "server     not connected"), !up) << shown;
        EXPECT_TRUE(has(shown, row("Tovra", up ? "connected" : "disconnected"))) << shown;
        EXPECT_TRUE(has(shown, "chat       -")) << shown;
        EXPECT_TRUE(has(shown, row("Chat", "(none)"))) << shown;
    }
}

TEST(ConfigView, RowsAndSecretsInUrls) {
    auto c = config::Config::make_new("https://admin:hunter2@db.example/x?y=1", "db-secret-key");
    c.profile = "work";
    c.llm_model = "gpt-4o";
    auto s = plain(config_view_text(c, true, false, 80));
    EXPECT_TRUE(has(s, row("Tovra URL", "https://admin:****@db.example/x?y=1")));
    EXPECT_FALSE(has(s, "WS URL"));
    EXPECT_FALSE(has(s, "hunter2"));
    EXPECT_FALSE(has(s, "db-secret-key"));
    EXPECT_TRUE(has(s, row("Profile", "work  credentials profile")));
    EXPECT_TRUE(has(s, row("Agent", "(none - use /agents to create)")));
    EXPECT_TRUE(has(s, row("Debug", "ON")));
    EXPECT_TRUE(has(s, row("Collections", "(none)")));
    c.ensure_ws_url();
    s = plain(config_view_text(c, true, false, 80));
    EXPECT_TRUE(has(s, row("WS URL", "wss://admin:****@db.example/x?y=1/ws")));
    // The panel /status prints first shows the same address, as masked.
    auto panel = cli::display::render_status_panel({c, "c-1", std::nullopt, true, "HTTP", 80});
    EXPECT_TRUE(has(panel, "admin:****@db.example")) << panel;
    EXPECT_FALSE(has(panel, "hunter2"));

    EXPECT_EQ(shown_url("http://user@host/p"), "http://user@host/p");  // no password, nothing to hide
    EXPECT_EQ(shown_url("http://host/p@q:r"), "http://host/p@q:r");    // an "@" in the path is no login
}

// The files /config points at are where the client home really is.
TEST(ConfigView, NamesTheClientHomeInUse) {
    struct Case {
        std::optional<std::string> client_home, user_home;
        std::string want;
    };
    const Case cases[] = {
        {"/srv/demo/home", "/home/u", "/srv/demo/home/config.toml \u00b7 /srv/demo/home/.permissions/"},
        {"/home/u/demo/", "/home/u", "~/demo/config.toml \u00b7 ~/demo/.permissions/"},
        {std::nullopt, "/home/u", "~/.tovra_client/config.toml \u00b7 ~/.tovra_client/.permissions/"},
        {"/home/used", "/home/u", "/home/used/config.toml \u00b7 /home/used/.permissions/"},  // not under /home/u
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        test::ScopedEnv client("TOVRA_CLIENT_HOME", c.client_home);
        test::ScopedEnv user("HOME", c.user_home);
        EXPECT_EQ(home_files_text(), c.want);
        EXPECT_NE(plain(config_view_text(config::Config::make_new("", ""), false, false, 80)).find(c.want),
                  std::string::npos);
    }
}

TEST(ToolDetail, ParametersInKeyOrderWithRequiredMarks) {
    ToolItem t{"tovra:query", "Search", Json::parse(R"({"properties":{
        "query":{"type":"string","description":"What"},"collection":{"description":"Where"},"limit":7},
        "required":["query","missing"]})"),
               "server"};
    auto s = plain(tool_detail_text(t, 40));
    EXPECT_TRUE(has(s, "SERVER tovra:query")) << s;
    EXPECT_TRUE(has(s, "  tovra:query  [server]\n  Search\n\n  Parameters:\n"
                       "    collection  any  Where\n    limit  any  \n    query*  string  What\n\n"))
        << s;
    t.parameters = Json{{"type", "object"}};
    EXPECT_FALSE(has(plain(tool_detail_text(t, 40)), "Parameters:"));
}

TEST(Tools, FunctionsAreFetchedAndListedOnce) {
    test::SessionFixture f;
    f.server.on("GET", "/tools/server", Answer::json(500, R"({"error":"down"})"));
    f.server.on("GET", "/functions", Answer::json(200, R"({"functions":[{"label":"report","description":"d"},{"x":1}]})"));
    f.server.on("GET", "/tools", Answer::json(200, R"({"tools":[{"name":"file_read","description":"Read"}]})"));
    auto cat = gather_tools(*f.agent);
    ASSERT_TRUE(cat.server_error);
    EXPECT_TRUE(has(*cat.server_error, "down"));
    std::vector<std::string> names, sources;
    for (const auto& t : cat.items) names.push_back(t.name), sources.push_back(t.source);
    EXPECT_EQ(names, (std::vector<std::string>{"report", "?", "file_read"}));
    EXPECT_EQ(sources, (std::vector<std::string>{"function", "function", "client"}));
    auto sent = f.request_lines();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "GET /functions"), 1);
}

namespace {

// A session on the loopback server whose model list and PATCH are scripted.
struct Pickers : test::SessionFixture {
    Pickers() {
        server.on("GET", "/models", Answer::json(200, R"({"provider":"openai","models":["gpt-4o-mini","gpt-4o","gpt-5"]})"));
        server.on("PATCH", "/config", Answer::json(200, "{}"));
    }
    // Runs `fn` on a terminal with a session at openai/gpt-4o under `profile`.
    std::unique_ptr<test::Pty> run(std::string profile, std::function<void(CliAgent&)> fn) {
        return test::Pty::spawn([this, profile, fn] {
            auto agent = make_agent();
            auto cfg = agent->config();
            cfg.profile = profile;
            cfg.llm_provider = "openai";
            cfg.llm_model = "gpt-4o";
            agent->set_config(cfg);
            fn(*agent);
            std::printf("<<%s|%s>>\n", agent->config().llm_provider.c_str(), agent->config().llm_model.c_str());
            std::fflush(stdout);
            return 0;
        }, 100, 30);
    }
    std::string patch_body() const {
        for (const auto& r : server.requests())
            if (r.method == "PATCH") return r.body;
        return "";
    }
};

}  // namespace

TEST(ModelPicker, StartsOnTheCurrentModelAndSavesUnderTheActiveProfile) {
    Pickers p;
    test::write_text(p.home.path() / "config.toml", "[default]\nllm_model = 'old-default'\n[work]\nllm_model = 'old-work'\n");
    {
        SCOPED_TRACE("Enter on the preselected current model");
        auto pty = p.run("work", cli::settings::cmd_models_interactive);
        ASSERT_TRUE(pty->wait_for("Current model: "));
        ASSERT_TRUE(pty->wait_for("gpt-4o  <- active"));
        pty->type("\r");
        EXPECT_TRUE(pty->wait_for("Already using gpt-4o."));
        EXPECT_EQ(pty->wait_exit(), 0);
        EXPECT_EQ(p.patch_body(), "");
    }
    {
        SCOPED_TRACE("one down from the current one");
        auto pty = p.run("work", cli::settings::cmd_models_interactive);
        ASSERT_TRUE(pty->wait_for("gpt-4o  <- active"));
        pty->type("\x1b[B\r");
        EXPECT_TRUE(pty->wait_for("Model set to \x1b[33mgpt-5\x1b[0m (new session will be created)"));
        EXPECT_TRUE(pty->wait_for("<<openai|gpt-5>>"));
        EXPECT_EQ(pty->wait_exit(), 0);
        EXPECT_EQ(p.patch_body(), R"({"key":"model","value":"gpt-5"})");
        // The next start with --profile work reads its own table over the default one.
        EXPECT_EQ(config::Config::load_local_config("work")->llm_model, "gpt-5");
        EXPECT_EQ(config::Config::load_local_config("default")->llm_model, "old-default");
    }
    {
        SCOPED_TRACE("Esc");
        auto pty = p.run("work", cli::settings::cmd_models_interactive);
        ASSERT_TRUE(pty->wait_for("Select model (openai)"));
        pty->type("\x1b");
        EXPECT_TRUE(pty->wait_for("\x1b[2mCancelled.\x1b[0m"));
        EXPECT_TRUE(pty->wait_for("<<openai|gpt-4o>>"));
    }
}

TEST(ModelPicker, EmptyListErrorsAndTheDirectForm) {
    Pickers p;
    p.server.on("GET", "/models", Answer::json(200, R"({"provider":"openai","models":["whisper-1"]})"));
    auto pty = p.run("default", cli::settings::cmd_models_interactive);
    EXPECT_TRUE(pty->wait_for("No models found for provider 'openai'."));
    EXPECT_EQ(pty->wait_exit(), 0);

    p.server.on("GET", "/models", Answer::json(503, R"({"error":"busy"})"));
    pty = p.run("default", cli::settings::cmd_models_interactive);
    EXPECT_TRUE(pty->wait_for("\x1b[31mError: agent error: 503 Service Unavailable: busy"));
    EXPECT_EQ(pty->wait_exit(), 0);

    // The direct form: sent as given, saved, "new chat" worded; a refusal saves nothing.
    pty = p.run("default", [](CliAgent& a) { cmd_set_model(a, "my-local-model"); });
    EXPECT_TRUE(pty->wait_for("Model set to \x1b[33mmy-local-model\x1b[0m (new chat will be created)"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(config::Config::load_local_config("default")->llm_model, "my-local-model");
    p.server.on("PATCH", "/config", Answer::json(400, R"({"error":"unknown provider"})"));
    pty = p.run("default", [](CliAgent& a) { cmd_set_provider(a, "acme"); });
    EXPECT_TRUE(pty->wait_for("Error: agent error: 400 Bad Request: unknown provider"));
    EXPECT_TRUE(pty->wait_for("<<openai|gpt-4o>>"));
    EXPECT_EQ(config::Config::load_local_config("default")->llm_provider, std::nullopt);
}

TEST(ProviderPicker, StatusesAndTheActiveMarker) {
    Pickers p;
    p.server.on("GET", "/config/tovra",
                Answer::json(200, R"({"openai_api_url":"http://127.0.0.1:1234/v1","anthropic_api_key":"set"})"));
    p.server.on("GET", "/providers", Answer::json(200, R"({"providers":[{"name":"anthropic",
        "status":{"status":"auth_failed","verified":false,"http_status":401}}]})"));
    auto pty = p.run("default", cli::settings::cmd_providers_interactive);
    ASSERT_TRUE(pty->wait_for("Current provider: "));
    ASSERT_TRUE(pty->wait_for("openai - OpenAI / Local (LM Studio, Ollama, etc.)  [configured]  url: http://127.0.0.1:1234/v1"));
    ASSERT_TRUE(pty->wait_for("anthropic - Anthropic (Claude)  [key rejected (401)]"));
    ASSERT_TRUE(pty->wait_for("gemini - Gemini  [no key]"));
    pty->type("\x1b[B\r");
    EXPECT_TRUE(pty->wait_for("Provider set to \x1b[33manthropic\x1b[0m (new chat will be created)"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(p.patch_body(), R"({"key":"provider","value":"anthropic"})");
    EXPECT_EQ(config::Config::load_local_config("default")->llm_provider, "anthropic");

    SCOPED_TRACE("public configuration unreachable");
    p.server.on("GET", "/config/tovra", Answer::json(500, "{}"));
    pty = p.run("default", cli::settings::cmd_providers_interactive);
    ASSERT_TRUE(pty->wait_for("openai - OpenAI / Local (LM Studio, Ollama, etc.)  [unknown]" + render::active_marker()));
    ASSERT_TRUE(pty->wait_for("gemini - Gemini  [unknown]"));
    pty->type("\r");
    EXPECT_TRUE(pty->wait_for("Already using openai."));
}

TEST(ConfigEditor, OneEditThenBack) {
    Pickers p;
    p.serve_config();
    auto edit = [&](std::string_view keys) {
        auto pty = p.run("default", [](CliAgent& a) { cmd_config(a); });
        EXPECT_TRUE(pty->wait_for("Configuration"));
        EXPECT_TRUE(pty->wait_for("Action"));
        pty->type("\r");  // Edit a setting
        EXPECT_TRUE(pty->wait_for("Setting"));
        pty->type(keys);
        return pty;
    };
    {
        SCOPED_TRACE("Enter on the pre-filled number");
        auto pty = edit("\x1b[B\x1b[B\x1b[B\r");  // Max rounds
        ASSERT_TRUE(pty->wait_for("Max tool rounds (1-100)"));
        pty->type("\r");
        EXPECT_TRUE(pty->wait_for("No change."));
        EXPECT_EQ(pty->wait_exit(), 0);
        EXPECT_EQ(p.patch_body(), "");
    }
    {
        SCOPED_TRACE("out of range, then above the named maximum");
        auto pty = edit("\x1b[B\x1b[B\x1b[B\x1b[B\r");  // Max context
        ASSERT_TRUE(pty->wait_for("Max context messages (10-100000)"));
        pty->type(std::string(8, '\x7f') + "5\r");
        ASSERT_TRUE(pty->wait_for("Must be at least 10"));
        pty->type("\x7f" "100001\r");
        EXPECT_TRUE(pty->wait_for("Set max-context = 100001"));
        EXPECT_EQ(pty->wait_exit(), 0);
        EXPECT_EQ(p.patch_body(), R"({"key":"max-context","value":"100001"})");
    }
    {
        SCOPED_TRACE("Back");
        auto pty = p.run("default", [](CliAgent& a) { cmd_config(a); });
        ASSERT_TRUE(pty->wait_for("Action"));
        pty->type("\x1b[B\r");  // Back
        EXPECT_TRUE(pty->wait_for("<<"));
        EXPECT_FALSE(has(pty->output(), "Setting"));
    }
}

// "/set" and the /config editor keep a switch where the next start reads it;
// the model stays the pickers' to save, and a refusal keeps nothing.
TEST(SetCommand, ASettingTheServerTookIsKeptForTheNextStart) {
    test::SessionFixture f;
    f.serve_config();
    f.server.on("PATCH", "/config", [](const test::RecordedRequest& r) {
        bool refused = Json::parse(r.body)["key"] == "daemon-tick";
        return refused ? Answer::json(400, R"({"error":"no"})") : Answer::json(200, "{}");
    });
    auto agent = f.make_agent();
    EXPECT_TRUE(has(test::stdout_of([&] { print_set_result(*agent, "daemon", "on"); }), "Set daemon = on"));
    EXPECT_TRUE(has(test::stdout_of([&] { print_set_result(*agent, "model", "gpt-5"); }), "Set model = gpt-5"));
    EXPECT_TRUE(has(test::stdout_of([&] { print_set_result(*agent, "daemon-tick", "99"); }), "Error: "));
    EXPECT_TRUE(agent->config().daemon_enabled);
    auto saved = config::Config::load_local_config("default");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->daemon_enabled, true);
    EXPECT_EQ(saved->llm_model, std::nullopt);
    EXPECT_EQ(saved->daemon_tick_secs, std::nullopt);
}

// The names config.toml and .env.example use for a setting are taken as its
// /set key; a key the client does not know, once the server refuses it, is
// answered with the keys there are (a known key's refusal is enough alone).
TEST(SetCommand, FileNamesAreTakenAndAnUnknownKeyListsTheKeys) {
    test::SessionFixture f;
    f.serve_config();
    f.server.on("PATCH", "/config", [](const test::RecordedRequest& r) {
        auto body = Json::parse(r.body);
        std::string key = body["key"];
        if (key == "max-rounds" && body["value"] == "many") return Answer::json(400, R"({"error":"invalid number"})");
        for (auto known : {"max-rounds", "max-context", "daemon-tick", "system-prompt"})
            if (key == known) return Answer::json(200, "{}");
        return Answer::json(400, Json{{"error", "unknown setting: " + key}}.dump());
    });
    auto agent = f.make_agent();
    struct Case { std::string_view key, value, sent, said; bool lists_keys; };
    const Case cases[] = {
        {"max_tool_rounds", "12", "max-rounds", "Set max-rounds = 12", false},
        {"max_context_messages", "30", "max-context", "Set max-context = 30", false},
        {"daemon_tick_secs", "15", "daemon-tick", "Set daemon-tick = 15", false},
        {"max-rounds", "many", "max-rounds", "Error: ", false},
        {"max_rounds", "12", "max_rounds", "Error: ", true},  // neither name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto said = plain(test::stdout_of([&] { print_set_result(*agent, c.key, c.value); }));
        EXPECT_TRUE(has(said, c.said)) << said;
        EXPECT_EQ(has(said, "Usage: /set <key> <value>\n  perm <tool|default>"), c.lists_keys) << said;
        auto requests = f.server.requests();
        auto patch = std::ranges::find(requests.rbegin(), requests.rend(), "PATCH", &test::RecordedRequest::method);
        ASSERT_NE(patch, requests.rend());
        EXPECT_EQ(Json::parse(patch->body)["key"], c.sent);
    }
}
