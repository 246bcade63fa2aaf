// Session operations outside the chat stream, against the loopback server:
// re-login, the tool catalogues, configuration sync, providers and models,
// agent profiles. Each case checks the requests sent and the state left.
#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "cli_agent.hpp"
#include "log.hpp"
#include "support/fake_opener.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using vesk::AgentProfile;
using vesk::CliAgent;
using vesk::Json;
using vesk::VeskError;
using vesk::test::Answer;
using vesk::test::LoopbackServer;

namespace {

// Gives a different text on each call. Some tests hold several sessions in one process, and a
// repeated mark would let one session find the log entries of an earlier one.
std::string next_mark() {
    static std::atomic<int> n{0};
    return fmt::format("session operations test mark {}", ++n);
}

// One agent with its own home directory, environment and server. The order of the members matters:
// home must exist before home_env reads its path, and the server must exist before the constructor
// body asks for its URL. Members are destroyed in reverse, so the agent goes before the server it
// talks to.
struct Session {
    vesk::test::TempDir home;
    vesk::test::ScopedEnv home_env{"TOVRA_CLIENT_HOME", home.path().string()};
    vesk::test::ScopedEnv log_env{"LOG_FILE", "off"};
    LoopbackServer server;
    std::unique_ptr<CliAgent> agent;

    std::string log_mark = next_mark();

    // An empty base points the agent at the session's own server. Tests that need a refused
    // connection or a server shared with the identity provider pass another URL; the session's own
    // server then receives nothing from the agent.
    explicit Session(std::string base = {}) {
        // Written before the agent is built, so that whatever its construction logs also counts as
        // part of this session.
        vesk::vesk_log(vesk::log::INFO, "test", log_mark);
        vesk::api::VeskClient client(base.empty() ? server.base_url() : base);
        // The starting token. Tests of a failed sign-in look for "Bearer tok" to show that it was
        // kept.
        client.set_token("tok");
        agent = std::make_unique<CliAgent>(client, vesk::config::Config::make_new("", ""));
    }

    // Whether the log ring holds, since this session began, an entry with
    // this level, tag and message start. The ring is shared by the process.
    bool logged(std::string_view level, std::string_view tag, std::string_view prefix) const {
        // Works on a local list of entries, from the mark onwards. If newer entries have pushed
        // the mark out, the search below covers an empty range and returns false; the EXPECT_NE
        // makes the test fail even where false was the hoped-for answer.
        auto entries = vesk::log::recent_entries();
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.message == log_mark; });
        EXPECT_NE(it, entries.end()) << "the log mark fell out of the ring";
        return std::any_of(it, entries.end(), [&](const auto& e) {
            return e.level == level && e.tag == tag && e.message.starts_with(prefix);
        });
    }

    // "METHOD path" of every request so far.
    std::vector<std::string> sent() const {
        // Paths appear as they were sent, percent-encoding and query included, for example
        // "/agents/ag%201/activate". Expected values must be written in that form.
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
};

// A complete answer to GET /config. Its chat_id is there to show that a refresh does not adopt it,
// and the other values differ from what the tests set beforehand, so a copied value can be told
// from a kept one.
const char* CONFIG_ANSWER = R"({"tovra_url":"https://db.example/","llm_provider":"anthropic",
    "llm_model":"claude-3-5-haiku","collections":["docs"],"max_tool_rounds":7,"max_context_messages":9,
    "chat_id":"server-chat","profile":"work","deployment_id":"dep-1","deployment_subdomain":"sub",
    "active_transport":"WebSocket"})";

// Reads the token a client would send by building a request without sending it. The result is
// empty when the request has no Authorization header.
std::string bearer(const vesk::api::VeskClient& client) {
    auto builder = client.auth_get("/x");
    for (const auto& [name, value] : builder.request().headers)
        if (name == "Authorization") return value;
    return "";
}

