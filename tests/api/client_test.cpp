/*
 * Checks how the HTTP client builds URLs and headers, and how it turns answers into values, errors
 * and log lines. The plain string cases need no network; the others send real requests over the
 * loopback interface and check the decoded result, the thrown VeskError or the request the server
 * recorded. An answer has to be scripted before the request that needs it goes out. Expected
 * errors are held as optional values, so one loop can run rows that succeed and rows that must
 * throw.
 */
#include "api/client.hpp"

#include <gtest/gtest.h>

#include "attachment.hpp"
#include "log.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using vesk::Attachment;
using vesk::Json;
using vesk::VeskError;
using vesk::api::encode;
using vesk::api::VeskClient;
using vesk::test::Answer;
using vesk::test::LoopbackServer;

namespace {

// Keeps test runs out of the user's log file; the in-memory ring still fills.
class ClientTest : public ::testing::Test {
protected:
    // Members are built in this order: the variable is set before the server and the client exist,
    // and it outlives both.
    vesk::test::ScopedEnv no_log_{"LOG_FILE", "off"};
    LoopbackServer server_;
    // The extra slash makes each fixture test rely on the trimming of the base; untrimmed, "/r"
    // would go out as "//r" and miss its route. The initializer reads server_, so server_ has to
    // stay declared above.
    VeskClient client_{server_.base_url() + "/"};
};

// Compares the whole message, not a part of it, so an expected line must be given complete. Any
// recent entry counts, whichever case wrote it.
bool logged(std::string_view level, std::string_view message) {
    for (const auto& e : vesk::log::recent_entries())
        if (e.tag == "http" && e.level == level && e.message == message) return true;
    return false;
}

}  // namespace

// The paths bring their own leading slash, so dropping the trailing ones of the base leaves
// exactly one at the seam.
TEST(VeskClientUrl, TrailingSlashesOfTheBaseAreDropped) {
    struct Case { std::string_view base, path, want; };
    const Case cases[] = {
        {"srv/api///", "/goals", "srv/api/goals"},
        {"http://h:1/", "/chats/x", "http://h:1/chats/x"},
        {"///", "/goals", "/goals"},  // only slashes: nothing is left of the base
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(VeskClient(c.base).url(c.path), c.want);
    }
}

