// Whole chat turns against the loopback server: the request, the translated
// events, the cancel signal and the posts that answer a confirm-tool event.
#include "cli_agent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "api/sse.hpp"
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

// Member order is a rule here. The environment guards need the temp directory first, and the agent
// is built last so that it starts with both variables set. Destruction runs in reverse, so the
// agent goes before the server it talks to.
struct Session {
    vesk::test::TempDir home;
    vesk::test::ScopedEnv home_env{"TOVRA_CLIENT_HOME", home.path().string()};
    vesk::test::ScopedEnv log_env{"LOG_FILE", "off"};
    vesk::test::LoopbackServer server;
    std::unique_ptr<CliAgent> agent;

    // The client is a local of the constructor. Its token is set before the client is handed to
    // the agent, because the posts are later checked for "Bearer tok".
    Session() {
        vesk::api::VeskClient client(server.base_url());
        client.set_token("tok");
        agent = std::make_unique<CliAgent>(client, vesk::config::Config::make_new("", ""));
    }
};

// Every event until the end of the turn.
std::vector<StreamEvent> drain(vesk::platform::Receiver<StreamEvent>& rx) {
    // A timeout and a closed channel both make the result false, so the status check tells a
    // finished turn from a stalled one. It is an EXPECT because a fatal assertion cannot be used
    // in a function that returns a value; the events read so far are still returned.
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

// Throws instead of asserting, for the same reason as in drain: the function returns a value. The
// exception ends the test, so a caller never goes on with an empty result.
StreamEvent next(vesk::platform::Receiver<StreamEvent>& rx) {
    auto r = rx.recv({}, kLong);
    if (!r) throw std::runtime_error("no event");
    return std::move(*r);
}

// Builds one server-sent event, ended by the blank line. The data must fit on one line, since a
// raw line break in it would end the data field early.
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
    // The total stands at 15, so adding 4,294,967,290 gives 4,294,967,305, which is ten more than
    // 32 bits can hold.
    a.accumulate_usage({4'294'967'290u, 0, 0});
    EXPECT_EQ(a.session_usage().prompt_tokens, 4'294'967'305u);  // no wrap at 32 bits
    // A plain 64-bit addition would wrap round to 4,294,967,304, so the expected maximum proves
    // that the sum is clamped.
    a.accumulate_usage({UINT64_MAX, 0, 0});
    EXPECT_EQ(a.session_usage().prompt_tokens, UINT64_MAX);  // saturates

    a.record_execution_time(100);
    a.record_execution_time(51);
    // Total, number of runs and mean, in that order: 100 + 51 = 151 over 2 runs is 75.5, cut down
    // to 75. The last run is kept apart from these totals.
    EXPECT_EQ(a.session_execution_stats(), (CliAgent::ExecutionStats{151, 2, 75}));
    EXPECT_EQ(a.last_execution_ms(), 51u);
}

TEST(CliAgentAttachments, QueueInOrderAndReportFailures) {
    Session s;
    auto& a = *s.agent;
    // The upper-case extension checks that the type lookup ignores letter case. The three bytes
    // "abc" come back below as the base64 text "YWJj".
    vesk::test::write_text(s.home / "one.PNG", "abc");
    vesk::test::write_text(s.home / "empty.txt", "");
    auto first = a.attach_file(s.home / "one.PNG");
    EXPECT_EQ(first.mime_type, "image/png");
    EXPECT_EQ(first.size, 3u);
    EXPECT_EQ(first.pending, 1u);
    // An empty file is a valid attachment: it still takes a place in the queue and later yields
    // empty data.
    auto second = a.attach_file(s.home / "empty.txt");
    EXPECT_EQ(second.pending, 2u);
    EXPECT_EQ(second.size, 0u);

    // A failed read must throw and leave the queue alone, which is why exactly two attachments are
    // taken afterwards.
    auto missing = s.home / "missing.bin";
    try {
        a.attach_file(missing);
        FAIL() << "no error";
    } catch (const VeskError& e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("agent error: failed to read '{}': No such file or directory", missing.string()));
    }
    // Taking hands over the whole queue and empties it, so the second take finds nothing.
    auto taken = a.take_pending_attachments();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], (vesk::Attachment{"image/png", "YWJj"}));
    EXPECT_EQ(taken[1], (vesk::Attachment{"text/plain", ""}));
    EXPECT_TRUE(a.take_pending_attachments().empty());
}

