/*
 * Checks how a shell session connects, restores or creates its chat and greets the user, with a
 * loopback server giving scripted answers. Most tests build an agent from SessionFixture, call one
 * session function, then look at the agent, the recorded requests, the captured output and the
 * saved state. The connect_manual tests need somebody to type a key, so spawn_connect runs them in
 * a child on a terminal and prints the end state as a <<url|key|chat>> line. Answers and saved
 * chats must be in place before the session function runs, because it reads them during the call.
 */
#include "cli/session.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "cli/state.hpp"
#include "config/local.hpp"
#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
namespace session = vesk::cli::session;
using test::Answer;

// Dots mark a cut inside the first line only: "one\r\ntwo" loses its second line and gets none.
TEST(SessionTruncate, FirstLineCutByCharacters) {
    // n limits the text that is kept, not the result: "abcdef" with 5 comes back as eight
    // characters, dots included.
    struct Case { std::string text; size_t n; std::string want; };
    const Case cases[] = {
        {"", 5, ""},
        {"abcde", 5, "abcde"},                 // exactly n stays whole
        {"abcdef", 5, "abcde..."},
        {"one\r\ntwo", 10, "one"},            // the CR before the line end goes too
        {"one\rtwo", 10, "one\rtwo"},          // a lone CR is text
        {"\nsecond", 10, ""},
        {"ääääää", 3, "äää..."},                // characters, not bytes
        {std::string(130, 'x') + "\nmore", 120, std::string(120, 'x') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(session::truncate(c.text, c.n), c.want);
    }
}

// Every field checked below gets a value first, so one that is wrongly cleared or overwritten
// shows up.
TEST(SessionLocalConnection, OnlyDeploymentAndUrlChange) {
    auto cfg = config::Config::make_new("http://remote", "key-1");
    cfg.deployment_subdomain = "sub";
    cfg.deployment_id = "dep-9";
    session::apply_local_connection(cfg, "http://localhost:8080");
    EXPECT_EQ(cfg.deployment_id, "local");
    EXPECT_EQ(cfg.tovra_url, "http://localhost:8080");
    EXPECT_EQ(cfg.api_key, "key-1");
    EXPECT_EQ(cfg.deployment_subdomain, "sub");
}

TEST(SessionContext, RecentChats) {
    // Title and count are optional because a missing title prints as "untitled" while an empty one
    // prints as nothing, and a missing count prints as 0.
    auto chat = [](std::string id, std::optional<std::string> title, std::optional<uint64_t> count) {
        api::ChatInfo c;
        c.chat_id = std::move(id);
        c.title = std::move(title);
        c.message_count = count;
        return c;
    };
    // A list that holds nothing but the current chat has nothing to switch to and prints no
    // heading either.
    EXPECT_EQ(session::recent_chats_text({chat("c1", "Only", 3)}, "c1"), "");

    // Five chats go in and the first three come out, in the order given; c4 and c5 are left off.
    std::vector<api::ChatInfo> five = {chat("0123456789", "First", 4), chat("abc", std::nullopt, std::nullopt),
                                       chat("c3", "", 1), chat("c4", "Four", 1), chat("c5", "Five", 1)};
    // Ids are cut to eight characters, so 0123456789 shows as 01234567. The current chat's id is
    // green (code 32) and the others are dim (code 2). The empty title of c3 leaves two blanks in
    // a row.
    EXPECT_EQ(session::recent_chats_text(five, "abc"),
              "\x1b[2m── recent chats ──\x1b[0m\n"
              "  \x1b[2m01234567\x1b[0m First \x1b[2m(4 msgs)\x1b[0m\n"
              "  \x1b[32mabc\x1b[0m untitled \x1b[2m(0 msgs) <- current\x1b[0m\n"
              "  \x1b[2mc3\x1b[0m  \x1b[2m(1 msgs)\x1b[0m\n"
              "\n");
}

TEST(SessionContext, LastMessages) {
    EXPECT_EQ(session::last_messages_text({}), "");
    // Four messages for three places: the oldest is dropped. The last one has no role and a
    // content that is not a string.
    std::vector<Json> messages = {
        {{"role", "user"}, {"content", "too old to show"}},
        {{"role", "user"}, {"content", "line one\nline two"}},
        {{"role", "assistant"}, {"content", std::string(130, 'a')}},
        {{"content", 5}},
    };
    // The user role is shown as "you", other roles by name and a missing one as "?". Content is
    // cut to the first line and 120 characters, and the number 5 gives an empty text.
    EXPECT_EQ(session::last_messages_text(messages),
              "\x1b[2m── last messages ──\x1b[0m\n"
              "  \x1b[2myou:\x1b[0m line one\n"
              "  \x1b[2massistant:\x1b[0m " + std::string(120, 'a') + "...\n"
              "  \x1b[2m?:\x1b[0m \n"
              "\n");
}

using test::stdout_of;

// Saved state, chat and server configuration disagree on purpose. The saved title beats the
// server's "T", and the chat's openai and gpt-4o beat the configured anthropic and claude-x.
TEST(SessionEstablish, RestoresTheRememberedChatWhenTheServerHasIt) {
    test::SessionFixture f;
    f.serve_config("anthropic", "claude-x");
    f.server.on("GET", "/chats/c-1", Answer::json(200, R"({"chat_id":"c-1","title":"T","llm_provider":"openai",
                                                          "llm_model":"gpt-4o","message_count":2})"));
    // This is where establish_connection learns which chat to ask for, so it has to be saved
    // before the call.
    cli::save_chat_state({"c-1", "Saved title"});
    auto agent = f.make_agent();
    EXPECT_TRUE(session::establish_connection(*agent));
    EXPECT_EQ(agent->chat_id(), "c-1");
    EXPECT_EQ(agent->chat_title(), "Saved title");
    EXPECT_EQ(agent->config().llm_model, "gpt-4o");
    // The restored model must reach the saved local configuration too, not just the agent in
    // memory.
    auto local = config::Config::load_local_config("default");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->llm_provider, "openai");
    EXPECT_EQ(local->llm_model, "gpt-4o");
}