// The input is treated as one path segment or query value, so even "/" is escaped. Dots are
// escaped when they are the entire text, "." or ".."; in "../x" the escaped slash already keeps
// the dots from forming a segment of their own.
TEST(Encode, ReplacesReservedCharactersAndDotSegments) {
    struct Case { std::string_view in, want; };
    const Case cases[] = {
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {"x&y=z#w?v/u", "x%26y%3Dz%23w%3Fv%2Fu"},
        {"%20", "%2520"},  // already encoded text is encoded again
        {"a+b", "a+b"},
        {"é", "é"},
        {"", ""},
        {"a\nb\x7f", "a%0Ab%7F"},   // control characters cannot split a request line
        {"..", "%2E%2E"},           // would otherwise address the parent resource
        {".", "%2E"},
        {"...", "..."},
        {"../x", "..%2Fx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(encode(c.in), c.want);
    }
}

TEST_F(ClientTest, HeadersDependOnTheVerbAndTheSharedToken) {
    using Builder = vesk::platform::http::RequestBuilder (VeskClient::*)(std::string_view) const;
    struct Case { const char* method; Builder build; bool json_type; };
    // The five builders share one signature, so pointers to members let a single loop run each
    // verb.
    const Case cases[] = {
        {"GET", &VeskClient::auth_get, false},
        {"DELETE", &VeskClient::auth_delete, false},
        {"POST", &VeskClient::auth_post, true},  // even without a body
        {"PUT", &VeskClient::auth_put, true},
        {"PATCH", &VeskClient::auth_patch, true},
    };
    for (const auto& c : cases) server_.on(c.method, "/r", Answer::text(200, ""));

    // Taken before the token is set, so a token seen later through client_ must come from shared
    // state and not from the copying.
    VeskClient copy = client_;
    auto before = client_.auth_get("/r");  // built before the token is set
    size_t n = 0;
    for (const auto& c : cases) (client_.*c.build)("/r").send();
    copy.set_token("tok-1");  // set through a copy: every copy sees it
    for (const auto& c : cases) (client_.*c.build)("/r").send();
    before.send();

    auto reqs = server_.requests();
    // Five requests without a token, five with it, then the early builder: 5 + 5 + 1 = 11. The
    // recorded order is what ties a request to its row.
    ASSERT_EQ(reqs.size(), 11u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto& anon = reqs[n];
        // The offset 5 is the number of rows: POST is row 2, so its requests are 2 and 7. A new
        // verb also changes this offset, the 11 above and the index 10 below.
        const auto& authed = reqs[n + 5];
        ++n;
        EXPECT_EQ(anon.method, c.method);
        EXPECT_EQ(anon.header("authorization"), std::nullopt);
        EXPECT_EQ(authed.header("authorization"), "Bearer tok-1");
        auto want_type = c.json_type ? std::optional<std::string>("application/json") : std::nullopt;
        EXPECT_EQ(anon.header("content-type"), want_type);
        EXPECT_EQ(authed.header("content-type"), want_type);
    }
    // The header is fixed when the builder is made, not when it is sent: this request went out
    // last, yet carries no token.
    EXPECT_EQ(reqs[10].header("authorization"), std::nullopt);
}

TEST_F(ClientTest, JsonResponseMapsStatusesOntoErrors) {
    struct Case {
        int status;
        std::string body;
        std::optional<VeskError> want;  // none: decodes
        std::string log_line;            // the WARN line, when one is expected
    };
    const Case cases[] = {
        {200, R"({"mime_type":"image/png","data":"AA=="})", std::nullopt, ""},
        {200, "", VeskError::agent("JSON parse error: error decoding response body"), ""},
        {200, R"({"mime_type":"image/png"})", VeskError::agent("JSON parse error: error decoding response body"), ""},
        // a number out of a double's range and a value nested too deep are unreadable like any bad text
        {200, R"({"mime_type":"image/png","data":"AA==","n":1e999})",
         VeskError::agent("JSON parse error: error decoding response body"), ""},
        {200, R"({"mime_type":"image/png","data":"AA==","n":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         VeskError::agent("JSON parse error: error decoding response body"), ""},
        {401, "nope", VeskError::unauthorized(), "/r → 401"},
        {404, "gone", VeskError::not_found(), "/r → 404 Not Found"},
        // the server's explanation of what is missing replaces the bare words
        {404, R"({"error":" eval not found: eval-9 "})", VeskError::not_found("eval not found: eval-9"),
         "/r → 404 Not Found: eval not found: eval-9"},
        {404, R"({"error":""})", VeskError::not_found(), ""},
        {500, R"({"error":"boom"})", VeskError::agent("500 Internal Server Error: boom"),
         "/r → 500 Internal Server Error: boom"},
        // an "error" that is not a text shows the whole body
        {500, R"({"error":{"code":1}})", VeskError::agent(R"(500 Internal Server Error: {"error":{"code":1}})"), ""},
        // a 503 is an agent error like any other, never ServiceUnavailable
        {503, "down", VeskError::agent("503 Service Unavailable: down"), "/r → 503 Service Unavailable: down"},
        {599, "odd", VeskError::agent("599 <unknown status code>: odd"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body);
        server_.on("GET", "/r", Answer::json(c.status, c.body));
        // Sending stays outside the try because a 401 or 500 is still an answer here;
        // json_response is what judges the status. The query is sent, but the expected log lines
        // begin with "/r →", without "?x=1".
        auto resp = VeskClient::send(client_.auth_get("/r?x=1"), "read");
        try {
            auto got = VeskClient::json_response<Attachment>(resp);
            EXPECT_FALSE(c.want) << "decoded unexpectedly";
            EXPECT_EQ(got, (Attachment{"image/png", "AA=="}));
        } catch (const VeskError& e) {
            ASSERT_TRUE(c.want) << e.debug_string();
            EXPECT_EQ(e, *c.want) << e.debug_string();
        }
        // An empty log_line means the row makes no statement about logging, not that nothing was
        // logged.
        if (!c.log_line.empty()) {
            EXPECT_TRUE(logged("WARN", c.log_line)) << c.log_line;
        }
    }
}

TEST_F(ClientTest, RawJsonResultsKeepTheWholeValue) {
    server_.on("GET", "/raw", Answer::json(200, R"({"b":[1,2],"a":null})"));
    auto value = VeskClient::call_json<Json>(client_.auth_get("/raw"), "read raw");
    // Compared as values, so key order does not matter, while a dropped null "a" would fail.
    EXPECT_EQ(value, Json::parse(R"({"a":null,"b":[1,2]})"));
}

// Unlike json_response, call puts the context in front, reports a 404 as an agent error and shows
// a JSON error body unopened. The 500 row therefore ends in {"error":"boom"} where json_response
// gives just boom. A 401 is the exception and carries no context.
TEST_F(ClientTest, RequireSuccessTestsUnauthorizedFirstAndKeepsTheBody) {
    struct Case { int status; std::string body; std::optional<VeskError> want; };
    const Case cases[] = {
        {204, "", std::nullopt},
        {200, "not json at all", std::nullopt},  // the body is not needed
        {401, "x", VeskError::unauthorized()},
        {404, "no chat", VeskError::agent("delete chat: 404 Not Found: no chat")},
        {500, R"({"error":"boom"})", VeskError::agent(R"(delete chat: 500 Internal Server Error: {"error":"boom"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server_.on("DELETE", "/chats/c1", Answer::text(c.status, c.body));
        try {
            VeskClient::call(client_.auth_delete("/chats/" + encode("c1")), "delete chat");
            EXPECT_FALSE(c.want);
        } catch (const VeskError& e) {
            ASSERT_TRUE(c.want) << e.debug_string();
            EXPECT_EQ(e, *c.want) << e.debug_string();
        }
    }
    EXPECT_TRUE(logged("WARN", "/chats/c1 → 404 Not Found: no chat"));
}

TEST_F(ClientTest, LogLinesNeverCarryTheToken) {
    client_.set_token("secret-token-value");
    server_.on("POST", "/goals", Answer::json(500, R"({"error":"boom"})"));
    // The 500 makes the call fail, which is when a WARN line is written, so there is something to
    // search.
    EXPECT_THROW(VeskClient::call(client_.auth_post("/goals").json({{"k", "body-secret"}}), "create goal"),
                 VeskError);
    for (const auto& e : vesk::log::recent_entries()) {
        EXPECT_EQ(e.message.find("secret-token-value"), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find("body-secret"), std::string::npos) << e.message;
    }
}

TEST_F(ClientTest, DotIdsStayInsideTheirResource) {
    // The route is scripted in its escaped form. Were the path resolved to "/" on the way, no
    // scripted answer would match and the call would throw.
    server_.on("DELETE", "/chats/%2E%2E", Answer::text(204, ""));
    VeskClient::call(client_.auth_delete("/chats/" + encode("..")), "delete chat");
    auto req = server_.wait_for_request(1);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->path, "/chats/%2E%2E");
}

TEST(VeskClientSend, NoAnswerUsesTheMethodsFailureTemplate) {
    const int closed_port = LoopbackServer::unused_port();
    VeskClient client("http://127.0.0.1:" + std::to_string(closed_port));
    try {
        VeskClient::send(client.auth_post("/goals/g1/approve"), "approve goal");
        FAIL() << "expected a send failure";
    } catch (const VeskError& e) {
        EXPECT_EQ(e.kind(), VeskError::Kind::Agent);
        auto want = fmt::format("approve goal failed: error sending request for url (http://127.0.0.1:{}/goals/g1/approve)",
                                closed_port);
        // Just the beginning is compared, since the text after the URL may depend on the system.
        EXPECT_TRUE(e.text().starts_with(want)) << e.text();
    }
}

TEST(VeskClientSend, AnOversizedAnswerIsTheRequestsOwnFailure) {
    LoopbackServer server;
    // One byte over the cap. The blanks are no valid JSON either, so the text checked below tells
    // the cap apart from a parse error.
    server.on("GET", "/config", Answer::json(200, std::string(vesk::platform::http::MAX_ANSWER_BYTES + 1, ' ')));
    VeskClient client(server.base_url());
    try {
        client.get_config();
        FAIL() << "expected the cap";
    } catch (const VeskError& e) {
        EXPECT_EQ(e.kind(), VeskError::Kind::Agent);
        EXPECT_EQ(e.text(), "get config failed: answer larger than 64 MiB");
    }
}

TEST(AttachmentRecord, JsonFormListsMimeTypeThenData) {
    Attachment a{"text/plain", "aGk="};
    // Compared as text because the order matters here: mime_type comes first although data sorts
    // before it. Reading, below, accepts either order.
    EXPECT_EQ(vesk::rec::write(a).dump(), R"({"mime_type":"text/plain","data":"aGk="})");
    EXPECT_EQ(vesk::rec::parse<Attachment>(R"({"data":"aGk=","mime_type":"text/plain"})"), a);
}