TEST(CliAgentTurn, RequestBodyAndDoneUpdatesTheChatBeforeItIsDelivered) {
    Session s;
    auto& a = *s.agent;
    // The route has to exist before chat_stream is called, because that call already reports a bad
    // HTTP status. The feed then writes into the open response by hand.
    auto feed = s.server.stream("POST", "/chat/stream");

    // No chat, no attachments: the message alone.
    auto rx = a.chat_stream("hello");
    // Here token_usage is an array of prompt, completion and total counts. The second turn below
    // uses the object form instead.
    feed->send(sse("chunk", R"({"content":"Hi"})") + sse("done", R"({"token_usage":[10,5,15],"execution_time_ms":7,"context_window":128000})"));
    auto events = drain(rx);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], StreamEvent(StreamEvent::Chunk{"Hi"}));
    EXPECT_EQ(events[1], StreamEvent(StreamEvent::Done{"", vesk::TokenUsage{10, 5, 15}, 7, 128000}));
    // Both sides are parsed before they are compared, so member order and spacing in the request
    // are not pinned here. Requests are counted from 1.
    EXPECT_EQ(Json::parse(s.server.wait_for_request(1)->body), Json::parse(R"({"message":"hello"})"));
    EXPECT_EQ(a.last_message(), "hello");
    EXPECT_FALSE(a.chat_id());  // a done event without a chat leaves it

    // A chat and two attachments; the done event names another chat.
    a.set_chat("c1");
    vesk::test::write_text(s.home / "a.txt", "a");
    vesk::test::write_text(s.home / "b.md", "b");
    a.attach_file(s.home / "a.txt");
    a.attach_file(s.home / "b.md");
    // Each turn gets a stream of its own, so what is sent from here on belongs to the second
    // request.
    feed = s.server.stream("POST", "/chat/stream");
    rx = a.chat_stream("again");
    // The queue is already empty once chat_stream has returned, before any event of the turn has
    // been read.
    EXPECT_TRUE(a.pending_attachments().empty());
    // A negative count is not a usable token count. The expected Done therefore has no usage at
    // all, instead of a zero or a huge unsigned number, and the turn still completes.
    feed->send(sse("done", R"({"chat_id":"c2","token_usage":{"prompt_tokens":-1}})"));
    // Takes a single event instead of draining, so that the chat id is looked at as soon as Done
    // is in hand and not after the whole turn has closed.
    auto done = next(rx);
    EXPECT_EQ(a.chat_id(), "c2");  // already in place when Done arrives
    EXPECT_EQ(done, StreamEvent(StreamEvent::Done{"c2", std::nullopt, std::nullopt, std::nullopt}));
    // The body still names "c1", as it was sent before the done event switched the chat to "c2".
    // The attachments keep their queue order: "a" encodes to "YQ==" and "b" to "Yg==".
    EXPECT_EQ(Json::parse(s.server.wait_for_request(2)->body), Json::parse(R"({"message":"again","chat_id":"c1",
        "attachments":[{"mime_type":"text/plain","data":"YQ=="},{"mime_type":"text/markdown","data":"Yg=="}]})"));
}

