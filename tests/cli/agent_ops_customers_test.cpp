// Webhooks, receivers, publishing, customer tokens, customer sessions and
// customer memory: typed lines to the request sent, answers to the lines
// printed.
#include <gtest/gtest.h>

#include "agent_ops_fixture.hpp"
#include "cli/agent_ops.hpp"
#include "support/loopback_server.hpp"

using namespace vesk;
using namespace vesk::cli::agent_ops;
using test::Answer;
using test::dim;
using test::green;
using test::red;
using test::ShellFixture;

namespace {

// The refusal shared by two publish cases: no `--origins` at all, and `--origins ,,`. The second
// splits into blank pieces that are dropped, so a list with nothing left counts as no list.
constexpr std::string_view ORIGINS_MISSING =
    "missing --origins https://shop.example.com,https://www.example.com (or --any-origin for fully public)";

}  // namespace

// Runs typed lines through `sends_or_refuses`, which gives each one its own shell and server, so
// no row depends on another. For a sent call the whole parameter object is compared: a flag left
// out of the line must be absent from the request rather than sent as null or a default. What a
// sent call prints is not checked here, only in the next test.
TEST(CustomerCommands, LinesBecomeOneToolCallOrARefusal) {
    // An empty `tool` marks a refusal: no tool call may go out and the printed text must equal
    // `refusal` exactly, final newline included. `red` and `dim` append that newline, while the
    // plain usage texts spell it out. In those rows `params` is not looked at, hence nullptr; in
    // the other rows `refusal` is ignored.
    struct Case { std::string_view line; std::string_view tool; Json params; std::string refusal; };
    const Case cases[] = {
        // Webhooks.
        {"/webhook", "list_webhooks", Json::object(), ""},
        {"/webhooks list", "list_webhooks", Json::object(), ""},
        {"/webhook register h --event goal_done --url https://x.example/in --secret s --agent-id a1 --agent_id abc-name "
         "--enabled off --enabled maybe",
         "register_webhook",
         {{"name", "h"}, {"event_type", "goal_done"}, {"url", "https://x.example/in"}, {"secret", "s"},
          {"agent_id", "abc"}, {"enabled", false}}, ""},  // the agent's name, as its id
        {"/webhook register h --event-type e --url http://x --secret s", "register_webhook",
         {{"name", "h"}, {"event_type", "e"}, {"url", "http://x"}, {"secret", "s"}}, ""},
        {"/webhook register h --event e --url ftp://x --secret s", "", nullptr,
         red("--url must start with http:// or https://, got 'ftp://x'")},
        {"/webhook register h --event e --url HTTPS://x --secret s", "", nullptr,
         red("--url must start with http:// or https://, got 'HTTPS://x'")},
        {"/webhook register h --url file:///etc/passwd", "", nullptr, red("missing --event <event-type>")},
        {"/webhook register h --event e --secret s", "", nullptr, red("missing --url")},
        {"/webhook register h --event e --url https://x", "", nullptr, red("missing --secret")},
        {"/webhook register h --event e --url https://x --secret s --enabled maybe", "", nullptr,
         red("--enabled must be on|off, got 'maybe'")},
        {"/webhook register --event e", "", nullptr,
         red("Usage: /webhook register <name> --event X --url Y --secret Z [--agent-id A]")},
        {"/webhook update w1 --enabled on --url https://a --url https://b --event x --name n", "update_webhook",
         {{"id", "w1"}, {"enabled", true}, {"url", "https://b"}, {"event_type", "x"}, {"name", "n"}}, ""},
        {"/webhook update w1 --url https://a --url javascript:alert(1)", "", nullptr,
         red("--url must start with http:// or https://, got 'javascript:alert(1)'")},
        {"/webhook update --enabled on", "", nullptr,
         "Usage: /webhook update <id> [--enabled on|off] [--url ...] [--secret ...] [--event ...]\n"},
        {"/webhook update w1 --secret", "", nullptr,
         red("flag --secret is missing its value (use `--secret <value>`); it is not a recognized boolean flag")},
        {"/webhook test w1", "test_webhook", {{"id", "w1"}}, ""},
        {"/webhook delete w1", "", nullptr, dim("Cancelled.")},  // no terminal to say yes: a failed prompt is no
        // Receivers.
        {"/webhook receiver", "list_webhook_receivers", Json::object(), ""},
        {"/webhook receiver list", "list_webhook_receivers", Json::object(), ""},
        {"/webhook receiver register gh_push-1 --function-label on_push --secret k --function-label x "
         "--signature-header X-Sig --algorithm sha1 --enabled YES",
         "register_webhook_receiver",
         {{"name", "gh_push-1"}, {"function_label", "on_push"}, {"secret", "k"}, {"signature_header", "X-Sig"},
          {"algorithm", "sha1"}, {"enabled", true}}, ""},
        {"/webhook receiver register a/b --secret k", "", nullptr,
         red("Invalid <name>: must match [A-Za-z0-9_-]+ (URL-safe path segment)")},
        {"/webhook receiver register caf\u00e9 --function-label f --secret k", "", nullptr,
         red("Invalid <name>: must match [A-Za-z0-9_-]+ (URL-safe path segment)")},
        {"/webhook receiver register r --secret k", "", nullptr, red("Missing --function-label <label>")},
        {"/webhook receiver register r --function-label f", "", nullptr, red("Missing --secret <hmac-key>")},
        {"/webhook receiver register r --function-label f --secret k --enabled enable", "", nullptr,
         red("--enabled must be true|false (got 'enable')")},
        {"/webhook receiver delete r1", "", nullptr, dim("Cancelled.")},
        // Publishing.
        {"/agent publish a1 --origins https://a.example --any-origin --anonymous yes --token-ttl +30", "set_agent_public_config",
         {{"agent_id", "a1"}, {"enabled", true}, {"anonymous_allowed", true}, {"allowed_origins", {"*"}},
          {"customer_token_ttl_seconds", 30}}, ""},
        {"/agent publish a1 --origins ' https://a.example , ,https://b.example' --anonymous-allowed maybe "
         "--customer-token-ttl 5 --customer-token-ttl-seconds 7 --token-rate 10 --chat-rate-limit-per-minute 3",
         "set_agent_public_config",
         {{"agent_id", "a1"}, {"enabled", true}, {"anonymous_allowed", false},
          {"allowed_origins", {"https://a.example", "https://b.example"}}, {"customer_token_ttl_seconds", 7},
          {"token_rate_limit_per_minute", 10}, {"chat_rate_limit_per_minute", 3}}, ""},
        {"/agent publish a1 --origins ,,", "", nullptr, red(ORIGINS_MISSING)},
        {"/agent publish a1 --chat-rate 5", "", nullptr, red(ORIGINS_MISSING)},
        {"/agent publish a1 --any-origin --token-ttl -5", "", nullptr,
         red("--token-ttl must be a positive integer, got '-5'")},
        {"/agent publish --any-origin", "", nullptr,
         "Usage: /agent publish <id> --origins https://shop.example.com,https://www.example.com [--token-ttl N] "
         "[--token-rate N] [--chat-rate N] [--anonymous] [--any-origin]\n"},
        {"/agent unpublish a1", "set_agent_public_config", {{"agent_id", "a1"}, {"enabled", false}}, ""},
        // Customer sessions.
        {"/sessions list a1 --since 5 --limit 3 --limit +4", "list_customer_sessions",
         {{"agent_id", "a1"}, {"since_hours", 5}, {"limit", 4}}, ""},
        {"/sessions list a1 --limit ten", "", nullptr, red("--limit must be an integer, got 'ten'")},
        {"/sessions list a1 --since-hours 1.5", "", nullptr, red("--since-hours must be an integer, got '1.5'")},
        {"/sessions list --limit 3", "", nullptr, "Usage: /sessions list <agent-id> [--limit N] [--since-hours N]\n"},
        {"/sessions messages a1 c1 --limit 5", "get_customer_session_messages",
         {{"agent_id", "a1"}, {"customer_id", "c1"}, {"limit", 5}}, ""},
        {"/sessions messages a1 c1 --limit 5 --limit x", "get_customer_session_messages",
         {{"agent_id", "a1"}, {"customer_id", "c1"}}, ""},
        {"/sessions messages a1", "", nullptr, "Usage: /sessions messages <agent-id> <customer-id> [--limit N]\n"},
        {"/export-session a1 c1", "export_customer_session",
         {{"agent_id", "a1"}, {"customer_id", "c1"}, {"format", "json"}}, ""},
        {"/export-session a1 c1 --format markdown --format yaml", "export_customer_session",
         {{"agent_id", "a1"}, {"customer_id", "c1"}, {"format", "yaml"}}, ""},
        {"/export-session a1", "", nullptr, "Usage: /export-session <agent-id> <customer-id> [--format json|markdown]\n"},
        // Customer memory.
        {"/memory customer set a1 c1 size two  spaces ", "customer_memory_set",
         {{"agent_id", "a1"}, {"customer_id", "c1"}, {"key", "size"}, {"value", "two  spaces"}}, ""},
        {"/memory customer set a1 c1 n 42", "customer_memory_set",
         {{"agent_id", "a1"}, {"customer_id", "c1"}, {"key", "n"}, {"value", "42"}}, ""},  // text, never parsed
        {"/memory customer set a1  c1 k v", "", nullptr,
         "Usage: /memory customer set <agent-id> <customer-id> <key> <value...>\n"},
        {"/memory customer set a1 c1 k", "", nullptr,
         "Usage: /memory customer set <agent-id> <customer-id> <key> <value...>\n"},
        {"/memory customer get a1   c1 k extra", "customer_memory_get",
         {{"agent_id", "a1"}, {"customer_id", "c1"}, {"key", "k"}}, ""},
        {"/memory customer get a1 c1", "", nullptr, "Usage: /memory customer get <agent-id> <customer-id> <key>\n"},
        {"/memory customer list a1 c1", "customer_memory_list", {{"agent_id", "a1"}, {"customer_id", "c1"}}, ""},
        {"/memory customer search a1 c1 red  shoes", "customer_memory_search",
         {{"agent_id", "a1"}, {"customer_id", "c1"}, {"query", "red  shoes"}}, ""},
        {"/memory customer search a1 c1", "", nullptr,
         "Usage: /memory customer search <agent-id> <customer-id> <query...>\n"},
        {"/memory customer delete a1 c1 k", "", nullptr, dim("Cancelled.")},
        {"/memory customer delete a1 c1", "", nullptr,
         "Usage: /memory customer delete <agent-id> <customer-id> <key>\n"},
    };
    // The typed line is added to the failure text because every row fails at this same place.
    for (const auto& c : cases) EXPECT_TRUE(test::sends_or_refuses(c.line, c.tool, c.params, c.refusal)) << c.line;
}

