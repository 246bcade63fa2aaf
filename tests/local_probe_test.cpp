/*
 * Checks the health probe against a loopback server: a 2xx answer within the time limit is
 * healthy, while an error status, a late answer, a refused connection or an unusable URL gives
 * false. Recorded requests show what the probe sent.
 */
#include "local_probe.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"

using namespace std::chrono_literals;
using vesk::test::Answer;
using vesk::test::LoopbackServer;

TEST(ProbeHealth, OnlyATimelySuccessCountsAsHealthy) {
    LoopbackServer server;
    server.on("GET", "/health", Answer::text(204, ""));
    server.on("GET", "/api/health", Answer::text(200, "ok"));
    server.on("GET", "/broken", Answer::text(500, "down"));
    server.on("GET", "/slow", Answer{200, {}, "late", "text/plain", 10s});  // past the 2 s limit
    struct Case { std::string_view path; bool want; };
    // "/missing" has no handler registered, so it stands for a server that is up but lacks the
    // route.
    const Case cases[] = {
        {"/health", true}, {"/api/health", true}, {"/missing", false}, {"/broken", false}, {"/slow", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(vesk::local_probe::probe_health(server.base_url(), c.path), c.want);
    }
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    // The cases run in order, so entry 0 is the "/health" probe; it carries no credentials.
    EXPECT_EQ(reqs[0].header("authorization"), std::nullopt);
}

TEST(ProbeHealth, TrailingSlashesOfTheBaseAreDropped) {
    LoopbackServer server;
    server.on("GET", "/health", Answer::text(204, ""));
    EXPECT_TRUE(vesk::local_probe::probe_health(server.base_url() + "///", "/health"));
    // Asserted first, because the next line indexes the list.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/health");
}

TEST(ProbeHealth, NoServerOrNoUrlIsNotHealthy) {
    const int closed_port = LoopbackServer::unused_port();
    EXPECT_FALSE(vesk::local_probe::probe_health("http://127.0.0.1:" + std::to_string(closed_port), "/health"));
    EXPECT_FALSE(vesk::local_probe::probe_health("not a url", "/health"));
}