TEST(CliAgentTurn, FailedRequestsStartNothingAndKeepTheQueue) {
    Session s;
    auto& a = *s.agent;
    vesk::test::write_text(s.home / "a.txt", "a");
    struct Case {
        int status;
        std::string body;
        std::string want;
    };
    // The last case has an empty body, and its message keeps the colon and the space with nothing
    // after them.
    const Case cases[] = {
        {401, "nope", "unauthorized"},
        {500, "boom", "agent error: 500 Internal Server Error: boom"},
        {503, "", "agent error: 503 Service Unavailable: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        s.server.on("POST", "/chat/stream", vesk::test::Answer::text(c.status, c.body));
        // The failed round before this one left its file in the queue. Without the clear, the
        // second round would find two attachments where one is expected.
        a.clear_pending_attachments();
        a.attach_file(s.home / "a.txt");
        try {
            a.chat_stream("m");
            FAIL() << "no error";
        } catch (const VeskError& e) {
            EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
            // Compares two conditions, so it checks both ways: a 401 must give the Unauthorized
            // kind, and the other statuses must not.
            EXPECT_EQ(e.kind() == VeskError::Kind::Unauthorized, c.status == 401);
        }
        EXPECT_EQ(a.pending_attachments(), (std::vector<vesk::Attachment>{{"text/plain", "YQ=="}}));
        // The last message is remembered even though the request failed, unlike the attachments,
        // which go back to the queue.
        EXPECT_EQ(a.last_message(), "m");
    }

    // Put back ahead of what was queued since.
    a.return_pending_attachments({{"image/png", "Yg=="}});
    EXPECT_EQ(a.pending_attachments(), (std::vector<vesk::Attachment>{{"image/png", "Yg=="}, {"text/plain", "YQ=="}}));
}

TEST(CliAgentTurn, TranslatesEveryEventKind) {
    Session s;
    auto& a = *s.agent;
    // The confirm_tool event below names no chat, so its translated form has to take "c9" from the
    // session.
    a.set_chat("c9");
    auto feed = s.server.stream("POST", "/chat/stream");
    auto rx = a.chat_stream("go");
    // The call id of tool_call is dropped in translation, while confirm_tool without one gets an
    // empty id and a warning. The error comes last because it ends the turn: drain sees the
    // channel close although the test never ends the feed.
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
    // Matching on level, tag and full text keeps other log lines out of the count. A count of one
    // means the event without a call id was reported once, not repeated.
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
    // Reading this chunk first proves that the turn is running, so the cancel below hits a live
    // transfer and not one that is still starting.
    feed->send(sse("chunk", R"({"content":"part"})"));
    EXPECT_EQ(next(rx), StreamEvent(StreamEvent::Chunk{"part"}));

    a.cancel_stream();
    a.cancel_stream();  // the second does nothing
    EXPECT_EQ(drain(rx), std::vector<StreamEvent>{StreamEvent::Error{"cancelled"}});
    // Well before the reader's 5 s heartbeat tick.
    EXPECT_TRUE(feed->wait_client_gone(2s, ": ping\n"));
}

TEST(StreamTranslator, ACancelLandingAnywhereEndsTheTurnCancelled) {
    // The session cancels by sending true and dropping the sender at once.
    // Another watcher of the signal keeps its lock busy, so the translator
    // often waits between its two looks at the signal: the cancel then lands
    // there too. Every turn must still end cancelled.
    const auto until = std::chrono::steady_clock::now() + 2s;  // a few hundred turns per worker
    // Counts turns that ended in any way other than with the cancelled error. It is shared by all
    // workers, hence atomic.
    std::atomic<int> lost{0};
    auto worker = [&](unsigned seed) {
        // A fixed seed per worker repeats the same series of delays on each run, though the thread
        // scheduling around them still varies.
        std::minstd_rand rng(seed);
        while (std::chrono::steady_clock::now() < until) {
            auto [events_tx, events_rx] = vesk::platform::channel<vesk::api::SseEvent>(64);
            auto [cancel_tx, cancel_rx] = vesk::platform::watch<bool>(false);
            auto [out_tx, out_rx] = vesk::platform::channel<StreamEvent>(64);
            // Declared before the threads that use it, since they are joined at the end of the
            // scope in reverse order: canceller, translator, feeder, watcher. The flag lets the
            // watcher stop, and the translator's end lets the feeder stop.
            std::atomic<bool> cancelled{false};
            std::jthread watcher([&cancelled, other = cancel_rx]() {
                while (!cancelled) (void)other.sender_gone();
            });
            // Sends without pause until the receiving side is gone, so the translator never runs
            // out of input and the turn cannot end by itself. Only a cancel or a dropped output
            // can stop it.
            std::jthread feeder([tx = std::move(events_tx)]() mutable {
                while (tx.send(vesk::api::SseEvent::Heartbeat{1, 2})) {
                }
            });
            std::jthread translator(
                [rx = std::move(events_rx), cancel = std::move(cancel_rx), tx = std::move(out_tx)]() mutable {
                    vesk::run_stream_translator(std::move(rx), std::move(cancel), std::move(tx),
                                                std::make_shared<vesk::Guarded<std::optional<std::string>>>());
                });
            // Waits between 0 and 4,999 rounds so that the cancel lands at a different point of
            // the translator's loop each turn. The atomic counter gives the empty loop real work
            // to do.
            std::jthread canceller([&cancelled, tx = std::move(cancel_tx), spins = rng() % 5'000]() mutable {
                std::atomic<unsigned> spun{0};
                while (spun.fetch_add(1, std::memory_order_relaxed) < spins) {
                }
                tx.send(true);
                { auto gone = std::move(tx); }
                // Set only after the value is sent and the sender destroyed, so whoever sees true
                // knows that the whole cancel has happened.
                cancelled = true;
            });
            // A few events may still pass once the cancel is in; an endless run of them means it was lost.
            for (int after = 0;;) {
                // A false result here is either a closed channel or a ten-second stall. Both count
                // as a lost cancel.
                auto r = out_rx.recv({}, kLong);
                if (!r) {
                    ++lost;  // ended without the cancelled error
                    break;
                }
                if (*r == StreamEvent(StreamEvent::Error{"cancelled"})) break;
                // Events count only once the cancel is complete. The output channel holds 64, so
                // the limit of 1,000 is far above what could have been queued before it.
                if (cancelled && ++after > 1'000) {
                    ++lost;
                    break;
                }
            }
            { auto drop = std::move(out_rx); }  // ends a translator that missed the cancel
        }
    };
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < 4; ++i) threads.emplace_back(worker, 1000u + i);
    // Clearing the vector joins the workers, so the counter is final when it is read. It also ends
    // their use of the locals they hold by reference.
    threads.clear();
    EXPECT_EQ(lost, 0);
}

