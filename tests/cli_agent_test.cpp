// Whole chat turns against the loopback server: the request, the translated
// events, the cancel signal and the posts that answer a confirm-tool event.
#include "cli_agent.hpp"

#include <gtest/gtest.h>

#include "log.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using vesk::CliAgent;
using vesk::Json;
using vesk::StreamEvent;
using vesk::VeskError;

namespace {

constexpr auto kLong = 10s;  // generous: only reached when something is broken

struct Session {
    vesk::test::TempDir home;
    vesk::test::ScopedEnv home_env{"TOVRA_CLIENT_HOME", home.path().string()};
    vesk::test::ScopedEnv log_env{"LOG_FILE", "off"};
    vesk::test::LoopbackServer server;
    std::unique_ptr<CliAgent> agent;

    Session() {
        vesk::api::VeskClient client(server.base_url());
        client.set_token("tok");
        agent = std::make_unique<CliAgent>(client, vesk::config::Config::make_new("", ""));
    }
};

// Every event until the end of the turn.
std::vector<StreamEvent> drain(vesk::platform::Receiver<StreamEvent>& rx) {
    std::vector<StreamEvent> out;
    for (;;) {
        auto r = rx.recv({}, kLong);
        if (!r) {
            EXPECT_EQ(r.status, vesk::platform::RecvStatus::Closed);
            return out;
        }
        out.push_back(std::move(*r));
    }
}

StreamEvent next(vesk::platform::Receiver<StreamEvent>& rx) {
    auto r = rx.recv({}, kLong);
    if (!r) throw std::runtime_error("no event");
    return std::move(*r);
}

std::string sse(std::string_view name, std::string_view data) {
    return fmt::format("event: {}\ndata: {}\n\n", name, data);
}

}  // namespace

TEST(CliAgentState, FreshSessionAndToggles) {
    Session s;
    auto& a = *s.agent;
    EXPECT_FALSE(a.chat_id());
    EXPECT_FALSE(a.chat_title());
    EXPECT_FALSE(a.last_message());
    EXPECT_EQ(a.active_transport(), "HTTP");
    EXPECT_FALSE(a.is_debug());
    EXPECT_TRUE(a.toggle_debug_mode());
    EXPECT_FALSE(a.toggle_debug_mode());
    EXPECT_TRUE(a.toggle_show_thinking());
    EXPECT_TRUE(a.show_thinking());

    auto c = a.config();
    c.llm_model = "changed";
    EXPECT_NE(a.config().llm_model, "changed");  // a copy until handed back
    a.set_config(c);
    EXPECT_EQ(a.config().llm_model, "changed");

    a.cancel_stream();  // nothing running: nothing happens
    a.cancel_stream();
}

TEST(CliAgentUsage, TotalsAndExecutionStats) {
    Session s;
    auto& a = *s.agent;
    EXPECT_EQ(a.session_usage(), vesk::TokenUsage{});
    EXPECT_EQ(a.session_execution_stats(), (CliAgent::ExecutionStats{0, 0, 0}));

    a.accumulate_usage({10, std::nullopt, 15});
    EXPECT_EQ(a.session_usage(), (vesk::TokenUsage{10, 0, 15}));  // an absent count still becomes present
    a.accumulate_usage({5, 7, 12});
    EXPECT_EQ(a.session_usage(), (vesk::TokenUsage{15, 7, 27}));
    a.accumulate_usage({4'294'967'290u, 0, 0});
    EXPECT_EQ(a.session_usage().prompt_tokens, 4'294'967'305u);  // no wrap at 32 bits
    a.accumulate_usage({UINT64_MAX, 0, 0});
    EXPECT_EQ(a.session_usage().prompt_tokens, UINT64_MAX);  // saturates

    a.record_execution_time(100);
    a.record_execution_time(51);
    EXPECT_EQ(a.session_execution_stats(), (CliAgent::ExecutionStats{151, 2, 75}));
    EXPECT_EQ(a.last_execution_ms(), 51u);
}

TEST(CliAgentAttachments, QueueInOrderAndReportFailures) {
    Session s;
    auto& a = *s.agent;
    vesk::test::write_text(s.home / "one.PNG", "abc");
    vesk::test::write_text(s.home / "empty.txt", "");
    auto first = a.attach_file(s.home / "one.PNG");
    EXPECT_EQ(first.mime_type, "image/png");
    EXPECT_EQ(first.size, 3u);
    EXPECT_EQ(first.pending, 1u);
    auto second = a.attach_file(s.home / "empty.txt");
    EXPECT_EQ(second.pending, 2u);
    EXPECT_EQ(second.size, 0u);

    auto missing = s.home / "missing.bin";
    try {
        a.attach_file(missing);
        FAIL() << "no error";
    } catch (const VeskError& e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("agent error: failed to read '{}': No such file or directory", missing.string()));
    }
    auto taken = a.take_pending_attachments();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], (vesk::Attachment{"image/png", "YWJj"}));
    EXPECT_EQ(taken[1], (vesk::Attachment{"text/plain", ""}));
    EXPECT_TRUE(a.take_pending_attachments().empty());
}

