/*
 * Exercises the HTTP client over real sockets against a loopback server that records what it
 * receives. The first group checks requests, answers, redirects, errors and connection reuse; the
 * second reads bodies piece by piece through a feed that the test controls from the server's side.
 * The last tests cover interruption and the size cap, where a client must give up a transfer that
 * the server would continue. Short timeouts are the behaviour under test, while the long ones
 * merely keep a failing test from hanging.
 */
#include "platform/http.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "platform/interrupt.hpp"
#include "support/loopback_server.hpp"

using namespace std::chrono_literals;
namespace http = vesk::platform::http;
using vesk::platform::Chunk;
using vesk::test::Answer;
using vesk::test::LoopbackServer;

TEST(Http, BodiesAndContentTypesGoOutAsBuilt) {
    LoopbackServer server;
    server.on("POST", "/json", Answer::text(200, "ok"));
    server.on("POST", "/form", Answer::text(200, "ok"));
    server.on("PUT", "/empty", Answer::text(200, "ok"));
    server.on("DELETE", "/gone", Answer::text(200, "ok"));
    http::Client client(5s);
    auto base = server.base_url();

    client.post(base + "/json").json({{"b", 1}, {"a", "x y"}}).send();
    // A space becomes "+", the reserved characters & = / become %26, %3D and %2F, and é is encoded
    // as its two UTF-8 bytes, C3 A9.
    client.post(base + "/form").form({{"grant_type", "device code"}, {"k", "a&b=c/é"}}).send();
    client.request(http::Method::Put, base + "/empty").send();
    client.request(http::Method::Delete, base + "/gone").send();

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].body, R"({"a":"x y","b":1})");  // compact, keys sorted
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_EQ(reqs[1].body, "grant_type=device+code&k=a%26b%3Dc%2F%C3%A9");
    EXPECT_EQ(reqs[1].header("content-type"), "application/x-www-form-urlencoded");
    // curl would otherwise invent a form content type for an empty PUT
    EXPECT_EQ(reqs[2].header("content-type"), std::nullopt);
    EXPECT_EQ(reqs[2].header("content-length"), "0");
    EXPECT_EQ(reqs[3].method, "DELETE");
    EXPECT_EQ(reqs[3].header("content-type"), std::nullopt);
    // curl can add "Expect: 100-continue" to requests with a body by itself; none may go out here.
    for (const auto& r : reqs) EXPECT_EQ(r.header("expect"), std::nullopt) << r.path;
}

TEST(Http, ResponseCarriesStatusHeadersAndBody) {
    LoopbackServer server;
    server.on("GET", "/x", Answer{418, {{"X-Thing", "v"}}, "short and stout", "text/plain", {}});
    auto resp = http::Client(5s).get(server.base_url() + "/x?q=1").send();
    EXPECT_EQ(resp.status(), 418);
    EXPECT_FALSE(resp.is_success());
    EXPECT_EQ(resp.path(), "/x");  // no query
    // The server sent "X-Thing": header names are looked up without regard to case.
    EXPECT_EQ(resp.header("x-thing"), "v");
    EXPECT_EQ(resp.text(), "short and stout");
}

TEST(Http, StatusTextUsesTheStandardPhrase) {
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
    // 599 has no standard phrase, so the placeholder is used instead of an empty text.
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

TEST(Http, PathsGoOutExactlyAsGiven) {
    LoopbackServer server;
    http::Client client(5s);
    // Without this, curl would squash "/chats/.." into "/".
    client.request(http::Method::Delete, server.base_url() + "/chats/../x/./y").send();
    // No handler is registered for this path. The answer does not matter, just the path the server
    // recorded.
    auto req = server.wait_for_request(1);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->path, "/chats/../x/./y");
}

TEST(Http, RedirectsKeepTheBearerOnlyOnTheSameHost) {
    LoopbackServer origin, other;
    // "localhost" is another host name than 127.0.0.1, though both are loopback.
    auto other_url = "http://localhost:" + std::to_string(other.port()) + "/landed";
    origin.on("GET", "/away", Answer{302, {{"Location", other_url}}, "", "text/plain", {}});
    // A relative Location stays on the same host and port, so the credentials may follow.
    origin.on("GET", "/here", Answer{302, {{"Location", "/landed"}}, "", "text/plain", {}});
    origin.on("GET", "/landed", Answer::text(200, "same"));
    other.on("GET", "/landed", Answer::text(200, "other"));
    http::Client client(5s);

    auto same = client.get(origin.base_url() + "/here").header("Authorization", "Bearer tok").send();
    EXPECT_EQ(same.text(), "same");
    EXPECT_EQ(same.path(), "/landed");  // the final URL
    // Request 1 was "/here"; the second is the one that followed the redirect.
    auto landed_same = origin.wait_for_request(2);
    ASSERT_TRUE(landed_same);
    EXPECT_EQ(landed_same->header("authorization"), "Bearer tok");

    auto away = client.get(origin.base_url() + "/away").header("Authorization", "Bearer tok").send();
    EXPECT_EQ(away.text(), "other");
    auto landed_other = other.wait_for_request(1);
    ASSERT_TRUE(landed_other);
    // The other server must see the request, but without the token.
    EXPECT_EQ(landed_other->header("authorization"), std::nullopt);
}