namespace {

// The translator on channels of its own, fed by hand. The task is joined
// last, after the channels' ends here are gone.
struct Translator {
    using Sse = vesk::api::SseEvent;
    // Declared first and therefore destroyed last. Joined any earlier, the task could still be
    // waiting on an input that this object holds open, and the join would never return.
    std::jthread task;
    vesk::platform::Sender<Sse> in;
    vesk::platform::Receiver<StreamEvent> out;
    vesk::platform::WatchSender<bool> cancel;

    // The capacity applies to the input alone. With a capacity of 1, a second send has to wait
    // until the translator has taken the first event.
    explicit Translator(size_t capacity = 64) {
        auto [in_tx, in_rx] = vesk::platform::channel<Sse>(capacity);
        auto [out_tx, out_rx] = vesk::platform::channel<StreamEvent>(64);
        auto [cancel_tx, cancel_rx] = vesk::platform::watch<bool>(false);
        in = std::move(in_tx);
        out = std::move(out_rx);
        cancel = std::move(cancel_tx);
        // The far ends move into the task, so the output closes when the translator is finished.
        // That is what lets drain return.
        task = std::jthread([rx = std::move(in_rx), c = std::move(cancel_rx), tx = std::move(out_tx)]() mutable {
            vesk::run_stream_translator(std::move(rx), std::move(c), std::move(tx),
                                        std::make_shared<vesk::Guarded<std::optional<std::string>>>());
        });
    }
};

StreamEvent text(std::string s) { return StreamEvent::Chunk{std::move(s)}; }

}  // namespace