// Feeds one scripted tool answer to each typed line and compares everything printed, colour codes
// and final newline included. It covers the success text, the error prefix of several commands and
// the fallbacks for answers with missing or wrongly typed fields.
TEST(CustomerCommands, AnswersBecomeLines) {
    // The host is the default `tovra_url` of `ShellFixture`, not the loopback address that answers
    // the call, so these lines show that the printed addresses come from the session's database
    // URL.
    constexpr std::string_view ADDRESSES =
        "  \x1b[2mcustomer_token mint:\x1b[0m http://old-db.example.invalid/api/agents/a1/customer_token\n"
        "  \x1b[2mchat endpoint:\x1b[0m       http://old-db.example.invalid/api/agents/a1/chat\n";
    // `answer` is served for the tool endpoint only. The lookups of agents and chats keep the
    // fixture's own answers, so a 500 here hits the command itself and not the resolving of its
    // ids.
    struct Case { std::string_view line; Answer answer; std::string printed; };
    const Case cases[] = {
        {"/webhook register h --event e --url https://x --secret s", Answer::json(200, R"({"id":"wh-1"})"),
         "\x1b[32mWebhook registered:\x1b[0m wh-1\n"},
        {"/webhook register h --event e --url https://x --secret s", Answer::json(200, "{}"),
         "\x1b[32mWebhook registered:\x1b[0m ?\n"},
        {"/webhook update w1 --enabled off", Answer::json(500, R"({"error":"store down"})"),
         "\x1b[31mFailed:\x1b[0m agent error: 500 Internal Server Error: store down\n"},
        {"/webhook test w1", Answer::json(200, R"({"ok":true,"status":204})"),
         green("Test fired \u2014 w1 returned status 204.")},
        {"/webhook test w1", Answer::json(200, R"({"status":-3})"),
         "\x1b[33mTest fired \u2014 w1 returned status 0.\x1b[0m\n"},
        {"/webhook receiver register r --function-label f --secret k", Answer::json(200, R"({"id":"rcv-1"})"),
         "\x1b[32mInbound webhook receiver registered:\x1b[0m rcv-1\n  POST events here: (url not returned)\n"},
        // A relative address is joined to the session's database URL.
        {"/webhook receiver register r --function-label f --secret k",
         Answer::json(200, R"({"id":"rcv-1","url":"/api/webhook/r"})"),
         "\x1b[32mInbound webhook receiver registered:\x1b[0m rcv-1\n"
         "  POST events here: http://old-db.example.invalid/api/webhook/r\n"},
        {"/webhook receiver", Answer::json(200, R"({"items":[
             {"name":"gh","id":"rcv-1","function_label":"on_push","signature_header":"X-Sig","enabled":false},
             {"name":"stripe\u001b[2J","enabled":"no"}]})"),
         "\x1b[1mWebhook receivers:\x1b[0m \x1b[2m(2 total)\x1b[0m\n"
         "  \x1b[1mgh\x1b[0m \x1b[2mid=rcv-1 fn=on_push header=X-Sig disabled\x1b[0m\n"
         "  \x1b[1mstripe[2J\x1b[0m \x1b[2mid=? fn=? header=X-Hub-Signature-256 enabled\x1b[0m\n"},
        {"/webhook receiver list", Answer::json(200, R"({"items":[]})"), dim("No webhook receivers registered.")},
        {"/agent publish a1 --any-origin", Answer::json(200, "{}"), green("Agent a1 published.") + std::string(ADDRESSES)},
        {"/agent publish a1 --any-origin", Answer::json(403, R"({"error":"not your agent"})"),
         "\x1b[31mFailed to publish:\x1b[0m agent error: 403 Forbidden: not your agent\n"},
        {"/agent unpublish a1", Answer::json(200, "{}"), green("Public endpoint disabled for a1.")},
        {"/sessions list a1", Answer::json(500, R"({"error":"down"})"),
         "\x1b[31mFailed to list sessions:\x1b[0m agent error: 500 Internal Server Error: down\n"},
        {"/sessions messages a1 c1", Answer::json(500, R"({"error":"down"})"),
         "\x1b[31mFailed to fetch messages:\x1b[0m agent error: 500 Internal Server Error: down\n"},
        {"/export-session a1 c1 --format markdown", Answer::json(200, R"({"body":"# Session\n\n**user**: hi\u001b[2J"})"),
         "# Session\n\n**user**: hi[2J\n"},
        {"/export-session a1 c1 --format yaml", Answer::json(200, R"({"body":"x"})"), "{\n  \"body\": \"x\"\n}\n"},
        {"/memory customer set a1 c1 k v", Answer::json(200, "{}"), green("Stored.")},
        {"/memory customer get a1 c1 k", Answer::json(200, "null"), dim("(no memory at key 'k')")},
        {"/memory customer get a1 c1 k", Answer::json(200, R"({"value":{"size":42}})"), "{\n  \"size\": 42\n}\n"},
        {"/memory customer get a1 c1 k", Answer::json(200, R"({"key":"k"})"), "null\n"},
        {"/memory customer list a1 c1", Answer::json(200, R"({"memories":[{"key":"size","value":"M"},{"value":3},{"key":"x"}]})"),
         "  \x1b[1msize\x1b[0m = \"M\"\n  \x1b[1m?\x1b[0m = 3\n  \x1b[1mx\x1b[0m = null\n"},
        {"/memory customer list a1 c1", Answer::json(200, "{}"), dim("(no memories)")},
        {"/memory customer search a1 c1 shoes", Answer::json(200, R"({"items":[]})"), "{\n  \"items\": []\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The answer is fixed when the fixture is built, so each case needs a new one.
        ShellFixture f(c.answer);
        EXPECT_EQ(f.type(c.line), c.printed);
    }
}