TEST(Http, NoAnswerIsATransportErrorNamingTheUrl) {
    // Nothing listens on this port, so the connection fails before there is any status to report.
    const int closed_port = LoopbackServer::unused_port();
    auto url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
    try {
        http::Client(5s).get(url).send();
        FAIL() << "expected a transport error";
    } catch (const http::TransportError& e) {
        EXPECT_TRUE(std::string_view(e.what()).starts_with("error sending request for url (" + url + ")")) << e.what();
    }

    LoopbackServer slow;
    // The answer is held back for 5 s, far beyond the 200 ms set on the request.
    slow.on("GET", "/slow", Answer{200, {}, "late", "text/plain", 5s});
    try {
        http::Client(5s).get(slow.base_url() + "/slow").timeout(200ms).send();  // the per-request limit wins
        FAIL() << "expected a time-out";
    } catch (const http::TransportError& e) {
        EXPECT_NE(std::string_view(e.what()).find("timed out"), std::string_view::npos) << e.what();
    }
}

TEST(Http, ConnectionsAreReusedAcrossClients) {
    LoopbackServer server(/*keep_alive=*/true);
    server.on("GET", "/a", Answer::text(200, "a"));
    // This client is a temporary and is gone before the next line runs, so the connection has to
    // outlive the client that opened it.
    http::Client(5s).get(server.base_url() + "/a").send();
    http::Client(2s).get(server.base_url() + "/a").send();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The port on the client's side identifies the TCP connection: a new connection would normally
    // come from another port.
    EXPECT_EQ(reqs[0].remote_port, reqs[1].remote_port);
}

TEST(HttpStream, ChunksArriveAsSentThenTheEnd) {
    LoopbackServer server;
    auto feed = server.stream("POST", "/s");
    // Sent before any request exists; the feed holds the piece until the client connects.
    feed->send("one ");
    auto resp = http::Client().post(server.base_url() + "/s").json({}).send_streaming();
    EXPECT_EQ(resp.status(), 200);
    auto body = resp.body_stream();

    auto first = body->next(10s);
    ASSERT_EQ(first.kind, Chunk::Kind::Data);
    EXPECT_EQ(first.data, "one ");
    // A timeout leaves the stream usable: the next piece still arrives on the same body.
    EXPECT_EQ(body->next(50ms).kind, Chunk::Kind::Timeout);  // idle, not ended
    feed->send("two");
    auto second = body->next(10s);
    EXPECT_EQ(second.data, "two");
    feed->finish();
    EXPECT_EQ(body->next(10s).kind, Chunk::Kind::End);
    // Asking again after the end must neither block for the 10 s nor report a failure.
    EXPECT_EQ(body->next(10s).kind, Chunk::Kind::End);  // stays ended
}

TEST(HttpStream, ABodyBrokenOffIsAFailureNotAnEnd) {
    LoopbackServer server;
    auto feed = server.stream("GET", "/s");
    auto resp = http::Client().get(server.base_url() + "/s").send_streaming();
    auto body = resp.body_stream();
    feed->send("partial");
    EXPECT_EQ(body->next(10s).data, "partial");
    feed->abort();
    Chunk last;
    // Timeouts are skipped, because they say nothing about how the body finished. What must come
    // out is Failed; an End here would pass off a truncated body as complete.
    do last = body->next(10s);
    while (last.kind == Chunk::Kind::Timeout);
    EXPECT_EQ(last.kind, Chunk::Kind::Failed);
}

TEST(HttpStream, DroppingTheBodyAbortsTheTransfer) {
    LoopbackServer server;
    auto feed = server.stream("GET", "/s");
    auto resp = http::Client().get(server.base_url() + "/s").send_streaming();
    auto body = resp.body_stream();
    feed->send("x");
    ASSERT_EQ(body->next(10s).kind, Chunk::Kind::Data);
    // No read is in progress and no data is coming, so nothing else would make the client notice
    // that the body is unwanted.
    body.reset();  // the transfer sits idle; the drop alone must end it
    EXPECT_TRUE(feed->wait_client_gone(10s));
}