// Turns a thrown VeskError into its display text, so that a failure can be compared in one line.
// The text for no error makes a missing throw show up as a plain mismatch; exceptions of other
// types pass through and fail the test.
std::string what(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const VeskError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// --- Re-login -------------------------------------------------------------------

namespace {

// The loopback server as identity provider: a device code, then the token.
void act_as_provider(LoopbackServer& server) {
    // The zero interval, together with the short minimum in FAST, keeps the wait between polls
    // small.
    server.on("POST", "/oauth/device/code",
              Answer::json(200, R"({"device_code":"dc-1","user_code":"WDJB-MJHT",
                  "verification_uri":"https://id.example/activate",
                  "verification_uri_complete":"https://id.example/activate?c=1","expires_in":600,"interval":0})"));
    // The token is granted at the first poll, so the tests do not go through a round of pending
    // answers.
    server.on("POST", "/oauth/token", Answer::json(200, R"({"access_token":"id-token","token_type":"Bearer"})"));
}

// Passed to each handle_unauthorized call here. Device sign-in normally waits whole seconds
// between polls, which would slow every one of these tests.
const vesk::device_flow::PollOptions FAST{.min_interval = 10ms};

}  // namespace

TEST(HandleUnauthorized, OtherErrorsAreFalseAndSilent) {
    Session s;
    for (const auto& e : {VeskError::not_found(), VeskError::agent("boom"), VeskError::service_unavailable()}) {
        SCOPED_TRACE(e.debug_string());
        // Google Test allows one stderr capture at a time, so each pass of the loop must collect
        // its output before the next one starts capturing.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(s.agent->handle_unauthorized(e, {}, FAST));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // Silence alone would not prove that nothing was tried; an empty request list shows that no
    // sign-in was begun.
    EXPECT_TRUE(s.server.requests().empty());
}

TEST(HandleUnauthorized, NewTokenReachesEveryLaterRequest) {
    Session s;
    act_as_provider(s.server);
    s.server.on("POST", "/auth/login", Answer::json(200, R"({"token":"session-2","email":"ann@example.com"})"));
    s.server.on("GET", "/agents", Answer::json(200, R"({"agents":[]})"));
    // Sends the device sign-in to the loopback server, which here plays both the identity provider
    // and the Vesk server.
    vesk::test::ScopedEnv domain("AUTH0_DOMAIN", s.server.base_url());
    vesk::test::FakeOpener opener;
    // Taken before the sign-in and not touched afterwards. It can show session-2 at the end only
    // if copies of a client share their token, which code holding an older copy depends on.
    vesk::api::VeskClient copy = s.agent->client();

    testing::internal::CaptureStderr();
    // The whole path runs in this call: device code, identity token, then POST /auth/login, whose
    // answer carries the session token and the address shown in the last line.
    EXPECT_TRUE(s.agent->handle_unauthorized(VeskError::unauthorized(), {}, FAST));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("\nSession expired. Re-authenticating...\n\nRequesting authorization...\n")) << err;
    EXPECT_TRUE(err.ends_with("Logging in...\nLogged in as ann@example.com\n")) << err;

    s.agent->list_agents();
    EXPECT_EQ(s.server.requests().back().header("authorization"), "Bearer session-2");
    EXPECT_EQ(bearer(copy), "Bearer session-2");
}

TEST(HandleUnauthorized, FailedSignInIsFalseAndKeepsTheToken) {
    struct Case {
        const char* why;
        std::optional<Answer> login;  // none: the Vesk server refuses connections
        std::string last_line;
    };
    const Case cases[] = {
        {"exchange refused", std::nullopt, "Logging in...\n"},
        {"blocked account", Answer::json(403, R"({"user_role":"blocked","error":"abuse"})"), "Account Blocked: abuse\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A server apart from the session's, so that the identity provider can work while the Vesk
        // server is out of reach.
        LoopbackServer provider;
        act_as_provider(provider);
        // No one listens on this port, so the exchange after a successful device sign-in is
        // refused. When the case has a login answer, base is replaced and the provider plays both
        // parts.
        std::string base = fmt::format("http://127.0.0.1:{}", LoopbackServer::unused_port());
        if (c.login) {
            provider.on("POST", "/auth/login", *c.login);
            base = provider.base_url();
        }
        Session s(base);
        vesk::test::ScopedEnv domain("AUTH0_DOMAIN", provider.base_url());
        vesk::test::FakeOpener opener;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(s.agent->handle_unauthorized(VeskError::unauthorized(), {}, FAST));
        // For the refused exchange the output must stop at "Logging in...", with no line claiming
        // success. For the blocked account the reason from the answer comes last.
        EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with(c.last_line));
        EXPECT_EQ(bearer(s.agent->client()), "Bearer tok");
    }
}

// --- Catalogues and reconnect -----------------------------------------------------

TEST(ListTools, EntriesBecomeDescriptionsAndFailuresAnEmptyList) {
    struct Case {
        const char* why;
        Answer answer;
        size_t count;
        bool warned;
    };
    // An entry that is not an object still takes its place: [search, 7, x] gives three
    // descriptions, the middle one with an empty name. A missing tools member counts as a failure
    // and is logged, just like a server error.
    const Case cases[] = {
        {"name only, and a non-object entry",
         Answer::json(200, R"({"tools":[{"name":"search"},7,{"name":"x","description":"d","parameters":[1]}]})"), 3,
         false},
        {"no tools member", Answer::json(200, R"({"other":[]})"), 0, true},
        {"server error", Answer::json(500, R"({"error":"boom"})"), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Session s;
        s.server.on("GET", "/tools", c.answer);
        auto tools = s.agent->list_tools();
        ASSERT_EQ(tools.size(), c.count);
        EXPECT_EQ(s.logged("WARN", "config", "failed to fetch tools: "), c.warned);
        if (c.count == 3) {
            EXPECT_EQ(tools[0].name, "search");
            EXPECT_EQ(tools[0].description, "");
            // Parameters are handed on as they came: null when absent, and the array [1] unchanged
            // even though it is no object.
            EXPECT_TRUE(tools[0].parameters.is_null());
            EXPECT_EQ(tools[1].name, "");
            EXPECT_EQ(tools[2].parameters, Json::array({1}));
        }
    }
}

TEST(ServerTools, ListAndCall) {
    Session s;
    s.server.on("GET", "/tools/server", Answer::json(200, R"([{"name":"a"},{"name":"b"}])"));
    s.server.on("POST", "/tovra/tools/execute", Answer::json(200, R"({"result":{"rows":1},"ok":true})"));
    // These entries stay raw JSON and the answer must be an array at the top level, unlike GET
    // /tools, which wraps its list in an object.
    EXPECT_EQ(s.agent->list_server_tools(), (std::vector<Json>{{{"name", "a"}}, {{"name", "b"}}}));
    EXPECT_EQ(s.agent->call_server_tool("db:query", Json{{"q", 1}}), Json::parse(R"({"result":{"rows":1},"ok":true})"));
    // Compared as text, so the order of the keys matters: params comes before tool.
    EXPECT_EQ(s.server.requests().back().body, R"({"params":{"q":1},"tool":"db:query"})");

    // Registering the same method and path again replaces the earlier answer. Many tests below use
    // this to change the server's behaviour halfway through.
    s.server.on("GET", "/tools/server", Answer::json(200, R"({"tools":[]})"));
    EXPECT_TRUE(s.agent->list_server_tools().empty());  // an object is no list
    s.server.on("GET", "/tools/server", Answer::json(500, R"({"error":"down"})"));
    // A failure is thrown here, whereas list_tools logs it and returns an empty list.
    EXPECT_EQ(what([&] { s.agent->list_server_tools(); }), "agent error: 500 Internal Server Error: down");
}

TEST(Reconnect, SetsTheDatabaseThenResynchronises) {
    Session s;
    s.server.on("POST", "/config/sync", Answer::json(200, "{}"));
    s.server.on("GET", "/config", Answer::json(200, CONFIG_ANSWER));
    s.agent->reconnect("https://new.example", "key-1");
    // The order matters: the refresh has to read what the sync has just told the server.
    EXPECT_EQ(s.sent(), (std::vector<std::string>{"POST /config/sync", "GET /config"}));
    auto c = s.agent->config();
    // The configuration answer has no key member, so the key given to reconnect survives the
    // refresh that replaces the URL.
    EXPECT_EQ(c.api_key, "key-1");
    EXPECT_EQ(c.tovra_url, "https://db.example/");  // the server's view wins

    // A failed resynchronisation keeps the new connection.
    s.server.on("POST", "/config/sync", Answer::json(503, R"({"error":"busy"})"));
    EXPECT_EQ(what([&] { s.agent->reconnect("https://other.example", "key-2"); }),
              "agent error: sync config: 503 Service Unavailable: {\"error\":\"busy\"}");
    c = s.agent->config();
    // The URL and key are stored before the sync is sent, so its refusal leaves them in place.
    EXPECT_EQ(c.tovra_url, "https://other.example");
    EXPECT_EQ(c.api_key, "key-2");
    // Two requests from the first reconnect and the refused sync from the second.
    EXPECT_EQ(s.sent().size(), 3u);  // no refresh after the refusal
}

// --- Configuration ----------------------------------------------------------------

TEST(RefreshConfig, CopiesTheServerViewAtOnce) {
    Session s;
    auto before = s.agent->config();
    before.profile = "mine";
    before.deployment_id = "old-dep";
    before.deployment_subdomain = "old-sub";
    // The configuration answer does not mention this setting, so it shows whether a refresh starts
    // from the current configuration or from a blank one.
    before.max_snippets = 3;
    s.agent->set_config(before);
    s.agent->set_chat("current");

    s.server.on("GET", "/config", Answer::json(200, CONFIG_ANSWER));
    s.agent->refresh_config();
    auto c = s.agent->config();
    EXPECT_EQ(c.tovra_url, "https://db.example/");
    // Derived from the database URL while still unset: https becomes wss, and the path becomes /ws
    // without a doubled slash.
    EXPECT_EQ(c.ws_url, "wss://db.example/ws");
    EXPECT_EQ(c.llm_provider, "anthropic");
    EXPECT_EQ(c.llm_model, "claude-3-5-haiku");
    EXPECT_EQ(c.collections, std::vector<std::string>{"docs"});
    EXPECT_EQ(c.max_tool_rounds, 7u);
    EXPECT_EQ(c.max_context_messages, 9u);
    EXPECT_EQ(c.profile, "work");
    EXPECT_EQ(c.deployment_id, "dep-1");
    EXPECT_EQ(c.deployment_subdomain, "sub");
    EXPECT_EQ(c.max_snippets, 3u);  // session-only settings stay
    EXPECT_EQ(s.agent->active_transport(), "WebSocket");
    EXPECT_EQ(s.agent->chat_id(), "current");  // the server's chat id is not taken

    // Without profile, deployment or transport: profile, label and the live
    // connection kept; ws_url is never derived again.
    s.server.on("GET", "/config", Answer::json(200, R"({"tovra_url":"http://other/","llm_provider":"p",
        "llm_model":"m","collections":[],"max_tool_rounds":1,"max_context_messages":2,"profile":null})"));
    s.agent->refresh_config();
    c = s.agent->config();
    EXPECT_EQ(c.tovra_url, "http://other/");
    EXPECT_EQ(c.ws_url, "wss://db.example/ws");
    EXPECT_EQ(c.profile, "work");
    EXPECT_EQ(c.deployment_id, "dep-1");
    EXPECT_EQ(c.deployment_subdomain, "sub");
    EXPECT_EQ(s.agent->active_transport(), "WebSocket");

    // A missing required member fails the whole refresh.
    s.server.on("GET", "/config", Answer::json(200, R"({"tovra_url":"x","llm_provider":"q","llm_model":"n",
        "collections":[],"max_context_messages":2})"));
    // The answer lacks max_tool_rounds. Its provider "q" is readable but must not be stored, so
    // the whole answer has to be decoded before the first field is copied.
    EXPECT_EQ(what([&] { s.agent->refresh_config(); }), "agent error: JSON parse error: error decoding response body");
    EXPECT_EQ(s.agent->config().llm_provider, "p");
}

TEST(RefreshConfig, NeverDropsALiveConnection) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* why;
        Opt id, subdomain;             // the session's before the re-read
        std::string members;           // the answer's deployment members
        std::string tovra_url;         // the answer's database URL
        Opt want_id, want_subdomain;
        std::string want_url;
    };
    // A missing deployment member and a null one mean the same: the server knows of no deployment,
    // and the session keeps its own. An empty database URL does not replace the one of a connected
    // session, but a filled one does. When the server names d2, the subdomain "shop" is dropped
    // because it belonged to d1. Without a deployment in the session, even the empty URL is taken
    // over.
    const Case cases[] = {
        {"connected, the server knows nothing of it", "d1", "shop", "", "", "d1", "shop", "https://d1.example"},
        {"connected, null members", "d1", "shop", R"(,"deployment_id":null,"deployment_subdomain":null)", "", "d1",
         "shop", "https://d1.example"},
        {"connected, the server's own database URL", "d1", "shop", "", "https://srv.example", "d1", "shop",
         "https://srv.example"},
        {"the same deployment without its subdomain", "d1", "shop", R"(,"deployment_id":"d1")", "", "d1", "shop",
         "https://d1.example"},
        {"the server names another deployment", "d1", "shop", R"(,"deployment_id":"d2")", "", "d2", std::nullopt,
         "https://d1.example"},
        {"not connected: the server's view", std::nullopt, std::nullopt, "", "", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Session s;
        auto cfg = s.agent->config();
        cfg.tovra_url = "https://d1.example";
        cfg.deployment_id = c.id;
        cfg.deployment_subdomain = c.subdomain;
        s.agent->set_config(cfg);
        // The members text is either empty or begins with its own comma, so it can be added
        // straight before the closing brace.
        s.server.on("GET", "/config", Answer::json(200, R"({"tovra_url":")" + c.tovra_url +
                                                            R"(","llm_provider":"p","llm_model":"m","collections":[],)"
                                                            R"("max_tool_rounds":11,"max_context_messages":2)" +
                                                            c.members + "}"));
        s.agent->refresh_config();
        cfg = s.agent->config();
        EXPECT_EQ(cfg.deployment_id, c.want_id);
        EXPECT_EQ(cfg.deployment_subdomain, c.want_subdomain);
        EXPECT_EQ(cfg.tovra_url, c.want_url);
    }

    // The user's way there: a setting changed through the server.
    Session s;
    auto cfg = s.agent->config();
    cfg.tovra_url = "https://d1.example";
    cfg.deployment_id = "d1";
    cfg.deployment_subdomain = "shop";
    s.agent->set_config(cfg);
    s.server.on("PATCH", "/config", Answer::json(200, R"({"updated":"max-rounds = 11"})"));
    s.server.on("GET", "/config", Answer::json(200, R"({"tovra_url":"","llm_provider":"p","llm_model":"m",
        "collections":[],"max_tool_rounds":11,"max_context_messages":2})"));
    // Changing a server-side setting ends in a refresh. With an empty URL and no deployment in
    // that answer, the refresh must bring in the new number and leave the connection alone.
    EXPECT_EQ(s.agent->set_config_value("max-rounds", "11"), "max-rounds = 11");
    cfg = s.agent->config();
    EXPECT_EQ(cfg.max_tool_rounds, 11u);
    EXPECT_EQ(cfg.deployment_id, "d1");
    EXPECT_EQ(cfg.deployment_subdomain, "shop");
    EXPECT_EQ(cfg.tovra_url, "https://d1.example");
}