// Masking goes by key name and descends into nested objects: `secret` at the top of an item,
// `X-Api-Key` under `headers`, `Token` and `password` under `auth`. Neighbours such as `Accept`
// and `user` must survive, otherwise the list would be useless for checking a webhook.
TEST(CustomerCommands, WebhookListMasksSecretsAtAnyDepth) {
    ShellFixture f(Answer::json(200, R"({"items":[{"id":"wh-1","url":"https://x","secret":"s3cr3t",
        "headers":{"X-Api-Key":"k1","Accept":"json"},"auth":{"Token":"t","password":"p","user":"u"},
        "signing_key_id":null}],"count":1})"));
    auto printed = f.type("/webhook list");
    // The short values are searched for with their quotes, since a bare t or p also occurs in
    // ordinary text such as https. The long secret is searched for bare, which would also catch it
    // inside a larger string.
    for (std::string_view hidden : {"s3cr3t", "\"k1\"", "\"t\"", "\"p\""})
        EXPECT_EQ(printed.find(hidden), std::string::npos) << hidden << " in\n" << printed;
    // Comparing parsed JSON leaves the indentation free but still pins the structure.
    // `signing_key_id` stays null: an unset value is not replaced by asterisks, so the reader can
    // tell it from a hidden one.
    EXPECT_EQ(Json::parse(printed), Json::parse(R"({"items":[{"id":"wh-1","url":"https://x","secret":"***",
        "headers":{"X-Api-Key":"***","Accept":"json"},"auth":{"Token":"***","password":"***","user":"u"},
        "signing_key_id":null}],"count":1})"));
}