TEST(CliAgentTurn, RequestBodyAndDoneUpdatesTheChatBeforeItIsDelivered) {
    Session s;
    auto& a = *s.agent;
    auto feed = s.server.stream("POST", "/chat/stream");

    // No chat, no attachments: the message alone.
    auto rx = a.chat_stream("hello");
    feed->send(sse("chunk", R"({"content":"Hi"})") + sse("done", R"({"token_usage":[10,5,15],"execution_time_ms":7})"));
    auto events = drain(rx);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], StreamEvent(StreamEvent::Chunk{"Hi"}));
    EXPECT_EQ(events[1], StreamEvent(StreamEvent::Done{"", vesk::TokenUsage{10, 5, 15}, 7}));
    EXPECT_EQ(Json::parse(s.server.wait_for_request(1)->body), Json::parse(R"({"message":"hello"})"));
    EXPECT_EQ(a.last_message(), "hello");
    EXPECT_FALSE(a.chat_id());  // a done event without a chat leaves it

    // A chat and two attachments; the done event names another chat.
    a.set_chat("c1");
    vesk::test::write_text(s.home / "a.txt", "a");
    vesk::test::write_text(s.home / "b.md", "b");
    a.attach_file(s.home / "a.txt");
    a.attach_file(s.home / "b.md");
    feed = s.server.stream("POST", "/chat/stream");
    rx = a.chat_stream("again");
    EXPECT_TRUE(a.pending_attachments().empty());
    feed->send(sse("done", R"({"chat_id":"c2","token_usage":{"prompt_tokens":-1}})"));
    auto done = next(rx);
    EXPECT_EQ(a.chat_id(), "c2");  // already in place when Done arrives
    EXPECT_EQ(done, StreamEvent(StreamEvent::Done{"c2", std::nullopt, std::nullopt}));
    EXPECT_EQ(Json::parse(s.server.wait_for_request(2)->body), Json::parse(R"({"message":"again","chat_id":"c1",
        "attachments":[{"mime_type":"text/plain","data":"YQ=="},{"mime_type":"text/markdown","data":"Yg=="}]})"));
}