TEST(SetConfigValue, KeyTable) {
    // One row per key and value. With no patch, the value is either kept in the session or
    // rejected, and in both cases nothing may be sent.
    struct Case {
        const char* key;
        const char* value;
        std::string want;                  // the reply, or the error's display text
        std::optional<std::string> patch;  // the PATCH body sent, if any
        bool clears_chat = false;
    };
    // Counts accept a leading plus but no sign below zero, no fraction and nothing from 2^64 up.
    // For scores, text that is no number and a number outside the range give different errors:
    // 1e999 is read as too large, so it gets the range error, while two signs in a row are no
    // number. NaN fails every comparison, so the range check must not let it through by default.
    const Case cases[] = {
        {"max-snippets", "+7", "max snippets = 7", {}},
        {"max-snippets", "", "agent error: invalid number", {}},
        {"max-snippets", "-1", "agent error: invalid number", {}},
        {"max-snippets", "7.0", "agent error: invalid number", {}},
        {"max-snippets", "18446744073709551616", "agent error: invalid number", {}},  // one past the largest
        {"min-score", "1.0", "min score = 1", {}},
        {"min-score", "0.70", "min score = 0.7", {}},
        {"min-score", "0.0000001", "min score = 0.0000001", {}},  // never exponent notation
        {"min-score", "1.01", "agent error: min-score must be between 0.0 and 1.0", {}},
        {"min-score", "NaN", "agent error: min-score must be between 0.0 and 1.0", {}},
        {"min-score", "1e999", "agent error: min-score must be between 0.0 and 1.0", {}},
        {"min-score", "1e-999", "min score = 0", {}},  // too small to hold is zero, not an error
        {"min-score", "abc", "agent error: invalid number (0.0–1.0)", {}},
        {"min-score", "+-0.5", "agent error: invalid number (0.0–1.0)", {}},
        {"search-fields", " , ,  ", "search fields = (all)", {}},
        {"search-fields", "title , body", "search fields = title, body", {}},
        {"confirm", "true", "perm = true", R"({"key":"perm","value":"true"})"},  // sent, and shown, as perm
        {"max-rounds", "5", "max-rounds = 5", R"({"key":"max-rounds","value":"5"})"},
        {"provider", "openai", "provider = openai", R"({"key":"provider","value":"openai"})", true},
        {"model", "gpt-4o", "model = gpt-4o", R"({"key":"model","value":"gpt-4o"})", true},
        // An API key is never echoed whole; short ones not at all.
        {"openai-api-key", "sk-proj-0123456789abcd", "openai-api-key = ****abcd",
         R"({"key":"openai-api-key","value":"sk-proj-0123456789abcd"})"},
        {"gemini-api-key", "short-key", "gemini-api-key = ****", R"({"key":"gemini-api-key","value":"short-key"})"},
        // The form the key-check hints suggest.
        {"openai-key", "sk-proj-0123456789abcd", "openai-key = ****abcd",
         R"({"key":"openai-key","value":"sk-proj-0123456789abcd"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.key, c.value));
        Session s;
        // The answer has no updated text, so the agent must compose the reply itself, as in
        // "max-rounds = 5".
        s.server.on("PATCH", "/config", Answer::json(200, R"({"ok":true})"));
        s.server.on("GET", "/config", Answer::json(200, CONFIG_ANSWER));
        // A chat must be open, or the rows for provider and model could not show that they close
        // it.
        s.agent->set_chat("chat-1");
        auto before = s.agent->config();

        std::string got;
        // The helper what() would lose the reply of a successful call, and this table needs both
        // outcomes as text.
        try {
            got = s.agent->set_config_value(c.key, c.value);
        } catch (const VeskError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(s.agent->chat_id(), c.clears_chat ? std::nullopt : std::optional<std::string>("chat-1"));
        if (c.patch) {
            EXPECT_EQ(s.sent(), (std::vector<std::string>{"PATCH /config", "GET /config"}));
            EXPECT_EQ(s.server.requests().front().body, *c.patch);
            // Holds for the "gpt-4o" row too: the refresh runs after the change, so the model in
            // the server's answer is the one that counts.
            EXPECT_EQ(s.agent->config().llm_model, "claude-3-5-haiku");  // refreshed
        } else {
            EXPECT_TRUE(s.server.requests().empty());
        }
        if (got.starts_with("agent error")) {
            // A rejected number must be found out before anything is stored.
            auto after = s.agent->config();
            EXPECT_EQ(after.max_snippets, before.max_snippets);
            EXPECT_EQ(after.min_score, before.min_score);
        }
    }
}

TEST(SetConfigValue, SessionOnlyValuesAndServerReplies) {
    Session s;
    s.agent->set_config_value("max-snippets", "+7");
    s.agent->set_config_value("min-score", "0.70");
    s.agent->set_config_value("search-fields", "title , body");
    auto c = s.agent->config();
    // The session-only keys are read back from the configuration, since the replies alone would
    // not prove that the parsed values were stored.
    EXPECT_EQ(c.max_snippets, 7u);
    EXPECT_EQ(c.min_score, 0.7);
    EXPECT_EQ(c.search_fields, (std::vector<std::string>{"title", "body"}));

    // The server's own text, when it gives one, is the reply.
    s.server.on("PATCH", "/config", Answer::json(200, R"({"updated":"Provider set to OpenAI"})"));
    s.server.on("GET", "/config", Answer::json(200, CONFIG_ANSWER));
    EXPECT_EQ(s.agent->set_config_value("openai-api-key", "sk-whatever-long-key"), "Provider set to OpenAI");
    // ... but a key it repeats, in its reply or in its refusal, is masked.
    s.server.on("PATCH", "/config", Answer::json(200, R"({"updated":"openai key sk-whatever-long-key saved"})"));
    EXPECT_EQ(s.agent->set_config_value("openai-key", "sk-whatever-long-key"), "openai key ****-key saved");
    // This key consists of the mask's own character. Each ** must become **** exactly once; a
    // replacement that searched its own output again would find the key there without end.
    s.server.on("PATCH", "/config", Answer::json(400, R"({"error":"bad key ** and **"})"));
    EXPECT_EQ(what([&] { s.agent->set_config_value("openai-key", "**"); }),
              "agent error: 400 Bad Request: bad key **** and ****");

    // A refused PATCH changes nothing, the chat included; a failed refresh
    // after an accepted one is reported although the chat is already gone.
    s.agent->set_chat("chat-1");
    s.server.on("PATCH", "/config", Answer::json(400, R"({"error":"unknown provider"})"));
    EXPECT_EQ(what([&] { s.agent->set_config_value("provider", "x"); }),
              "agent error: 400 Bad Request: unknown provider");
    // The chat is closed only after the server has accepted the new provider.
    EXPECT_EQ(s.agent->chat_id(), "chat-1");
    s.server.on("PATCH", "/config", Answer::json(200, "{}"));
    s.server.on("GET", "/config", Answer::json(500, R"({"error":"db"})"));
    // The PATCH succeeded and closed the chat, then the refresh failed. The caller sees the
    // refresh error, so an error from this call does not mean that nothing changed.
    EXPECT_EQ(what([&] { s.agent->set_config_value("provider", "x"); }), "agent error: 500 Internal Server Error: db");
    EXPECT_FALSE(s.agent->chat_id());
}

TEST(ProviderAndModel, SetAfterTheServerAgreesApplyEvenWhenItRefuses) {
    Session s;
    s.server.on("PATCH", "/config", Answer::json(200, "{}"));
    s.agent->set_chat("chat-1");
    s.agent->set_provider("openai");
    EXPECT_FALSE(s.agent->chat_id());
    s.agent->set_chat("chat-2");
    s.agent->set_model("gpt-4o");
    EXPECT_FALSE(s.agent->chat_id());
    EXPECT_EQ(s.agent->config().llm_provider, "openai");
    EXPECT_EQ(s.agent->config().llm_model, "gpt-4o");
    auto reqs = s.server.requests();
    // One PATCH for each call and no GET: these two store the value themselves and do not refresh
    // the configuration.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, R"({"key":"provider","value":"openai"})");
    EXPECT_EQ(reqs[1].body, R"({"key":"model","value":"gpt-4o"})");

    s.server.on("PATCH", "/config", Answer::json(500, R"({"error":"no"})"));
    s.agent->set_chat("chat-3");
    EXPECT_EQ(what([&] { s.agent->set_model("o3"); }), "agent error: 500 Internal Server Error: no");
    // The model is stored and the chat closed after the server agrees, so the refusal leaves both
    // as they were.
    EXPECT_EQ(s.agent->config().llm_model, "gpt-4o");
    EXPECT_EQ(s.agent->chat_id(), "chat-3");

    // Here the local change does not depend on the server: each refusal becomes a warning, and the
    // second PATCH is sent although the first one failed.
    s.agent->apply_provider_model("anthropic", "claude-3-5-haiku");  // both PATCHes refused
    EXPECT_EQ(s.agent->config().llm_provider, "anthropic");
    EXPECT_EQ(s.agent->config().llm_model, "claude-3-5-haiku");
    EXPECT_FALSE(s.agent->chat_id());
    // Two accepted PATCHes, one refused in set_model and two refused here.
    EXPECT_EQ(s.server.requests().size(), 5u);
    EXPECT_TRUE(s.logged("WARN", "config", "failed to sync provider 'anthropic' to server: "));
    EXPECT_TRUE(s.logged("WARN", "config", "failed to sync model 'claude-3-5-haiku' to server: "));
}

TEST(ProvidersWithStatus, ListAndKeyMap) {
    Session s;
    s.server.on("GET", "/providers", Answer::json(200, R"({"providers":[
        {"name":"openai","default_model":"gpt-4o","status":{"status":"ok","verified":true}},
        {"name":"gemini"},
        {"name":"openai","status":{"status":"billing"}}]})"));
    auto [list, status] = s.agent->providers_with_status();
    using P = CliAgent::ProviderList::value_type;
    // The list keeps the order and the repeated openai entry. The status map has one slot per
    // name, and gemini, which has no status, gets none, hence the size of 1 below.
    EXPECT_EQ(list, (CliAgent::ProviderList{P{"openai", "gpt-4o"}, P{"gemini", std::nullopt}, P{"openai", std::nullopt}}));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status.at("openai").status, "billing");  // the later entry wins
    EXPECT_EQ(s.agent->detect_available_providers(), list);

    // A server that cannot be reached gives an empty list and map with a warning, so callers need
    // no error handling but cannot tell this from a server without providers by the result.
    Session down(fmt::format("http://127.0.0.1:{}", LoopbackServer::unused_port()));
    auto [none, no_status] = down.agent->providers_with_status();
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(no_status.empty());
    EXPECT_TRUE(down.logged("WARN", "config", "failed to fetch providers: agent error: list providers failed: "));
}