TEST(StreamTranslator, AdjacentDeltasOfABatchTravelAsOneAndTheRestKeepsItsPlace) {
    using Sse = vesk::api::SseEvent;
    auto chunk = [](std::string s) { return Sse(Sse::Chunk{std::move(s)}); };
    struct Case {
        std::string_view why;
        std::vector<Sse> in;
        std::vector<StreamEvent> want;
    };
    // Once text has begun, blanks join it: "a", " ", "\n", "b" becomes "a \nb". After ClearOutput
    // a blank is a lead again, so " " and "e" come out as two events. Any other kind of event
    // splits the text, which keeps the order intact.
    const std::vector<Case> cases = {
        // The line mode drops blank deltas before the answer starts: they
        // stay apart from the text after them, and may join each other.
        {"blank lead", {chunk(" "), chunk("\n"), chunk("Hel"), chunk("lo"), chunk(" "), chunk("there")},
         {text(" \n"), text("Hello there")}},
        {"blank after text", {chunk("a"), chunk(" "), chunk("\n"), chunk("b")}, {text("a \nb")}},
        {"events between",
         {chunk("a"), Sse::Thinking{"t"}, chunk("b"), chunk("c"), Sse::ToolCall{"dir_list", Json::object(), "x"},
          chunk("d"), Sse::ClearOutput{}, chunk(" "), chunk("e")},
         {text("a"), StreamEvent::Thinking{"t"}, text("bc"), StreamEvent::ToolCall{"dir_list", Json::object()},
          text("d"), StreamEvent::ClearOutput{}, text(" "), text("e")}},
        {"thinking is not joined", {Sse::Thinking{"a"}, Sse::Thinking{"b"}},
         {StreamEvent::Thinking{"a"}, StreamEvent::Thinking{"b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Translator t;
        // send_all works on a vector it may change, so the constant case is copied first.
        auto in = c.in;
        ASSERT_TRUE(t.in.send_all(in));  // queued before the translator can take any: one batch
        // Closing the input ends the translator once the queue is used up. The expected lists show
        // that this adds no event of its own, neither Done nor an error.
        t.in.reset();
        EXPECT_EQ(drain(t.out), c.want);
    }
}

TEST(StreamTranslator, GathersWhileTheReaderSaysMoreOfTheBurstFollows) {
    using Sse = vesk::api::SseEvent;
    {
        Translator t;
        std::vector<Sse> part{Sse::Chunk{"a"}, Sse::Chunk{"b"}};
        // The last argument says that more of the same burst follows, which tells the translator
        // to hold its text back.
        ASSERT_TRUE(t.in.send_all(part, {}, true));
        EXPECT_EQ(t.out.recv(200ms).status, vesk::platform::RecvStatus::Timeout);  // held
        // This batch is sent without the flag, so the burst is complete. "c" joins the "ab" held
        // from the batch before, and Done follows behind the text.
        part = {Sse::Chunk{"c"}, Sse::Done{}};
        ASSERT_TRUE(t.in.send_all(part));
        EXPECT_EQ(next(t.out), text("abc"));
        EXPECT_EQ(next(t.out), StreamEvent(StreamEvent::Done{}));
    }
    {  // a long burst still streams
        Translator t;
        // The text comes out although more is announced, so holding back has a size limit, and
        // 20,000 characters are past it. The exact limit is not pinned here.
        std::vector<Sse> part{Sse::Chunk{std::string(20'000, 'x')}};
        ASSERT_TRUE(t.in.send_all(part, {}, true));
        EXPECT_EQ(next(t.out), text(std::string(20'000, 'x')));
    }
    {  // a cancel hands on what was taken first
        // With room for one event, the second send can finish only after "a" has left the queue.
        // The cancel thus arrives when "a" is surely in hand, while "b" may or may not have been
        // taken, which is why two texts are accepted.
        Translator t(1);
        std::vector<Sse> part{Sse::Chunk{"a"}};
        ASSERT_TRUE(t.in.send_all(part, {}, true));
        part = {Sse::Chunk{"b"}};
        ASSERT_TRUE(t.in.send_all(part, {}, true));  // returns once "a" was taken
        t.cancel.send(true);
        auto got = drain(t.out);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0] == text("a") || got[0] == text("ab"));
        EXPECT_EQ(got[1], StreamEvent(StreamEvent::Error{"cancelled"}));
    }
    {  // so does the reader's end
        Translator t;
        std::vector<Sse> part{Sse::Chunk{"a"}};
        ASSERT_TRUE(t.in.send_all(part, {}, true));
        // No batch without the flag ever comes. The end of the input has to release the held text,
        // or "a" would be lost.
        t.in.reset();
        EXPECT_EQ(drain(t.out), std::vector<StreamEvent>{text("a")});
    }
}

TEST(CliAgentTurn, DroppingTheReceiverClosesTheTransfer) {
    Session s;
    auto feed = s.server.stream("POST", "/chat/stream");
    {
        // The receiver lives only in this block and is dropped with no call to cancel_stream, so
        // its end alone has to stop the transfer.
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
    // The first request must have reached the server before the route is given a second stream, so
    // that each turn stays tied to its own feed.
    ASSERT_TRUE(s.server.wait_for_request(1));
    auto new_feed = s.server.stream("POST", "/chat/stream");
    auto new_rx = a.chat_stream("second");

    // The older turn is still delivering after the newer one has started, and it ends by its own
    // done event. An empty object is enough for that.
    old_feed->send(sse("chunk", R"({"content":"still here"})") + sse("done", "{}"));
    auto old_events = drain(old_rx);
    ASSERT_EQ(old_events.size(), 2u);
    EXPECT_EQ(old_events[0], StreamEvent(StreamEvent::Chunk{"still here"}));

    a.cancel_stream();  // reaches the newer turn only
    EXPECT_EQ(drain(new_rx), std::vector<StreamEvent>{StreamEvent::Error{"cancelled"}});
}

// --- Answers to a confirm-tool event -------------------------------------------

namespace {

// The posts to /chat/tool-result after the stream's own request.
std::vector<Json> tool_result_posts(const vesk::test::LoopbackServer& server) {
    std::vector<Json> out;
    // Keeps the order in which the server lists its requests; callers take the last element as the
    // newest post.
    for (const auto& r : server.requests())
        if (r.path == "/chat/tool-result") out.push_back(Json::parse(r.body));
    return out;
}

}  // namespace

TEST(CliAgentToolAnswers, ApprovedFileWriteRunsHereAndPostsItsOutcome) {
    Session s;
    auto& a = *s.agent;
    const auto work = s.home / "work";
    std::filesystem::create_directory(work);
    auto cfg = a.config();
    // config() returned a copy, so the allowed directory counts only after set_config. Without it
    // the write below would be refused.
    cfg.system_tools.allowed_dirs = {work.string()};
    a.set_config(cfg);
    a.set_chat("c1");
    s.server.on("POST", "/chat/tool-result", vesk::test::Answer::json(200, "{}"));

    auto feed = s.server.stream("POST", "/chat/stream");
    auto rx = a.chat_stream("write it");
    const auto target = work / "out.txt";
    feed->send(sse("confirm_tool", Json{{"tool", "file_write"},
                                        {"call_id", "call-1"},
                                        {"params", {{"path", target.string()}, {"content", "hello\n"}}}}
                                       .dump()));
    // std::get throws if any other kind of event arrives first, which ends the test. The chat id
    // in the event comes from set_chat, as the server's data has none.
    auto confirm = std::get<StreamEvent::ConfirmTool>(next(rx).value);
    // Runs the tool and posts the result before it returns, so the file can be read on the next
    // line without waiting. The chat stream stays open meanwhile.
    a.execute_client_tool_locally(confirm.tool, confirm.params, confirm.call_id, confirm.chat_id, std::nullopt);

    EXPECT_EQ(vesk::test::read_text(target), "hello\n");
    // Request 1 was the chat stream itself, so the answer to the tool call is request 2.
    auto post = s.server.wait_for_request(2);
    ASSERT_TRUE(post);
    EXPECT_EQ(post->path, "/chat/tool-result");
    EXPECT_EQ(post->header("authorization"), "Bearer tok");
    // "hello\n" is five letters and a line break, hence 6 bytes. The path is the canonical one,
    // which can differ from the path asked for if the temp directory is reached through a link.
    const std::string output = Json{{"written", true},
                                    {"path", std::filesystem::canonical(target).string()},
                                    {"bytes", 6},
                                    {"existed", false},
                                    {"mode", "overwrite"}}
                                   .dump();
    // Members in byte order, the output as compact JSON text.
    const Json want = {{"call_id", "call-1"},
                       {"chat_id", "c1"},
                       {"tool_name", "file_write"},
                       {"params", Json::object()},
                       {"approved", true},
                       {"allow_always", false},
                       {"message", nullptr},
                       {"client_result", {{"success", true}, {"output", output}, {"error", nullptr}}}};
    // Compared as text, not as parsed JSON, so member order and spacing count too. The params are
    // an empty object: the file's content is not sent back after a local run.
    EXPECT_EQ(post->body, want.dump());
    EXPECT_EQ(confirm.params["content"], "hello\n");  // the caller's arguments are left alone

    feed->send(sse("done", R"({"chat_id":"c1"})"));
    const std::vector<StreamEvent> want_end = {StreamEvent::Done{"c1", std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(drain(rx), want_end);
}

TEST(CliAgentToolAnswers, FailedRunsTravelInsideTheClientResult) {
    Session s;
    auto& a = *s.agent;
    const auto work = s.home / "work";
    std::filesystem::create_directory(work);
    vesk::test::write_text(work / "keep.txt", "old");
    auto cfg = a.config();
    cfg.system_tools.allowed_dirs = {work.string()};
    a.set_config(cfg);
    s.server.on("POST", "/chat/tool-result", vesk::test::Answer::json(200, "{}"));
    // Set after the agent was built, yet it names the scratch directory further down, so the id is
    // not fixed when the agent is constructed.
    vesk::test::ScopedEnv agent_env{"TOVRA_AGENT_ID", "scout"};

    struct Case {
        std::string tool;
        Json args;
        Json want_result;  // exact, or only "error" checked by prefix when `prefix` is set
        bool prefix = false;
    };
    const Case cases[] = {
        // Letter case matters: the server is told which names exist, in table order.
        {"File_Read", Json{{"path", "x"}},
         {{"success", false}, {"output", nullptr},
          {"error", "tool execution failed: 'File_Read' is not a client tool (expected one of: file_read, "
                    "file_write, file_edit, file_copy, file_move, file_delete, dir_list, dir_create, shell_exec, "
                    "agent_temp, turn_summary)"}}},
        // A refused path is the tool's error, not the operation's.
        {"file_read", Json{{"path", (s.home / "outside.txt").string()}},
         {{"success", false}, {"output", nullptr}, {"error", "tool execution failed: path '"}}, true},
        // A soft failure keeps its text and never sends an output.
        {"file_write", Json{{"path", (work / "keep.txt").string()}, {"content", "new"}, {"overwrite", false}},
         {{"success", false}, {"output", nullptr},
          {"error", fmt::format("file '{}' already exists (set overwrite=true to replace)",
                                std::filesystem::canonical(work / "keep.txt").string())}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // No chat turn is needed to answer a call: the call id and chat id are simply passed in. A
        // failing tool does not throw here, since its error is part of the posted result.
        a.execute_client_tool_locally(c.tool, c.args, "k", "c", "a note");
        auto posts = tool_result_posts(s.server);
        ASSERT_FALSE(posts.empty());
        const auto& body = posts.back();
        EXPECT_EQ(body["message"], "a note");
        // Approval and outcome are separate: the call counts as approved even when the run fails,
        // and only client_result tells of the failure.
        EXPECT_EQ(body["approved"], true);
        if (c.prefix) {
            EXPECT_EQ(body["client_result"]["success"], false);
            EXPECT_EQ(body["client_result"]["output"], nullptr);
            EXPECT_TRUE(body["client_result"]["error"].get<std::string>().starts_with(
                c.want_result["error"].get<std::string>()))
                << body["client_result"];
        } else {
            EXPECT_EQ(body["client_result"], c.want_result);
        }
    }
    EXPECT_EQ(vesk::test::read_text(work / "keep.txt"), "old");

    // The scratch directory is named after TOVRA_AGENT_ID.
    a.execute_client_tool_locally("agent_temp", Json{{"action", "create"}}, "k", "c", std::nullopt);
    // The list is a temporary, but auto copies the member out of it before it goes away.
    auto result = tool_result_posts(s.server).back()["client_result"];
    ASSERT_EQ(result["success"], true) << result;
    EXPECT_TRUE(std::filesystem::is_directory(s.home / "agents" / "scout"));
    // Running a tool locally is not consent for later calls, so nothing is added to the
    // always-allowed set.
    EXPECT_TRUE(a.always_allowed_tools().empty());
}

TEST(CliAgentToolAnswers, DecisionsPostOnlyTheDecision) {
    Session s;
    auto& a = *s.agent;
    s.server.on("POST", "/chat/tool-result", vesk::test::Answer::json(200, "{}"));
    // The call below is denied, so this file must not appear. It shows that a decision alone does
    // not run a client tool.
    const auto target = s.home / "never.txt";
    const Json args = {{"path", target.string()}, {"content", "x"}};

    // Denied client tool with a note: the arguments go back unchanged, nothing runs.
    a.execute_confirmed_tool("k1", "c1", "file_write", args, false, false, "not now");
    // No stream was opened in this test, so the decision is the first request. Unlike a local run,
    // it carries the original arguments.
    EXPECT_EQ(s.server.wait_for_request(1)->body,
              Json({{"call_id", "k1"}, {"chat_id", "c1"}, {"tool_name", "file_write"}, {"params", args},
                    {"approved", false}, {"allow_always", false}, {"message", "not now"}})
                  .dump());
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(a.always_allowed_tools().empty());

    // An approved server tool, allowed always, without a note: message is null.
    a.execute_confirmed_tool("k2", "c1", "tovra:query", Json{{"q", 1}}, true, true, std::nullopt);
    EXPECT_EQ(Json::parse(s.server.wait_for_request(2)->body),
              Json({{"call_id", "k2"}, {"chat_id", "c1"}, {"tool_name", "tovra:query"}, {"params", {{"q", 1}}},
                    {"approved", true}, {"allow_always", true}, {"message", nullptr}}));
    // Only the second call asked for allow-always, so the denied tool is not in the set.
    EXPECT_EQ(a.always_allowed_tools(), std::unordered_set<std::string>{"tovra:query"});
    EXPECT_EQ(tool_result_posts(s.server).size(), 2u);
}

TEST(CliAgentToolAnswers, PostFailuresAreReportedAndAllowAlwaysStays) {
    Session s;
    auto& a = *s.agent;
    // Turns a thrown VeskError into a value so that its kind and text can be checked. Any other
    // exception passes through and fails the test.
    auto error_of = [](auto&& fn) -> std::optional<VeskError> {
        try {
            fn();
        } catch (const VeskError& e) {
            return e;
        }
        return std::nullopt;
    };

    // Nobody answers: remembered anyway, "tool result submit failed: ...".
    {
        // A port with no listener makes the connection itself fail, so there is no HTTP status to
        // report. A separate agent keeps its remembered tools apart from those of the main one.
        vesk::api::VeskClient dead(fmt::format("http://127.0.0.1:{}", vesk::test::LoopbackServer::unused_port()));
        CliAgent offline(dead, vesk::config::Config::make_new("", ""));
        auto e = error_of([&] { offline.execute_confirmed_tool("k", "c", "shell_exec", Json::object(), true, true, {}); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), VeskError::Kind::Agent);
        EXPECT_NE(std::string(e->what()).find("tool result submit failed: "), std::string::npos) << e->what();
        EXPECT_TRUE(offline.always_allowed_tools().contains("shell_exec"));
    }

    s.server.on("POST", "/chat/tool-result", vesk::test::Answer::text(500, "down"));
    auto e = error_of([&] { a.execute_client_tool_locally("turn_summary", Json::object(), "k", "c", {}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), VeskError::Kind::Agent);
    // "submit:" with a status means the server answered and refused, while "submit failed:" above
    // means that no answer came. Callers see the same kind for both, so only the text tells them
    // apart.
    EXPECT_NE(std::string(e->what()).find("tool result submit: 500 Internal Server Error: down"), std::string::npos)
        << e->what();

    // Replaces the 500 answer on the same route. This time the decision call is used, so both ways
    // of posting are checked against a refusing server.
    s.server.on("POST", "/chat/tool-result", vesk::test::Answer::text(401, ""));
    e = error_of([&] { a.execute_confirmed_tool("k", "c", "t", Json::object(), false, false, {}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), VeskError::Kind::Unauthorized);
}