// Joins a relative receiver address to the database URL with exactly one slash between them,
// whichever side brings slashes.
TEST(CustomerCommands, RelativeAddressesJoinOnlyAKnownServer) {
    struct Case { std::string_view base, address, want; };
    const Case cases[] = {
        {"https://db.example//", "/api/webhook/r", "https://db.example/api/webhook/r"},
        {"https://db.example", "api/webhook/r", "https://db.example/api/webhook/r"},
        {"https://db.example", "https://other.example/in", "https://other.example/in"},
        {"", "/api/webhook/r", "/api/webhook/r"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_server_address(c.base, c.address), c.want) << c.base << c.address;
    // With no base the formatter still prints the path, so the user sees what the server returned
    // rather than the "(url not returned)" text used for a missing field.
    EXPECT_EQ(format_receiver_registered(Json{{"id", "r1"}, {"url", "/api/webhook/r"}}, ""),
              "\x1b[32mInbound webhook receiver registered:\x1b[0m r1\n  POST events here: /api/webhook/r\n");
}

// The two public addresses are computed locally from the database URL and the agent id. Commands
// that cannot work without a database URL refuse, while publishing goes ahead without one.
TEST(CustomerCommands, PublicAddressesAreBuiltWithoutAnyRequest) {
    // The id is encoded as one path segment: `a/1 x` becomes `a%2F1%20x`. An unescaped slash would
    // split it in two and name a different route.
    EXPECT_EQ(build_customer_token_url("https://db.example///", "a/1 x"),
              "https://db.example/api/agents/a%2F1%20x/customer_token");
    EXPECT_EQ(build_public_chat_url("", "a1"), "/api/agents/a1/chat");

    // The scripted answer is never used by this shell, because `public-url` makes no tool call.
    // The base ends in a slash to check that the printed addresses do not double it.
    ShellFixture f(Answer::json(200, "{}"), "https://db.example/");
    EXPECT_EQ(f.type("/agent public-url a1"),
              "\x1b[2mcustomer_token mint:\x1b[0m https://db.example/api/agents/a1/customer_token\n"
              "\x1b[2mchat endpoint:\x1b[0m       https://db.example/api/agents/a1/chat\n");
    // An empty `tovra_url` stands for a session with no database configured.
    ShellFixture no_db(Answer::json(200, "{}"), "");
    EXPECT_EQ(no_db.type("/agent public-url a1"), red("No tovra_url configured."));
    EXPECT_EQ(no_db.type("/agent customer-token a1"), red("No tovra_url configured."));
    // Publishing still works and shows the addresses as they stand.
    EXPECT_EQ(no_db.type("/agent publish a1 --any-origin"),
              green("Agent a1 published.") + "  \x1b[2mcustomer_token mint:\x1b[0m /api/agents/a1/customer_token\n"
                                             "  \x1b[2mchat endpoint:\x1b[0m       /api/agents/a1/chat\n");
    // `sent()` counts posts to the tool endpoint only, so a lookup of the agent's id would not
    // show up here.
    EXPECT_TRUE(f.sent().empty());
    // The one call is the publish; the two refused commands before it must have sent nothing.
    EXPECT_EQ(no_db.sent().size(), 1u);
}

// Minting posts straight to the agent's public route instead of the tool endpoint. The first half
// checks the request function alone, the second the typed command with a session that holds a key.
TEST(CustomerToken, MintedAsTheCustomersPageWouldAskWithoutTheSessionToken) {
    test::SessionFixture f;
    // The answer carries both `token` and `jwt` to pin which one is shown: `token` wins, and `jwt`
    // is used only when it is absent, as in the second half.
    f.server.on("POST", "/api/agents/a1/customer_token",
                Answer::json(200, R"({"token":"tok-1","jwt":"ignored","exp":1700000000})"));
    CustomerTokenArgs args{"a1", "cust-9", "https://shop.example.com"};
    // The extra slash on the base must not reach the path, or the request would miss the route
    // registered above. A numeric `exp` is printed as a bare number.
    EXPECT_EQ(request_customer_token(f.server.base_url() + "/", args),
              green("Customer token minted.") + "  \x1b[2mjwt:\x1b[0m        tok-1\n"
                                                "  \x1b[2mexpires_at:\x1b[0m 1700000000\n");
    auto sent = f.find_request("POST", "/api/agents/a1/customer_token");
    // The checks below dereference the result, so the test has to stop here if no such request
    // arrived.
    ASSERT_TRUE(sent);
    // nullopt means the header was not sent at all, which is stricter than an empty value.
    EXPECT_EQ(sent->header("authorization"), std::nullopt);
    EXPECT_EQ(sent->header("origin"), "https://shop.example.com");
    EXPECT_EQ(sent->header("content-type"), "application/json");
    EXPECT_EQ(Json::parse(sent->body), (Json{{"customer_id", "cust-9"}}));

    // The whole command through the shell: nothing of the user's credentials
    // goes along, whatever the session holds.
    ShellFixture shell(Answer::json(200, "{}"));
    // This answer has only `jwt`, and its expiry is a string. Expiry values are printed as JSON,
    // so a string keeps its quotes where the number above had none.
    shell.server.on("POST", "/api/agents/a1/customer_token", Answer::json(200, R"({"jwt":"j","expires_at":"2030-01-01T00:00:00Z"})"));
    // The agent built by the fixture points at a host that is not the loopback server, so it is
    // replaced by one whose database URL is the loopback address. The new one also carries the key
    // searched for at the end of the test.
    shell.shell.agent = std::shared_ptr<CliAgent>(shell.make_agent(shell.server.base_url(), "owner-secret-key"));
    EXPECT_EQ(shell.type("/agent customer-token a1"),
              green("Customer token minted.") + "  \x1b[2mjwt:\x1b[0m        j\n"
                                                "  \x1b[2mexpires_at:\x1b[0m \"2030-01-01T00:00:00Z\"\n");
    auto mint = shell.find_request("POST", "/api/agents/a1/customer_token");
    ASSERT_TRUE(mint);
    // Without `--customer-id` the body is an empty object rather than one with a null id, and
    // without `--origin` the header is left out.
    EXPECT_EQ(Json::parse(mint->body), Json::object());
    EXPECT_EQ(mint->header("origin"), std::nullopt);
    // Searches inside every header value, not just `authorization`, so the key is also found
    // behind a scheme prefix or under another header name.
    for (const auto& [name, value] : mint->headers) EXPECT_EQ(value.find("owner-secret-key"), std::string::npos) << name;
}

// Covers the answer formatter on its own, then real requests that are refused or cannot connect,
// then arguments rejected before any request is made.
TEST(CustomerToken, AnswersAndFailures) {
    struct Case { int status; std::string_view body; std::string printed; };
    // A refusal prints the status and the raw body, so an empty body leaves just the space after
    // the colon. 201 counts as success like 200. A `token` of 7 is not a string and is treated as
    // missing, whereas `expires_at` only has to be present: null prints as null, and only its
    // absence gives "(no expires field)".
    const Case cases[] = {
        {403, "origin not allowed: https://evil.example",
         "\x1b[31mToken mint rejected (403 Forbidden):\x1b[0m origin not allowed: https://evil.example\n"},
        {500, "", "\x1b[31mToken mint rejected (500 Internal Server Error):\x1b[0m \n"},
        {200, "{}", green("Customer token minted.") + "  \x1b[2mjwt:\x1b[0m        (no token field in response)\n"
                                                      "  \x1b[2mexpires_at:\x1b[0m (no expires field)\n"},
        {201, R"({"token":7,"expires_at":null})",
         green("Customer token minted.") + "  \x1b[2mjwt:\x1b[0m        (no token field in response)\n"
                                           "  \x1b[2mexpires_at:\x1b[0m null\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_customer_token_answer(c.status, c.body), c.printed) << c.body;
    // Only the prefix is compared, because the rest is the parser's own message.
    EXPECT_TRUE(format_customer_token_answer(200, "<html>").starts_with("\x1b[31mFailed to parse response:\x1b[0m "));
    // An answer nested past any sane depth is refused, not parsed into a stack overflow.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(format_customer_token_answer(200, deep).starts_with("\x1b[31mFailed to parse response:\x1b[0m "));

    // The 403 through the loopback server, raw body and all.
    test::SessionFixture f;
    f.server.on("POST", "/api/agents/a1/customer_token", Answer::text(403, "origin not allowed"));
    EXPECT_EQ(request_customer_token(f.server.base_url(), {"a1", std::nullopt, "https://evil.example"}),
              "\x1b[31mToken mint rejected (403 Forbidden):\x1b[0m origin not allowed\n");

    // Nobody listening: one network-error line, no exception.
    std::string closed;
    {
        // The server lives just for this block. Its destructor gives up the port, which leaves a
        // well-formed local address that refuses connections.
        test::LoopbackServer gone;
        closed = gone.base_url();
    }
    // The text after the prefix depends on the system's network error, so it is left open.
    EXPECT_TRUE(request_customer_token(closed, {"a1", std::nullopt, std::nullopt}).starts_with("\x1b[31mNetwork error:\x1b[0m "));

    ShellFixture shell;
    // The x belongs to `--origin` and must not be taken for the agent id, so the line has no id
    // and gets the usage text.
    EXPECT_EQ(shell.type("/agent customer-token --origin x"),
              "Usage: /agent customer-token <id> [--customer-id X] [--origin https://...]\n");
    // The quotes keep the carriage return and the space inside one argument. The value would go
    // into a request header, where a line break could start a second header, so it is refused
    // before sending.
    EXPECT_EQ(shell.type("/agent customer-token a1 --origin \"a\rX-Evil: 1\""),
              red("--origin must not contain control characters"));
}

// Checks the session table with its column widths, then the transcript with its order and its
// placeholders for missing fields.
TEST(CustomerFormat, SessionsAndTranscript) {
    // Longer than the 32-character column: the id is cut to 31 characters plus an ellipsis, which
    // keeps the later columns aligned.
    std::string long_id(40, 'c');
    auto text = format_customer_sessions(Json::parse(R"({"items":[
        {"customer_id":")" + long_id + R"(","message_count":12,"last_activity":"2024-05-02T10:00:00Z","first_activity":"2024-05-01T09:00:00Z"},
        {"customer_id":3,"message_count":-1}]})"));
    // The second row shows the fallbacks: the numeric id 3 prints as ?, the count of -1 as 0, and
    // both missing times as ?.
    EXPECT_EQ(text, "\x1b[1m" + pad("customer_id", 32) + " " + pad("messages", 10) + " " + pad("last_activity", 26) +
                        " first_activity\x1b[0m\n" + std::string(31, 'c') + "\u2026 " + pad("12", 10) + " " +
                        pad("2024-05-02T10:00:00Z", 26) + " 2024-05-01T09:00:00Z\n" + pad("?", 32) + " " +
                        pad("0", 10) + " " + pad("?", 26) + " ?\n\n" +
                        dim("2 session(s). Drill in with /sessions messages <agent-id> <customer-id>."));
    // `items` that is not an array is treated like an empty list instead of raising an error.
    EXPECT_EQ(format_customer_sessions(Json{{"items", "x"}}), dim("(no customer sessions)"));

    // Sent newest first, shown oldest first.
    EXPECT_EQ(format_customer_session_messages(Json::parse(R"({"items":[
        {"role":"assistant","created_at":"t2","content":"Size M\u001b[2J fits."},
        {"role":"user","created_at":"t1","content":"Which size?"},
        {"role":"system"}]})")),
              "[?] system: \n[t1] \x1b[32muser\x1b[0m: Which size?\n[t2] \x1b[1massistant\x1b[0m: Size M[2J fits.\n");
    EXPECT_EQ(format_customer_session_messages(Json::object()), dim("(no messages)"));
}

// Deleting a customer's memory needs an explicit yes on a terminal. The same command is answered
// twice against one server, first with plain Enter and then with y.
TEST(CustomerMemory, DeleteAsksWithNoPreselected) {
    test::SessionFixture f;
    f.server.on("POST", std::string(test::EXECUTE), Answer::json(200, R"({"deleted":true})"));
    auto remove = [](CliAgent& agent) { cmd_customer_memory_delete(agent, "a1 c1 size"); };
    // Reads the server's full request log on every call, so the result accumulates over both
    // prompts. Requests to other paths are filtered out.
    auto calls = [&] {
        std::vector<Json> out;
        for (const auto& r : f.server.requests())
            if (r.path == test::EXECUTE) out.push_back(Json::parse(r.body));
        return out;
    };
    // A lone carriage return accepts the preselected choice, which has to be No.
    EXPECT_TRUE(test::answer_on_terminal(f, remove, "Delete memory 'size' of customer 'c1' (agent 'a1')?", "\r",
                                         "Cancelled."));
    // This has to be checked before the second prompt, because the log is never cleared.
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(test::answer_on_terminal(f, remove, "Delete memory", "y\r", "Deleted."));
    // Exactly one call after both prompts, so the cancelled attempt added nothing, and the key,
    // customer and agent land in their own parameters.
    EXPECT_EQ(calls(), (std::vector<Json>{{{"tool", "customer_memory_delete"},
                                           {"params", {{"agent_id", "a1"}, {"customer_id", "c1"}, {"key", "size"}}}}}));
}