TEST(ListModels, FilteredUnlessTheKeyFails) {
    // A null status leaves the member out of the answer, which is treated like a key in order.
    struct Case {
        const char* status;  // the answer's status member, as JSON
        std::string want;
    };
    const Case cases[] = {
        {nullptr, "gpt-4o,o3"},
        {R"({"status":"ok"})", "gpt-4o,o3"},
        {R"({"status":"auth_failed","http_status":401})", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status ? c.status : "absent");
        Session s;
        // whisper-1 is no chat model and must be filtered out. The provider named here differs
        // from the one asked for, to show which of the two the error text uses.
        std::string body = R"({"provider":"other","models":["gpt-4o","whisper-1","o3"])";
        if (c.status) body += fmt::format(R"(,"status":{})", c.status);
        s.server.on("GET", "/models", Answer::json(200, body + "}"));
        std::string got;
        try {
            // With a failing key the models in the answer are discarded and an error of kind
            // Config is thrown, so the list is not offered for a key that cannot use it.
            auto models = s.agent->list_models("open ai");
            got = fmt::format("{}", fmt::join(models, ","));
        } catch (const VeskError& e) {
            EXPECT_EQ(e.kind(), VeskError::Kind::Config);
            // Described for the provider asked about, not the answer's.
            EXPECT_EQ(e.text(), vesk::describe_provider_check(
                                    "open ai", vesk::ProviderKeyStatus{.status = "auth_failed", .http_status = 401}));
            got = "error";
        }
        EXPECT_EQ(got, c.want);
        // The space in the name must be encoded, or it would break the request line.
        EXPECT_EQ(s.server.requests().at(0).path, "/models?provider=open%20ai");
    }
}