TEST(SessionEstablish, OutcomesWithoutARestore) {
    {
        SCOPED_TRACE("a deleted chat: connected, nothing restored");
        test::SessionFixture f;
        f.serve_config();
        // No answer is scripted for /chats/gone, which makes it the deleted chat. Losing it must
        // not make the connection count as failed.
        cli::save_chat_state({"gone", std::nullopt});
        auto agent = f.make_agent();
        EXPECT_TRUE(session::establish_connection(*agent));
        EXPECT_FALSE(agent->chat_id());
    }
    {
        SCOPED_TRACE("the sync fails: not connected, chat not even asked for");
        test::SessionFixture f;
        f.server.on("POST", "/config/sync", Answer::json(500, R"({"error":"down"})"));
        cli::save_chat_state({"c-1", std::nullopt});
        auto agent = f.make_agent();
        EXPECT_FALSE(session::establish_connection(*agent));
        // Comparing the whole list proves that the sync comes first and that nothing follows once
        // it has failed.
        EXPECT_EQ(f.request_lines(), std::vector<std::string>{"POST /config/sync"});
    }
}

TEST(SessionEnsureChat, CreatesAndRemembersOnlyWhenNeeded) {
    test::SessionFixture f;
    f.server.on("POST", "/chats", Answer::json(200, R"({"chat_id":"new-1"})"));
    auto agent = f.make_agent();
    session::ensure_chat_session(*agent);
    EXPECT_EQ(agent->chat_id(), "new-1");
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"new-1", std::nullopt}));
    // The agent has a chat by now, so the second call sends nothing and the request count stays at
    // 1.
    session::ensure_chat_session(*agent);
    EXPECT_EQ(f.server.requests().size(), 1u);

    test::SessionFixture g;
    g.server.on("POST", "/chats", Answer::json(500, "boom"));
    auto other = g.make_agent();
    // A refused creation is silent: the server's "boom" is not printed, the agent stays without a
    // chat and no .chat file is left to be restored later.
    EXPECT_EQ(stdout_of([&] { session::ensure_chat_session(*other); }), "");
    EXPECT_FALSE(other->chat_id());
    EXPECT_FALSE(std::filesystem::exists(g.home / ".chat"));
}