TEST(CliAgentTurn, FailedRequestsStartNothingButStillEmptyTheQueue) {
    Session s;
    auto& a = *s.agent;
    vesk::test::write_text(s.home / "a.txt", "a");
    struct Case {
        int status;
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {401, "nope", "unauthorized"},
        {500, "boom", "agent error: 500 Internal Server Error: boom"},
        {503, "", "agent error: 503 Service Unavailable: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        s.server.on("POST", "/chat/stream", vesk::test::Answer::text(c.status, c.body));
        a.attach_file(s.home / "a.txt");
        try {
            a.chat_stream("m");
            FAIL() << "no error";
        } catch (const VeskError& e) {
            EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
            EXPECT_EQ(e.kind() == VeskError::Kind::Unauthorized, c.status == 401);
        }
        EXPECT_TRUE(a.pending_attachments().empty());
        EXPECT_EQ(a.last_message(), "m");
    }
}

TEST(CliAgentTurn, TranslatesEveryEventKind) {
    Session s;
    auto& a = *s.agent;
    a.set_chat("c9");
    auto feed = s.server.stream("POST", "/chat/stream");
    auto rx = a.chat_stream("go");
    feed->send(sse("thinking", R"({"content":"hmm"})") +
               sse("tool_call", R"({"tool":"dir_list","params":{"path":"."},"call_id":"x"})") +
               sse("tool_result", R"({"tool":"dir_list","result":{"success":true}})") +
               sse("clear_output", "{}") +
               sse("confirm_tool", R"({"tool":"file_read","params":{"path":"a"}})") +
               sse("progress", R"({"stage":"plan","metadata":{"n":1}})") +
               sse("retrying", R"({"attempt":1,"max_attempts":3,"delay_ms":50,"reason":"rate"})") +
               sse("error", R"({"error":"bad"})"));
    auto events = drain(rx);
    const std::vector<StreamEvent> want = {
        StreamEvent::Thinking{"hmm"},
        StreamEvent::ToolCall{"dir_list", Json{{"path", "."}}},
        StreamEvent::ToolResult{"dir_list", std::nullopt, Json(""), true},  // no result: the empty JSON string
        StreamEvent::ClearOutput{},
        StreamEvent::ConfirmTool{"file_read", "", "c9", Json{{"path", "a"}}},
        StreamEvent::StageProgress{"plan", Json{{"n", 1}}},
        StreamEvent::Retrying{1, 3, 50, "rate"},
        StreamEvent::Error{"bad"},
    };
    EXPECT_EQ(events, want);
    int warnings = 0;
    for (const auto& e : vesk::log::recent_entries())
        if (e.level == "WARN" && e.tag == "stream" &&
            e.message == "ConfirmTool SSE event missing call_id - tool confirmation will fail")
            ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST(CliAgentTurn, CancelEndsWithCancelledAndClosesTheTransfer) {
    Session s;
    auto& a = *s.agent;
    auto feed = s.server.stream("POST", "/chat/stream");
    auto rx = a.chat_stream("long");
    feed->send(sse("chunk", R"({"content":"part"})"));
    EXPECT_EQ(next(rx), StreamEvent(StreamEvent::Chunk{"part"}));

    a.cancel_stream();
    a.cancel_stream();  // the second does nothing
    EXPECT_EQ(drain(rx), std::vector<StreamEvent>{StreamEvent::Error{"cancelled"}});
    // Well before the reader's 5 s heartbeat tick.
    EXPECT_TRUE(feed->wait_client_gone(2s, ": ping\n"));
}

TEST(CliAgentTurn, DroppingTheReceiverClosesTheTransfer) {
    Session s;
    auto feed = s.server.stream("POST", "/chat/stream");
    {
        auto rx = s.agent->chat_stream("long");
        feed->send(sse("chunk", R"({"content":"part"})"));
        EXPECT_EQ(next(rx), StreamEvent(StreamEvent::Chunk{"part"}));
    }
    feed->send(sse("chunk", R"({"content":"unread"})"));  // the translator's next send finds nobody
    EXPECT_TRUE(feed->wait_client_gone(2s, ": ping\n"));
}

TEST(CliAgentTurn, ANewTurnDoesNotCancelTheOlderOne) {
    Session s;
    auto& a = *s.agent;
    auto old_feed = s.server.stream("POST", "/chat/stream");
    auto old_rx = a.chat_stream("first");
    ASSERT_TRUE(s.server.wait_for_request(1));
    auto new_feed = s.server.stream("POST", "/chat/stream");
    auto new_rx = a.chat_stream("second");

    old_feed->send(sse("chunk", R"({"content":"still here"})") + sse("done", "{}"));
    auto old_events = drain(old_rx);
    ASSERT_EQ(old_events.size(), 2u);
    EXPECT_EQ(old_events[0], StreamEvent(StreamEvent::Chunk{"still here"}));

    a.cancel_stream();  // reaches the newer turn only
    EXPECT_EQ(drain(new_rx), std::vector<StreamEvent>{StreamEvent::Error{"cancelled"}});
}