TEST(FilterCompatibleModels, ChatFamiliesWithoutSpecialVariants) {
    // Matching ignores case, but names come back in their own spelling and order: "GPT-5" stays as
    // written. A known family is not enough, since the realtime, tts, deep-research, image and
    // codex variants are dropped, and so are gpt-3.5-turbo, o1 and the bare name "claude".
    std::vector<std::string> in{"GPT-4o-mini", "gpt-4o-realtime-preview", "gpt-4o-mini-tts", "o4-mini-deep-research",
                                "gpt-3.5-turbo", "o1", "claude", "text-embedding-3-small", "o3", "sonar-pro",
                                "claude-3-5-haiku", "gpt-4.1-nano", "gpt-image-1", "gpt-5-codex", "GPT-5"};
    EXPECT_EQ(vesk::filter_compatible_models(in), (std::vector<std::string>{"GPT-4o-mini", "o3", "sonar-pro",
                                                                            "claude-3-5-haiku", "gpt-4.1-nano", "GPT-5"}));
}

TEST(FetchTovraConfigPublic, ValueOrNone) {
    Session s;
    s.server.on("GET", "/config/tovra", Answer::json(200, R"({"providers":["openai"]})"));
    // The answer is passed on as it came. A failure gives no value and a warning, not an
    // exception.
    EXPECT_EQ(s.agent->fetch_tovra_config_public(), Json::parse(R"({"providers":["openai"]})"));
    s.server.on("GET", "/config/tovra", Answer::json(500, R"({"error":"x"})"));
    EXPECT_FALSE(s.agent->fetch_tovra_config_public());
    EXPECT_TRUE(s.logged("WARN", "cli", "failed to fetch Tovra config: agent error: 500"));
}