TEST(SessionStartupContext, TipAlwaysAndATitleFromTheFirstUserMessage) {
    test::SessionFixture f;
    // A failing chat list only costs its own section; the last messages and the tip still have to
    // appear.
    f.server.on("GET", "/chats", Answer::json(500, "down"));
    // Neither the assistant's "hello" nor the empty user message can serve as a title, so the
    // third message supplies it, cut at its line end.
    f.server.on("GET", "/chats/c-1/messages", Answer::json(200, R"({"messages":[
        {"role":"assistant","content":"hello"},{"role":"user","content":""},
        {"role":"user","content":"Build me a thing\nwith details"}]})"));
    auto agent = f.make_agent();
    EXPECT_EQ(stdout_of([&] { session::show_startup_context(*agent); }), "");  // no current chat

    // The chat is set without a title, which is what lets the startup context derive one.
    agent->set_chat("c-1");
    auto out = stdout_of([&] { session::show_startup_context(*agent); });
    EXPECT_EQ(out.find("recent chats"), std::string::npos);
    EXPECT_NE(out.find("last messages"), std::string::npos);
    EXPECT_NE(out.find("Tip: /history to see full conversation, /chats to switch, /title to rename"),
              std::string::npos);
    EXPECT_EQ(agent->chat_title(), "Build me a thing");
    // The derived title is saved along with the chat id, so a later restore can show it.
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"c-1", "Build me a thing"}));

    // With no messages the tip is the entire output, without a heading, and there is no text to
    // make a title from.
    test::SessionFixture g;
    g.server.on("GET", "/chats/c-2/messages", Answer::json(200, R"({"messages":[]})"));
    auto empty = g.make_agent();
    empty->set_chat("c-2");
    EXPECT_EQ(stdout_of([&] { session::show_startup_context(*empty); }),
              "\x1b[2mTip: /history to see full conversation, /chats to switch, /title to rename\x1b[0m\n\n");
    EXPECT_FALSE(empty->chat_title());
}

namespace {

// Runs connect_manual in a child on a terminal and prints the session's URL,
// key and chat afterwards.
std::unique_ptr<test::Pty> spawn_connect(const test::SessionFixture& f, std::string url) {
    // The fixture is captured by reference, so it has to outlive the child's use of it; the URL is
    // copied.
    return test::Pty::spawn([&f, url] {
        // This agent lives in the child, where the parent cannot inspect it. That is why its state
        // is printed below.
        auto agent = f.make_agent();
        auto cfg = agent->config();
        cfg.llm_model = "preset-model";  // no wizard here
        // cfg is a copy, so the preset model has no effect until it is set back.
        agent->set_config(cfg);
        session::connect_manual(*agent, url);
        auto after = agent->config();
        std::printf("<<%s|%s|%s>>\n", after.tovra_url.c_str(), after.api_key.c_str(),
                    agent->chat_id().value_or("none").c_str());
        std::fflush(stdout);
        return 0;
    }, 100, 30);
}

}  // namespace

// Three blanks and Enter count as no key. The new URL is discarded along with it, and the refusal
// comes before any request or saved file.
TEST(SessionConnectManual, BlankKeyChangesNothing) {
    test::SessionFixture f;
    auto pty = spawn_connect(f, "http://new-db");
    ASSERT_TRUE(pty->wait_for("API key"));
    pty->type("   \r");
    EXPECT_TRUE(pty->wait_for("API key is required."));
    EXPECT_TRUE(pty->wait_for("<<http://old-db.example.invalid|old-key|none>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(f.home / "config.toml"));
}

TEST(SessionConnectManual, AFailedConnectionKeepsThePreviousUrlAndKey) {
    test::SessionFixture f;
    f.server.on("POST", "/config/sync", Answer::json(502, R"({"error":"database unreachable"})"));
    auto pty = spawn_connect(f, "http://new-db");
    ASSERT_TRUE(pty->wait_for("API key"));
    pty->type("new-key\r");
    EXPECT_TRUE(pty->wait_for("Connection failed: "));
    EXPECT_TRUE(pty->wait_for("database unreachable"));
    // The new URL and key must not stay in the agent after the server has refused them.
    EXPECT_TRUE(pty->wait_for("<<http://old-db.example.invalid|old-key|none>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    // Nothing may be written for a failed connection, or the next start would pick up settings
    // that never worked.
    EXPECT_FALSE(std::filesystem::exists(f.home / "config.toml"));
}

TEST(SessionConnectManual, ConnectsSavesAndOpensAChat) {
    test::SessionFixture f;
    f.serve_config();
    f.server.on("POST", "/chats", Answer::json(200, R"({"chat_id":"chat-7"})"));
    auto pty = spawn_connect(f, "http://new-db");
    ASSERT_TRUE(pty->wait_for("API key"));
    // The blanks around the key are trimmed, as both the printed state and the saved file show.
    pty->type("  new-key \r");
    EXPECT_TRUE(pty->wait_for("Connected to http://new-db"));
    EXPECT_TRUE(pty->wait_for("|new-key|chat-7>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(pty->output().find("Welcome"), std::string::npos);  // a model is set: no wizard
    // Read after the child has exited, so the file is complete.
    auto saved = test::read_text(f.home / "config.toml");
    EXPECT_NE(saved.find("api_key = 'new-key'"), std::string::npos) << saved;
    // The chat was opened in the child, so the parent can only see it through the saved state.
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"chat-7", std::nullopt}));
}
