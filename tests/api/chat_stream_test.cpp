/*
 * Follows a chat turn sent to /chat/stream through to the events it yields. The test plays the
 * server's side by hand through feed, while the client call returns a receiver once the answer's
 * head is in; events are then taken from it one by one until it is closed. A done event ends the
 * stream. If the body stops or breaks before that, the reader adds an Error event of its own and
 * then closes. With a failed status there is no receiver at all, because the call itself throws.
 */
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/sse.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using vesk::Attachment;
using vesk::Json;
using vesk::VeskError;
using vesk::api::SseEvent;
using vesk::api::VeskClient;
using vesk::platform::RecvStatus;
using vesk::test::Answer;
using vesk::test::LoopbackServer;

namespace {

// The order of the members matters: LOG_FILE is set before the server and client exist, and the
// client needs the address of a running server. Destruction runs the other way, so the client goes
// first.
class ChatStreamTest : public ::testing::Test {
protected:
    vesk::test::ScopedEnv no_log_{"LOG_FILE", "off"};
    LoopbackServer server_;
    VeskClient client_{server_.base_url()};
};

// Throws when no event comes within ten seconds or the channel is closed, so a stuck stream fails
// the test instead of hanging it.
SseEvent next_event(vesk::platform::Receiver<SseEvent>& rx) {
    auto r = rx.recv({}, 10s);
    if (!r) throw std::runtime_error("no event");
    return std::move(*r);
}

}  // namespace

TEST_F(ChatStreamTest, SendsTheTurnAndDeliversEventsInOrder) {
    auto feed = server_.stream("POST", "/chat/stream");
    client_.set_token("t0k");
    // Returns on the head alone: nothing of the body has been sent yet.
    auto rx = client_.chat_stream_with_attachments("hi", "c1", {Attachment{"image/png", "AA=="}});

    // This event uses \r\n line ends and the next one plain \n; both must be understood.
    feed->send("event: chunk\r\ndata: {\"content\":\"Hi\"}\r\n\r\n");
    // Done is delivered without waiting for a blank line, and the second data line yields no
    // event.
    feed->send("event: done\ndata: {\"chat_id\":\"c1\"}\ndata: {\"content\":\"never read\"}\n");
    EXPECT_EQ(next_event(rx), SseEvent(SseEvent::Chunk{"Hi"}));
    EXPECT_TRUE(next_event(rx).is<SseEvent::Done>());
    // The feed is never finished here, so Closed shows that the reader stops at done by itself.
    EXPECT_EQ(rx.recv({}, 10s).status, RecvStatus::Closed);

    auto req = server_.wait_for_request(1);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->header("authorization"), "Bearer t0k");
    EXPECT_EQ(req->header("content-type"), "application/json");
    // Both sides are parsed, so the order of the members does not matter here.
    EXPECT_EQ(Json::parse(req->body),
              Json::parse(R"({"message":"hi","chat_id":"c1","attachments":[{"mime_type":"image/png","data":"AA=="}]})"));
}

TEST_F(ChatStreamTest, OptionalMembersAreLeftOut) {
    auto feed = server_.stream("POST", "/chat/stream");
    feed->send("event: done\ndata: {}\n");
    auto rx = client_.chat_stream_with_attachments("only text", std::nullopt, {});
    EXPECT_TRUE(next_event(rx).is<SseEvent::Done>());
    auto req = server_.wait_for_request(1);
    ASSERT_TRUE(req);
    // Compared as exact text, so a null chat_id or an empty attachments list would fail.
    EXPECT_EQ(req->body, R"({"message":"only text"})");
}

TEST_F(ChatStreamTest, FailedStatusesBecomeErrors) {
    struct Case { int status; std::string body; VeskError want; };
    // A 401 drops the body. The others keep status and body, and an empty body still leaves the
    // colon and the space.
    const Case cases[] = {
        {401, "expired", VeskError::unauthorized()},
        {404, "missing", VeskError::agent("404 Not Found: missing")},
        {500, "boom", VeskError::agent("500 Internal Server Error: boom")},
        {503, "", VeskError::agent("503 Service Unavailable: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server_.on("POST", "/chat/stream", Answer::text(c.status, c.body));
        try {
            client_.chat_stream_with_attachments("hi", std::nullopt, {});
            FAIL() << "expected an error";
        } catch (const VeskError& e) {
            EXPECT_EQ(e, c.want) << e.debug_string();
        }
    }
}

TEST(ChatStreamSend, NoAnswerIsAChatStreamFailure) {
    const int closed_port = LoopbackServer::unused_port();
    VeskClient client("http://127.0.0.1:" + std::to_string(closed_port));
    try {
        client.chat_stream_with_attachments("hi", std::nullopt, {});
        FAIL() << "expected an error";
    } catch (const VeskError& e) {
        // Only the start is compared, as the url that follows holds a port picked at run time.
        EXPECT_TRUE(e.text().starts_with("chat stream failed: error sending request for url (")) << e.text();
    }
}

TEST_F(ChatStreamTest, ABodyThatEndsOrBreaksWithoutAFinalEventGivesTheReadersError) {
    struct Case { bool broken; std::string want; };
    const Case cases[] = {
        {false, "stream closed before a final event was received"},
        {true, "stream interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto feed = server_.stream("POST", "/chat/stream");
        auto rx = client_.chat_stream_with_attachments("hi", std::nullopt, {});
        // The chunk is complete and must arrive. The rest has no line end and must not become an
        // event.
        feed->send("event: chunk\ndata: {\"content\":\"a\"}\n\ndata: unfinished");
        // Taken before the feed ends, so that a broken connection cannot overtake the chunk.
        EXPECT_EQ(next_event(rx), SseEvent(SseEvent::Chunk{"a"}));
        if (c.broken) feed->abort();
        else feed->finish();
        EXPECT_EQ(next_event(rx), SseEvent(SseEvent::Error{c.want}));
        EXPECT_EQ(rx.recv({}, 10s).status, RecvStatus::Closed);
    }
}

TEST_F(ChatStreamTest, DroppingTheReceiverEndsTheTransfer) {
    auto feed = server_.stream("POST", "/chat/stream");
    {
        // Dropped at the closing brace with no event read and the body still open.
        auto rx = client_.chat_stream_with_attachments("hi", std::nullopt, {});
    }
    // Comment lines make the reader send (a heartbeat), find the receiver
    // gone, and drop the body.
    EXPECT_TRUE(feed->wait_client_gone(10s, ":\n"));
}