TEST(ApplyLocal, ChatAndProfileFillOnlyWhatTheyHave) {
    Session s;
    // Every field gets a recognisable value first, so that one left alone can be told from one
    // overwritten with an empty value.
    auto base = s.agent->config();
    base.llm_provider = "p0";
    base.llm_model = "m0";
    base.collections = {"c0"};
    base.system_prompt = "keep me";
    base.search_fields = {"f0"};
    s.agent->set_config(base);
    s.agent->set_chat("chat-1");

    vesk::ChatInfoResponse chat;
    chat.llm_model = "m1";  // no provider, no collections
    s.agent->apply_chat_config(chat);
    auto c = s.agent->config();
    EXPECT_EQ(c.llm_provider, "p0");
    EXPECT_EQ(c.llm_model, "m1");
    EXPECT_EQ(c.collections, std::vector<std::string>{"c0"});

    // The arguments are name, model and provider, in that order. The empty model stands for a
    // profile that does not set one, so the current model must remain.
    auto profile = AgentProfile::make_new("Scout", "", "anthropic");
    // Above the allowed range. The profile is still applied, with the score clamped to 1 and a
    // warning, where set_config_value would reject the same number.
    profile.min_score = 1.5;
    profile.max_snippets = 4;
    profile.collections = {"docs"};
    vesk::config::Permissions strict;
    strict.default_ = vesk::config::PermissionLevel::Deny;
    profile.permissions = strict;
    s.agent->apply_agent_profile(profile);
    c = s.agent->config();
    EXPECT_EQ(c.active_agent_name, "Scout");
    EXPECT_EQ(c.llm_provider, "anthropic");
    EXPECT_EQ(c.llm_model, "m1");  // empty in the profile
    EXPECT_EQ(c.system_prompt, "keep me");
    EXPECT_EQ(c.collections, std::vector<std::string>{"docs"});
    EXPECT_EQ(c.max_snippets, 4u);
    EXPECT_EQ(c.min_score, 1.0);
    EXPECT_EQ(c.search_fields, std::vector<std::string>{"f0"});
    EXPECT_EQ(c.permissions, strict);
    EXPECT_TRUE(s.logged("WARN", "config", "min_score 1.5 is out of range [0.0, 1.0], clamped to 1"));
    // Unlike apply_provider_model, applying a profile leaves the chat open, and nothing is sent to
    // the server.
    EXPECT_EQ(s.agent->chat_id(), "chat-1");
    EXPECT_TRUE(s.server.requests().empty());
}

