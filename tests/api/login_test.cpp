/*
 * Checks how login trades an identity token for a session token and what each outcome does to the
 * token the client holds. A 200 with a token replaces it for every copy of the client, a 403 with
 * a JSON object is returned as an ordinary answer, and other statuses, unreadable bodies and a
 * dead connection throw VeskError. Where the held token matters, bearer_seen sends a further
 * request and reads the header that really went out.
 */
#include "api/login.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "error.hpp"
#include "support/loopback_server.hpp"

using namespace vesk;
using namespace vesk::api;
using test::Answer;
using test::LoopbackServer;

namespace {

// The bearer token a later request of this client carries, if any.
std::optional<std::string> bearer_seen(LoopbackServer& server, const VeskClient& client) {
    server.on("GET", "/probe", Answer::json(200, "{}"));
    // Taken before the probe is sent, so the helper finds its own request however many the test
    // made earlier.
    auto before = server.requests().size();
    client.auth_get("/probe").send();
    auto req = server.wait_for_request(before + 1);
    // Differs from an absent header on purpose: a lost probe then fails the checks for "no bearer"
    // instead of satisfying them.
    if (!req) return std::string("<no request>");
    return req->header("authorization");
}

}  // namespace

TEST(Login, ExchangesTheIdentityTokenWithoutTheOldBearer) {
    LoopbackServer server;
    server.on("POST", "/auth/login",
              Answer::json(200, R"({"token":"session-2","name":"Ann","email":"ann@example.com","extra":1})"));
    VeskClient client(server.base_url());
    client.set_token("session-1");
    // Copied before the login, so the new token can reach this client only through state that the
    // copies share.
    VeskClient other = client;

    auto answer = client.login("id-token");
    EXPECT_EQ(answer.token, "session-2");
    EXPECT_EQ(answer.name, "Ann");
    EXPECT_EQ(answer.email, "ann@example.com");

    auto req = server.wait_for_request(1);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->method, "POST");
    EXPECT_EQ(req->path, "/auth/login");
    EXPECT_FALSE(req->header("authorization"));
    EXPECT_EQ(req->header("content-type"), "application/json");
    EXPECT_EQ(req->body, R"({"access_token":"id-token"})");
    // Every copy of the client uses the new token from now on.
    EXPECT_EQ(bearer_seen(server, other), "Bearer session-2");
}

// A 403 does not throw here: its body is decoded like a success, so the caller can read the role
// and the reason. A null terms_accepted reads as not given.
TEST(Login, ARefusalWithoutATokenKeepsTheOldOne) {
    LoopbackServer server;
    server.on("POST", "/auth/login",
              Answer::json(403, R"({"user_role":"pending","terms_accepted":null,"error":"Pending approval"})"));
    VeskClient client(server.base_url());
    client.set_token("session-1");

    auto answer = client.login("id-token");
    EXPECT_FALSE(answer.token);
    EXPECT_EQ(answer.user_role, "pending");
    EXPECT_FALSE(answer.terms_accepted);
    EXPECT_EQ(answer.error, "Pending approval");
    EXPECT_EQ(bearer_seen(server, client), "Bearer session-1");
}

TEST(Login, OtherStatusesFail) {
    struct Case {
        const char* why;
        Answer answer;
        VeskError want;
    };
    // For a failed status the text after the reason phrase is the "error" member if that is a
    // string, so {"error":"boom"} adds "boom"; otherwise it is the raw body. A 401 ignores its
    // body. The 200 and 403 rows fail later, while their bodies are decoded.
    const Case cases[] = {
        {"401", Answer::json(401, R"({"error":"nope"})"), VeskError::unauthorized()},
        {"500 with an error member", Answer::json(500, R"({"error":"boom"})"),
         VeskError::agent("500 Internal Server Error: boom")},
        {"500 with plain text", Answer::text(500, "down for maintenance"),
         VeskError::agent("500 Internal Server Error: down for maintenance")},
        {"error member that is not a text", Answer::json(502, R"({"error":{"code":1}})"),
         VeskError::agent(R"(502 Bad Gateway: {"error":{"code":1}})")},
        {"201 is not success here, token or not", Answer::json(201, R"({"token":"t"})"),
         VeskError::agent(R"(201 Created: {"token":"t"})")},
        {"200 that is not JSON", Answer::text(200, "<html>"),
         VeskError::agent("login response parse error: parse error at line 1, column 1: syntax error while "
                          "parsing value - invalid literal; last read: '<'")},
        {"403 that is not an object", Answer::json(403, "\"no\""),
         VeskError::agent("login response parse error: invalid type: string \"no\", expected struct LoginResponse")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer server;
        server.on("POST", "/auth/login", c.answer);
        VeskClient client(server.base_url());
        try {
            client.login("id-token");
            ADD_FAILURE() << "expected a failure";
        } catch (const VeskError& e) {
            EXPECT_EQ(e, c.want) << e.debug_string();
        }
        // No token was set beforehand, so a bearer here could only come from the failed login.
        // This matters for the 201 row, whose body does carry a token.
        EXPECT_FALSE(bearer_seen(server, client));
    }
}

TEST(Login, NoAnswerFailsWithTheTransportText) {
    VeskClient client(fmt::format("http://127.0.0.1:{}", LoopbackServer::unused_port()));
    try {
        client.login("id-token");
        ADD_FAILURE() << "expected a failure";
    } catch (const VeskError& e) {
        EXPECT_EQ(e.kind(), VeskError::Kind::Agent);
        // Only the start is compared, because the URL that follows contains a port chosen at run
        // time.
        EXPECT_TRUE(e.text().starts_with("login failed: error sending request for url (")) << e.text();
    }
}