TEST(HttpStream, ReadingWholeCollectsEveryChunk) {
    LoopbackServer server;
    auto feed = server.stream("GET", "/s", 500, "text/plain");
    // The whole body is queued before the request, so text() has two pieces to join: "bo" + "om".
    // The 500 status does not make sending throw.
    feed->send("bo");
    feed->send("om");
    feed->finish();
    auto resp = http::Client().get(server.base_url() + "/s").send_streaming();
    EXPECT_EQ(resp.status(), 500);
    EXPECT_EQ(resp.text(), "boom");
}

TEST(HttpInterrupt, AnAbandonedWaitDropsItsRequestAndSendsNoMore) {
    LoopbackServer server;
    // The 60 s delay and the client's 120 s limit both lie far beyond the 10 s allowed below, so a
    // quick return can come from the stop alone.
    server.on("GET", "/slow-head", Answer{200, {}, "late", "text/plain", 60s});
    auto feed = server.stream("GET", "/slow-body", 200, "text/plain");
    feed->send("part");
    const auto base = server.base_url();
    http::Client client(120s);

    struct Case {
        std::string path;
        bool stop_before;  // stopped before the request starts
    };
    // The order matters: the counts and the list of requests at the end rely on "/never" running
    // first and leaving no trace.
    const Case cases[] = {
        {"/never", true},       // nothing goes out at all
        {"/slow-head", false},  // waiting for the status line
        {"/slow-body", false},  // the head is in, the rest of the body is not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::stop_source user;
        if (c.stop_before) user.request_stop();
        // Ctrl-C once the server has the request.
        size_t arrived = server.requests().size() + 1;
        // Stops the user's token from a second thread, as send() blocks this one. It waits for the
        // running count of requests, 1 for "/slow-head" and 2 for "/slow-body", so that the stop
        // falls within the transfer.
        std::thread press([&] {
            if (c.stop_before) return;
            server.wait_for_request(arrived, 10s);
            user.request_stop();
        });
        auto started = std::chrono::steady_clock::now();
        // send() takes no token; the scope is what makes it known, so it must exist before the
        // call.
        vesk::platform::InterruptScope scope(user.get_token());
        EXPECT_THROW(client.get(base + c.path).send(), vesk::platform::Interrupted);
        // Joined while user and arrived are still alive, as the thread uses both by reference.
        // EXPECT_THROW does not leave the loop body on failure, so the join is reached.
        press.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);  // "/never" was not sent
    EXPECT_EQ(reqs[0].path, "/slow-head");
    EXPECT_TRUE(feed->wait_client_gone(10s));  // the body's transfer was aborted
}

TEST(Http, AnAnswerReadWholeStopsAtTheCap) {
    LoopbackServer server;
    // The cap is inclusive: a body of exactly MAX_ANSWER_BYTES is returned whole, and one byte
    // more fails the request.
    const std::string fits(http::MAX_ANSWER_BYTES, 'x');
    server.on("GET", "/fits", Answer::text(200, fits));
    server.on("GET", "/over", Answer::text(200, fits + "x"));
    http::Client client(60s);
    EXPECT_EQ(client.get(server.base_url() + "/fits").send().text().size(), http::MAX_ANSWER_BYTES);
    try {
        client.get(server.base_url() + "/over").send();
        FAIL() << "expected the cap";
    } catch (const http::TransportError& e) {
        EXPECT_STREQ(e.what(), "answer larger than 64 MiB");
    }

    // A body without end: the reader stops and leaves, it does not grow.
    auto endless = server.stream("GET", "/endless", 200, "application/json");
    // Supplies filler in blocks of 1 MiB while the client reads on this thread. The jthread joins
    // when the test ends, and endless, declared before it, is still alive then.
    std::jthread pump([&] { endless->wait_client_gone(60s, std::string(1 << 20, ' ')); });
    EXPECT_THROW(client.get(server.base_url() + "/endless").send(), http::TransportError);
    // The client must close the connection as well as throw, or the server would go on sending.
    EXPECT_TRUE(endless->wait_client_gone(60s));

    // Read piecewise the same body goes on; read whole it fails as a body.
    auto again = server.stream("GET", "/endless2", 500, "text/plain");
    std::jthread pump2([&] { again->wait_client_gone(60s, std::string(1 << 20, ' ')); });
    // Returns once the head is in, so the cap cannot strike here. It strikes in text(), and the
    // error is then a BodyError instead of a TransportError. Being declared after pump2, resp is
    // destroyed first, so its transfer is gone before that thread is joined.
    auto resp = client.get(server.base_url() + "/endless2").send_streaming();
    try {
        resp.text();
        FAIL() << "expected the cap";
    } catch (const http::BodyError& e) {
        EXPECT_STREQ(e.what(), "answer larger than 64 MiB");
    }
}
