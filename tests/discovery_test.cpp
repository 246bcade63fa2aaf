/*
 * Checks how the app server is asked for the user's servers and how its reply becomes an offer to
 * pick from. `discover` posts the access token and throws a `VeskError` on an HTTP error or bad
 * JSON; `discovery_failure_message` then turns that text into the line shown. `build_offer` merges
 * the reply with the local server, and `server_row` prints one entry. Texts from the server pass
 * through the last step before display, so they are tested with control sequences in them.
 */
#include "discovery.hpp"

#include <gtest/gtest.h>

#include "error.hpp"
#include "support/hostile.hpp"
#include "support/loopback_server.hpp"

namespace vesk::discovery {
namespace {

TEST(Discover, PostsTokenToTrimmedAppUrl) {
    test::LoopbackServer server;
    server.on("POST", "/api/auth/discover", test::Answer::json(201, R"({"vesk_servers":[]})"));
    // The route is registered with its exact path, so this succeeds only if both trailing slashes
    // are cut off.
    auto reply = discover(server.base_url() + "//", "tok");
    EXPECT_TRUE(reply.is_object());  // any status below 400 is success
    auto req = server.requests().at(0);
    EXPECT_EQ(req.body, R"({"access_token":"tok"})");
    EXPECT_EQ(req.header("content-type"), "application/json");
}

TEST(Discover, FailuresAndTheLineShown) {
    test::LoopbackServer server;
    server.on("POST", "/api/auth/discover", test::Answer::json(500, R"({"error":"no tenant"})"));
    try {
        discover(server.base_url(), "t");
        FAIL();
    } catch (const VeskError& e) {
        // The body stays whole inside the error text, because the next call finds the JSON there
        // and takes only its `error` member.
        EXPECT_EQ(std::string(e.what()), "agent error: discover HTTP 500: {\"error\":\"no tenant\"}");
        EXPECT_EQ(discovery_failure_message(e.what()), "no tenant");
    }
    server.on("POST", "/api/auth/discover", test::Answer::text(200, "not json"));
    try {
        discover(server.base_url(), "t");
        FAIL();
    } catch (const VeskError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("agent error: discover JSON: "));
        // Without an error record in the text there is nothing to pick out, and it comes back
        // unchanged.
        EXPECT_EQ(discovery_failure_message(e.what()), e.what());
    }
    EXPECT_EQ(discovery_failure_message("x {\"error\": 5}"), "x {\"error\": 5}");  // not a text member
}

// The discovery server's texts reach the terminal (the failure line, the
// pick list) without their control sequences.
TEST(Discover, ItsTextsLoseTheirControlSequences) {
    const std::string hostile(test::HOSTILE);
    const Json error_body = {{"error", "no " + hostile}};
    const Json server = {{"subdomain", "a" + hostile}, {"status", "up\r\n"}, {"zone", hostile}};
    // Covers an error record, plain text and a table row. `dump()` escapes control characters, so
    // in the first case they reappear only once the JSON is parsed; cleaning the text before that
    // would miss them.
    for (const auto& shown : {discovery_failure_message("discover HTTP 500: " + error_body.dump()),
                              discovery_failure_message("discover HTTP 500: " + hostile), server_row(server)}) {
        EXPECT_EQ(test::hostile_sequence_in(shown), std::nullopt) << shown;
        // A line break would split the failure line or a row of the pick list.
        EXPECT_EQ(shown.find_first_of("\r\n"), std::string::npos) << shown;
    }
    EXPECT_EQ(discovery_failure_message("x " + error_body.dump()), "no " + std::string(vesk::test::HOSTILE_SHOWN));
}

TEST(BuildOffer, LocalServerFirstAndOnlyOnce) {
    // The databases are only counted, so their elements can be of any type.
    auto reply = Json::parse(R"({"vesk_servers":[{"subdomain":"a","full_path":"https://a"}],"databases":[1,2],"x":1})");
    auto offer = build_offer(&reply, true, "http://localhost:3100");
    ASSERT_EQ(offer.servers.size(), 2u);
    EXPECT_EQ(server_row(offer.servers[0]), "localhost (dev)  running  local");
    EXPECT_EQ(offer.databases, 2u);

    // The local address is already listed, so no second entry is added and the listed one is kept.
    // It has no name or status, hence the question marks, and its empty last column leaves
    // trailing blanks.
    auto listed = Json::parse(R"({"vesk_servers":[{"full_path":"http://localhost:3100"}]})");
    offer = build_offer(&listed, true, "http://localhost:3100");
    ASSERT_EQ(offer.servers.size(), 1u);
    EXPECT_EQ(server_row(offer.servers[0]), "?  ?  ");

    // A null reply is allowed and offers nothing when there is no local server either.
    offer = build_offer(nullptr, false, "http://localhost:3100");
    EXPECT_TRUE(offer.servers.empty());
    // Members of the wrong type count as empty and do not throw.
    auto wrong_types = Json::parse(R"({"vesk_servers":{},"databases":"3"})");
    offer = build_offer(&wrong_types, false, "");
    EXPECT_TRUE(offer.servers.empty());
    EXPECT_EQ(offer.databases, 0u);
}

}  // namespace
}  // namespace vesk::discovery