// --- Agent profiles -----------------------------------------------------------------

namespace {

// Builds the JSON through the record writer, so the answer has the members a real profile is
// written with. A new profile has no id, which is why it is set separately.
std::string agent_json(std::string_view id, std::string_view name) {
    auto p = AgentProfile::make_new(std::string(name), "m", "p");
    p.id = std::string(id);
    return vesk::rec::write(p).dump();
}

}  // namespace

TEST(AgentProfiles, SaveCreatesOrUpdatesAndListReadsTheAnswer) {
    Session s;
    // The doubled braces are format escapes for single ones; the profile's JSON goes in the
    // remaining pair.
    s.server.on("POST", "/agents", Answer::json(200, fmt::format(R"({{"agent":{}}})", agent_json("new-1", "Scout"))));
    // The slash in the id must travel as %2F. Sent as it is, it would split the id into two path
    // segments and address something else.
    s.server.on("PUT", "/agents/a%20b%2Fc",
                Answer::json(200, fmt::format(R"({{"agent":{}}})", agent_json("a b/c", "Renamed"))));
    s.server.on("GET", "/agents", Answer::json(200, R"({"agents":[]})"));

    // The id decides the request: without one the profile is created by POST, with one it is
    // updated by PUT. The result is the profile from the answer, which is how the caller learns
    // the new id.
    auto stored = s.agent->save_agent(AgentProfile::make_new("Scout", "m", "p"));
    EXPECT_EQ(stored.id, "new-1");
    auto existing = AgentProfile::make_new("Renamed", "m", "p");
    existing.id = "a b/c";
    EXPECT_EQ(s.agent->save_agent(existing).name, "Renamed");
    // The returned id comes from the fixed answer for Scout, even though the profile sent is
    // called Other: the result is what the server stored, not what was passed in.
    EXPECT_EQ(s.agent->create_agent(AgentProfile::make_new("Other", "m", "p")).id, "new-1");
    EXPECT_TRUE(s.agent->list_agents().empty());
    EXPECT_EQ(s.sent(), (std::vector<std::string>{"POST /agents", "PUT /agents/a%20b%2Fc", "POST /agents", "GET /agents"}));
    EXPECT_EQ(Json::parse(s.server.requests()[1].body).at("name"), "Renamed");  // the whole profile goes

    s.server.on("GET", "/agents", Answer::json(200, R"({"items":[]})"));
    // An answer without the agents member is an error here, not an empty list.
    EXPECT_EQ(what([&] { s.agent->list_agents(); }), "agent error: JSON parse error: error decoding response body");
}

TEST(DeleteAgentCascade, ChatsOfTheAgentFirstThenTheAgent) {
    struct Case {
        const char* why;
        Answer chats;
        std::vector<std::string> want;  // requests after GET /chats
        uint64_t count;
        bool warned = false;
    };
    // Only c1, c2 and c5 belong to a1. The comparison is exact, so "A1" on c3 is another agent,
    // and c4 names none. With c2 refused by the server, two deletions are counted.
    const Answer three_of_four = Answer::json(200, R"({"chats":[
        {"chat_id":"c1","agent_id":"a1"},{"chat_id":"c2","agent_id":"a1"},{"chat_id":"c3","agent_id":"A1"},
        {"chat_id":"c4"},{"chat_id":"c5","agent_id":"a1"}]})");
    const Case cases[] = {
        {"one refused chat is skipped", three_of_four,
         {"DELETE /chats/c1", "DELETE /chats/c2", "DELETE /chats/c5", "DELETE /agents/a1"}, 2, true},
        {"listing fails", Answer::json(500, R"({"error":"x"})"), {"DELETE /agents/a1"}, 0},
        {"no chats of the agent", Answer::json(200, R"({"chats":[{"chat_id":"c9","agent_id":"b"}]})"),
         {"DELETE /agents/a1"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Session s;
        s.server.on("GET", "/chats", c.chats);
        s.server.on("DELETE", "/chats/c1", Answer::json(200, "{}"));
        s.server.on("DELETE", "/chats/c2", Answer::json(500, R"({"error":"locked"})"));
        s.server.on("DELETE", "/chats/c5", Answer::json(204, ""));
        s.server.on("DELETE", "/agents/a1", Answer::json(200, "{}"));
        // The count covers chats really deleted, not the agent itself. If the chats cannot be
        // listed, it is 0 and the agent is deleted all the same.
        EXPECT_EQ(s.agent->delete_agent_cascade("a1"), c.count);
        auto sent = s.sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "GET /chats");
        // The agent must come last: once it is gone, a failure further on would leave chats that
        // belong to no agent.
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), c.want);
        EXPECT_EQ(s.logged("WARN", "agent", "cascade delete: skipping chat c2 for agent a1: agent error: delete chat: 500"),
                  c.warned);
    }

    Session s;  // a refused agent delete is the result; its chats stay deleted
    s.server.on("GET", "/chats", Answer::json(200, R"({"chats":[{"chat_id":"c1","agent_id":"a1"}]})"));
    s.server.on("DELETE", "/chats/c1", Answer::json(200, "{}"));
    s.server.on("DELETE", "/agents/a1", Answer::json(404, ""));
    EXPECT_EQ(what([&] { s.agent->delete_agent_cascade("a1"); }), "agent error: delete agent failed: 404 Not Found");
    // The listing, one chat and the agent. The chat deleted before the refusal is not restored,
    // and the thrown error gives no count of it.
    EXPECT_EQ(s.sent().size(), 3u);
}

TEST(ActivateAgentProfile, RefreshesNamesTheAgentAndSwitchesChat) {
    Session s;
    s.agent->set_chat("old-chat");
    // The missing id is noticed before any request, since without it there is no path to activate.
    EXPECT_EQ(what([&] { s.agent->activate_agent_profile(AgentProfile::make_new("Scout", "m", "p")); }),
              "agent error: agent 'Scout' has no id (unsaved); save it before switching");
    EXPECT_TRUE(s.server.requests().empty());

    auto saved = AgentProfile::make_new("Scout", "m", "p");
    saved.id = "ag 1";
    s.server.on("POST", "/agents/ag%201/activate", Answer::json(200, R"({"chat_id":"chat-9","ok":true})"));
    s.server.on("GET", "/config", Answer::json(200, CONFIG_ANSWER));
    EXPECT_EQ(s.agent->activate_agent_profile(saved), "chat-9");
    EXPECT_EQ(s.sent(), (std::vector<std::string>{"POST /agents/ag%201/activate", "GET /config"}));
    EXPECT_EQ(s.server.requests().front().body, "{}");
    // Taken from the activation answer, not from the chat_id "server-chat" in the configuration
    // that is read afterwards.
    EXPECT_EQ(s.agent->chat_id(), "chat-9");
    EXPECT_EQ(s.agent->config().active_agent_name, "Scout");
    // The profile says "p", so this value proves that the provider comes from the refresh and not
    // from the profile passed in.
    EXPECT_EQ(s.agent->config().llm_provider, "anthropic");

    // No chat id in the answer: configuration and name updated, chat kept.
    saved.name = "Second";
    // A number is not accepted as a chat id and counts as missing. The check comes after the
    // refresh and the renaming, so those two stay in effect although the call throws.
    s.server.on("POST", "/agents/ag%201/activate", Answer::json(200, R"({"chat_id":5})"));
    EXPECT_EQ(what([&] { s.agent->activate_agent_profile(saved); }), "agent error: no chat_id in activate response");
    EXPECT_EQ(s.agent->config().active_agent_name, "Second");
    EXPECT_EQ(s.agent->chat_id(), "chat-9");
    EXPECT_EQ(s.sent().size(), 4u);

    // A refused activation changes nothing.
    saved.name = "Third";
    s.server.on("POST", "/agents/ag%201/activate", Answer::json(401, ""));
    // A 401 becomes the unauthorized error, the kind that handle_unauthorized answers with a new
    // sign-in.
    EXPECT_EQ(what([&] { s.agent->activate_agent_profile(saved); }), "unauthorized: session expired or invalid");
    EXPECT_EQ(s.agent->config().active_agent_name, "Second");
    // Only the refused POST is added to the four earlier requests; no refresh follows it.
    EXPECT_EQ(s.sent().size(), 5u);
}
