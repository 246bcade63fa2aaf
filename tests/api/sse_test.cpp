/*
 * Checks how the bytes of a server-sent event body turn into SseEvent values. parse_sse_event maps
 * one event name and one data text to an event; parse_sse_byte_stream cuts chunks into lines,
 * remembers the current name and sends the events into a channel; parse_sse_stream does the same
 * in a task that owns the body. A done or error event is final and ends the reading, and when the
 * body stops without one the reader adds an error of its own. ScriptedChunks plays the body, with
 * data, quiet spells, silence or a failure, and counts the reads.
 */
#include "api/sse.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/scripted_chunks.hpp"

using namespace vesk;
using namespace vesk::api;
using namespace std::chrono_literals;
using test::ScriptedChunks;

namespace vesk::api {
// Readable failures: the variant index and the fields that matter most.
void PrintTo(const SseEvent& ev, std::ostream* os) {
    *os << "SseEvent#" << ev.value.index();
    // get_if gives null for the other alternatives, so at most one of these lines prints. Any
    // other event, such as Done, shows as its index alone.
    if (auto* c = ev.get_if<SseEvent::Chunk>()) *os << " Chunk(" << testing::PrintToString(c->content) << ")";
    if (auto* e = ev.get_if<SseEvent::Error>()) *os << " Error(" << testing::PrintToString(e->error) << ")";
    if (auto* h = ev.get_if<SseEvent::Heartbeat>()) *os << " Heartbeat(" << h->idle_ms << ", " << h->idle_timeout_ms << ")";
}
}  // namespace vesk::api

namespace {

// The error the reader adds when the body ends before a done or error event. Tests whose input has
// no final event expect it last.
const std::string CLOSED = "stream closed before a final event was received";

// Runs the reader to its end with room for every event, then drains the channel.
std::vector<SseEvent> read_all(platform::ChunkSource& body, std::chrono::milliseconds limit = SSE_IDLE_LIMIT,
                               std::optional<std::chrono::milliseconds> tick = std::nullopt) {
    // The reader runs on this thread and nothing is received until it returns, so the capacity has
    // to cover all the events of a test.
    auto [tx, rx] = platform::channel<SseEvent>(4096);
    parse_sse_byte_stream(body, tx, limit, tick);
    tx.reset();
    std::vector<SseEvent> got;
    while (auto r = rx.try_recv()) got.push_back(std::move(*r));
    return got;
}

// The body ends right after this one chunk, so a text without a final event gives CLOSED as an
// extra last event.
std::vector<SseEvent> read_text(std::string_view text) {
    ScriptedChunks body;
    body.data(std::string(text));
    return read_all(body);
}

SseEvent chunk(std::string s) { return SseEvent::Chunk{std::move(s)}; }
SseEvent error(std::string s) { return SseEvent::Error{std::move(s)}; }
SseEvent done_with_chat(std::string id) {
    SseEvent::Done d;
    d.chat_id = std::move(id);
    return d;
}

}  // namespace

// Two kinds of fallback are pinned. An unknown name, data that is not JSON, or a chunk or thinking
// event without text content gives the raw data as a Chunk, so no output is lost. A known
// structured event with missing or mistyped fields keeps its type and takes defaults for those
// fields.
TEST(ParseSseEvent, EventTable) {
    using E = SseEvent;
    struct Case { std::string_view name, data; SseEvent want; };
    // Take tool_call with {"tool":7,"call_id":null}: 7 is no text, so the tool is empty; params is
    // absent and becomes null; the null call_id counts as not given. For tool_result the inner
    // result is written out again as JSON text, which is why "ok" keeps its quotes, and success
    // must be a real boolean: the text "true" gives false.
    const Case cases[] = {
        {"chunk", R"({"content":"Hi"})", E::Chunk{"Hi"}},
        {"thinking", R"({"content":"hm"})", E::Thinking{"hm"}},
        {"thinking", R"({"content":5})", E::Chunk{R"({"content":5})"}},  // no text content: raw data
        {"thinking", "{\"content\":\"caf\xC3\xA9\"}", E::Thinking{"caf\xC3\xA9"}},
        {"chunk", R"({"content":"a\"b\n\u00e9"})", E::Chunk{"a\"b\n\xC3\xA9"}},  // escapes decoded
        {"chunk", R"({"content":"x\ny\t\"q\" \\ \/ \r"})", E::Chunk{"x\ny\t\"q\" \\ / \r"}},  // common escapes
        {"thinking", R"({"content":"a\\"})", E::Thinking{"a\\"}},  // an escaped backslash before the end
        {"chunk", R"({"content":"a\"})", E::Chunk{R"({"content":"a\"})"}},   // the closing quote escaped: not JSON
        {"chunk", R"({"content":"\b\f\u0041"})", E::Chunk{"\b\fA"}},      // rarer escapes
        {"chunk", R"({"content":"a","b":"c"})", E::Chunk{"a"}},
        {"chunk", "{\"content\":\"tab\there\"}", E::Chunk{"{\"content\":\"tab\there\"}"}},  // raw control: not JSON
        {"thinking", "{\"content\":\"\xFF\"}", E::Chunk{"{\"content\":\"\xFF\"}"}},     // invalid UTF-8: not JSON
        {"chunk", "hello", E::Chunk{"hello"}},                           // not JSON
        {"", R"({"content":"Hi"})", E::Chunk{R"({"content":"Hi"})"}},   // no event line before it
        {"Chunk", R"({"content":"Hi"})", E::Chunk{R"({"content":"Hi"})"}},  // names are case-sensitive
        {"clear_output", "", E::Chunk{""}},  // empty data is not JSON
        {"clear_output", "{}", E::ClearOutput{}},
        {"tool_call", R"({"tool":"read_file","params":{"path":"a"},"call_id":"c1"})",
         E::ToolCall{"read_file", Json{{"path", "a"}}, "c1"}},
        {"tool_call", R"({"tool":7,"call_id":null})", E::ToolCall{"", nullptr, std::nullopt}},
        {"confirm_tool", R"({"tool":"shell","params":[1]})", E::ConfirmTool{"shell", Json::array({1}), std::nullopt}},
        {"tool_result", R"({"tool":"t","result":{"success":true,"result":{"b":[1, 2],"a":1}}})",
         E::ToolResult{"t", true, R"({"a":1,"b":[1,2]})", std::nullopt}},  // compact, keys sorted
        {"tool_result", R"({"result":{"success":"true","result":"ok","error":"bad"}})",
         E::ToolResult{"", false, R"("ok")", "bad"}},  // a string result keeps its quotes
        {"tool_result", R"({"result":{"result":null}})", E::ToolResult{"", false, "null", std::nullopt}},
        {"tool_result", R"({"tool":"t"})", E::ToolResult{"t", false, std::nullopt, std::nullopt}},
        // A reason beside the result object counts; one inside it comes first.
        {"tool_result", R"({"tool":"t","success":false,"error":"denied"})", E::ToolResult{"t", false, std::nullopt, "denied"}},
        {"tool_result", R"({"result":{"error":"in"},"error":"out"})", E::ToolResult{"", false, std::nullopt, "in"}},
        {"progress", R"({"stage":"plan"})", E::StageProgress{"plan", Json{{"stage", "plan"}}}},
        {"progress", R"({"stage":"plan","metadata":{"n":1}})", E::StageProgress{"plan", Json{{"n", 1}}}},
        {"error", "{}", E::Error{"unknown error"}},
        {"error", R"({"error":"boom"})", E::Error{"boom"}},
        {"heartbeat", R"({"idle_ms":12,"idle_timeout_ms":300000})", E::Heartbeat{12, 300000}},
        {"heartbeat", R"({"idle_ms":-1,"idle_timeout_ms":1.5})", E::Heartbeat{0, 0}},  // not non-negative integers
        {"retrying", R"({"attempt":2,"max_attempts":5})", E::Retrying{2, 5, std::nullopt, "error"}},
        {"retrying", R"({"attempt":"2","delay_ms":1500,"reason":"rate limit"})", E::Retrying{0, 0, 1500, "rate limit"}},
        // A number past the double range reads as null; text that looks like one stays.
        {"tool_call", R"({"tool":"t","params":[1e999, -2E+400, 1e-999, "1e999"]})",
         E::ToolCall{"t", Json::parse(R"([null, null, 0.0, "1e999"])"), std::nullopt}},
        {"tool_call", R"({"tool":"t\"1e999","params":1e999})", E::ToolCall{"t\"1e999", nullptr, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.data);
        EXPECT_EQ(parse_sse_event(c.name, c.data), c.want);
    }
}

TEST(ParseSseEvent, DeeplyNestedDataIsRawTextNotACrash) {
    // Copying a value this deep would exhaust the reader thread's stack.
    auto data = R"({"tool":"t","params":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // All three names read JSON data, and each must give back the text unchanged. The nested
    // member is params even for done, so the text is turned down as a whole because of its depth,
    // and not for a field that the event would keep.
    for (std::string_view name : {"tool_call", "confirm_tool", "done"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parse_sse_event(name, data), chunk(data));
    }
}

TEST(ParseSseEvent, DoneFields) {
    using Done = SseEvent::Done;
    // Each row starts from a default Done, and set fills in just what the data should change. A
    // field that a row does not mention is thereby expected to stay at its default.
    struct Case { std::string_view data; void (*set)(Done&); };
    // 4294967298 is 2^32 + 2, so its low 32 bits are 2, while 18446744073709551615 is the largest
    // 64-bit value and is kept whole. The counters "5" and -1 stay unset. Data that is not an
    // object, such as [1], still gives a Done, so the stream can end properly.
    const Case cases[] = {
        {R"({"session_id":"s1","message":"m"})", [](Done& d) { d.chat_id = "s1"; d.message = "m"; }},
        {R"({"chat_id":null,"session_id":"s1"})", [](Done&) {}},  // a present chat_id never falls back
        {R"({"chat_id":"c1","session_id":"s1"})", [](Done& d) { d.chat_id = "c1"; }},
        {R"({"tool_calls":{"a":1},"token_usage":null})", [](Done& d) { d.token_usage = Json(); }},  // null usage is present
        {R"({"tool_calls":[{"a":1}],"token_usage":{"total":3}})",
         [](Done& d) { d.tool_calls = std::vector<Json>{Json{{"a", 1}}}; d.token_usage = Json{{"total", 3}}; }},
        {R"({"execution_time_ms":18446744073709551615,"context_window":4294967298})",
         [](Done& d) { d.execution_time_ms = UINT64_MAX; d.context_window = 2; }},  // low 32 bits
        {R"({"execution_time_ms":"5","context_window":-1})", [](Done&) {}},
        // One counter out of range loses that counter, not the event.
        {R"({"chat_id":"c1","token_usage":{"prompt_tokens":1e400,"total_tokens":3},"execution_time_ms":1e400})",
         [](Done& d) { d.chat_id = "c1"; d.token_usage = Json::parse(R"({"prompt_tokens":null,"total_tokens":3})"); }},
        {"[1]", [](Done&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        Done want;
        c.set(want);
        EXPECT_EQ(parse_sse_event("done", c.data), SseEvent(want));
    }
}

// Each data line is an event of its own; lines are not joined until an empty line, as the SSE
// standard has it. The name therefore stays in force over several data lines, until an empty line
// clears it or another event line replaces it.
TEST(SseByteStream, LinesAndEvents) {
    auto got = read_text(
        "event: chunk\r\n"
        "data: {\"content\":\"Hi\"}\r\n"
        "data: {\"content\":\"again\"}\n"  // same event name, second event
        ": keep-alive\n"
        "id: 7\n"
        "retry: 100\n"
        "event:chunk\n"  // no blank: ignored, the name stays chunk
        "data:{\"content\":\"x\"}\n"
        "data: {\"content\":\"kept\"}\n"
        "\n"  // empty line clears the name
        "data: {\"content\":\"raw\"}\r\r\n"
        "event: done\n"
        "data: {\"chat_id\":\"c\"}\n");
    // The line with "x" gives nothing, because "data:" without a blank after it is ignored. The
    // comment line gives a Heartbeat with zero idle time, while the id and retry lines give no
    // event. Both carriage returns after "raw" are stripped. No CLOSED error follows, since done
    // was seen.
    const std::vector<SseEvent> want = {
        chunk("Hi"),
        chunk("again"),
        SseEvent::Heartbeat{0, 300000},
        chunk("kept"),
        chunk(R"({"content":"raw"})"),
        done_with_chat("c"),
    };
    EXPECT_EQ(got, want);
}

TEST(SseByteStream, EventsDoNotDependOnChunkBoundaries) {
    const std::string stream =
        "event: chunk\r\n"
        "data: {\"content\":\"h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\"}\r\n"
        ": ping\r\n"
        "\r\n"
        "event: thinking\n"
        "data: {\"content\":\"bad \xE2\x82 byte\"}\n"
        "event: error\n"
        "data: {\"error\":\"boom\"}\n";
    // The reference for all the splits below: chunk, heartbeat for the ping line, thinking, error.
    // The heartbeat of a comment line reports a fixed idle time of 0, so separate runs can be
    // compared for equality.
    const auto whole = read_text(stream);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[0], chunk("h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"));
    EXPECT_EQ(whole[2], SseEvent(SseEvent::Thinking{"bad \xEF\xBF\xBD byte"}));
    EXPECT_EQ(whole[3], error("boom"));

    // Both ends are included, so an empty first and an empty last chunk are covered too. In
    // between, the cut falls inside two-, three- and four-byte characters and between a carriage
    // return and its line feed.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ScriptedChunks body;
        body.data(stream.substr(0, cut)).data(stream.substr(cut));
        EXPECT_EQ(read_all(body), whole);
    }
    ScriptedChunks bytewise;
    // One byte per chunk means that no character longer than a byte ever arrives whole, so the
    // reader has to carry partial characters and lines over many reads.
    bytewise.data_in_pieces(stream, 1);
    EXPECT_EQ(read_all(bytewise), whole);
}

TEST(SseByteStream, InvalidUtf8BecomesReplacementCharacters) {
    struct Case { std::string_view bytes, want; };
    // The number of replacements follows from how far a sequence could still have become a
    // character. E2 82 is a good start, so the pair gives one. After ED only 80 to 9F may follow,
    // so in ED A0 80 each byte fails alone and gives three; likewise 90 cannot follow F4, which
    // gives four.
    const Case cases[] = {
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xE2\x82" "A", "\uFFFD" "A"},              // one replacement for a cut-off character
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},       // a surrogate is no character
        {"\xC0\xAF", "\uFFFD\uFFFD"},                 // overlong form
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98", "\uFFFD"},                   // cut off right before the line feed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        const std::string stream = "data: " + std::string(c.bytes) + "\n";
        ScriptedChunks bytewise;
        bytewise.data_in_pieces(stream, 1);
        // No event line comes first, so the repaired text arrives as a raw Chunk.
        const std::vector<SseEvent> want = {chunk(std::string(c.want)), error(CLOSED)};
        EXPECT_EQ(read_all(bytewise), want);
        EXPECT_EQ(read_text(stream), want);
    }
}

TEST(SseByteStream, EndsAfterFinalEventWithoutReadingFurther) {
    for (std::string_view final_lines : {"event: done\ndata: {}\n", "event: error\ndata: {}\n"}) {
        SCOPED_TRACE(final_lines);
        ScriptedChunks body;
        body.data(std::string(final_lines) + "event: chunk\ndata: {\"content\":\"late\"}\n")
            .data("data: {\"content\":\"later\"}\n");
        auto got = read_all(body);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].is_final());
        // The late event in the same chunk is dropped, and one read shows that the second chunk
        // was never asked for. A reader that went on could hang on a server that keeps the
        // connection open.
        EXPECT_EQ(body.reads(), 1u);
    }
}

TEST(SseByteStream, ALineWithoutEndStopsAtTheLimit) {
    const std::string mib(size_t{1} << 20, 'x');
    {  // a line exactly at the limit is still read
        ScriptedChunks body;
        // "data: " takes 6 bytes, so SSE_MAX_LINE - 6 letters make a line of exactly the limit;
        // the line feed is not counted.
        body.data_in_pieces("data: " + std::string(SSE_MAX_LINE - 6, 'x') + "\n", size_t{1} << 20);
        auto got = read_all(body);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].get_if<SseEvent::Chunk>()->content.size(), SSE_MAX_LINE - 6);
        EXPECT_EQ(got[1], error(CLOSED));
    }
    {  // one byte more without a line feed ends the stream, naming the limit
        ScriptedChunks body;
        body.data("event: chunk\ndata: {\"content\":\"Hi\"}\ndata: ");
        // The first chunk leaves the 6 bytes "data: " pending. After 31 more chunks the line is
        // still below 32 MiB, and the 32nd takes it 6 bytes over, which makes 33 reads although 40
        // such chunks are on offer.
        for (int i = 0; i < 40; ++i) body.data(mib);
        EXPECT_EQ(read_all(body), (std::vector<SseEvent>{chunk("Hi"), error("stream line longer than 32 MiB")}));
        EXPECT_EQ(body.reads(), 33u);  // nothing read after the limit was passed
    }
}

TEST(SseByteStream, EndOfBodyAndBrokenTransfer) {
    {  // the unfinished last line is dropped
        ScriptedChunks body;
        body.data("event: chunk\ndata: {\"content\":\"Hi\"}");
        // The data is complete JSON, but without a line feed the reader cannot know that the line
        // was finished, so it is not delivered.
        EXPECT_EQ(read_all(body), std::vector<SseEvent>{error(CLOSED)});
    }
    {
        ScriptedChunks body;
        body.data("data: a\n").fail();
        // A broken transfer has its own text, which lets a caller tell it from a body that simply
        // ended. Events read before the break are still delivered.
        EXPECT_EQ(read_all(body), (std::vector<SseEvent>{chunk("a"), error("stream interrupted")}));
    }
    {
        ScriptedChunks body;
        EXPECT_EQ(read_all(body), std::vector<SseEvent>{error(CLOSED)});
    }
}

TEST(SseByteStream, QuietTicksGiveHeartbeatsAndDataResetsTheClock) {
    ScriptedChunks body;
    body.quiet().data("data: a\n").quiet().data("event: done\ndata: {}\n");
    auto got = read_all(body);
    ASSERT_EQ(got.size(), 4u);
    // The script alternates quiet and data, so the heartbeats are the first and third events.
    // Their idle time is bounded and not exact, as it depends on the clock; it starts again when
    // data arrives.
    for (size_t i : {0u, 2u}) {
        auto* hb = got[i].get_if<SseEvent::Heartbeat>();
        ASSERT_NE(hb, nullptr);
        EXPECT_LT(hb->idle_ms, 1000u);
        EXPECT_EQ(hb->idle_timeout_ms, 300000u);
    }
    EXPECT_EQ(body.waits().front(), 5000ms);  // the public tick
}

TEST(SseByteStream, IdleLimitEndsTheStream) {
    ScriptedChunks body;
    body.data("data: a\n").then_silent();
    auto got = read_all(body, 1000ms, 200ms);
    // At least the chunk, one heartbeat and the closing error. How many heartbeats fit into a
    // second depends on scheduling, so the number is left open.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), chunk("a"));
    uint64_t last_idle = 0;
    // Skips the first and last events, leaving the heartbeats. Nothing arrives in that time, so
    // the idle time may not fall, and it must stay under the limit, because reaching it gives the
    // error instead.
    for (size_t i = 1; i + 1 < got.size(); ++i) {
        auto* hb = got[i].get_if<SseEvent::Heartbeat>();
        ASSERT_NE(hb, nullptr);
        EXPECT_GE(hb->idle_ms, last_idle);
        EXPECT_LT(hb->idle_ms, 1000u);
        EXPECT_EQ(hb->idle_timeout_ms, 1000u);
        last_idle = hb->idle_ms;
    }
    EXPECT_EQ(got.back(), error("stream idle for 1s — server may be hung or unreachable"));
}

TEST(SseByteStream, TickFollowsTheIdleLimit) {
    // The three values fit a quarter of the limit, held between 1 ms and 5000 ms: 300000 would
    // give 75000 and is capped, 8000 gives 2000, and 2 would give half a millisecond and is raised
    // to 1.
    EXPECT_EQ(sse_tick_for(SSE_IDLE_LIMIT), 5000ms);
    EXPECT_EQ(sse_tick_for(8000ms), 2000ms);
    EXPECT_EQ(sse_tick_for(2ms), 1ms);
}

TEST(SseByteStream, ReceiverGoneEndsTheReaderAtOnce) {
    {
        ScriptedChunks body;
        body.data("data: a\n").data("data: b\n");
        auto [tx, rx] = platform::channel<SseEvent>(64);
        // Drops the receiver before the reader starts, so the very first send fails. The reader
        // must stop there and leave the second chunk unread.
        rx = {};
        parse_sse_byte_stream(body, tx);
        EXPECT_EQ(body.reads(), 1u);
    }
    {  // a hung server: the first heartbeat finds nobody, long before the idle limit
        ScriptedChunks body;
        body.then_silent();
        auto [tx, rx] = platform::channel<SseEvent>(64);
        rx = {};
        // The limit is a minute but the tick 1 ms, so the reader tries to send a heartbeat almost
        // at once. If it ignored the failed send, this test would wait out the whole minute.
        parse_sse_byte_stream(body, tx, 60'000ms, 1ms);
        EXPECT_EQ(body.reads(), 1u);
    }
}

namespace {
// Tells when the reader task let go of its body.
struct WatchedChunks : ScriptedChunks {
    // Shared, because the flag is read after the body that sets it has been destroyed.
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
    ~WatchedChunks() override { *dropped = true; }
};
}  // namespace

TEST(SseStream, TaskDeliversInOrderThroughAFullChannelThenCloses) {
    auto body = std::make_unique<WatchedChunks>();
    // Has to be copied before the body is moved into the task below, as the pointer is empty
    // afterwards.
    auto dropped = body->dropped;
    std::string text;
    for (int i = 0; i < 300; ++i) text += fmt::format("event: chunk\ndata: {{\"content\":\"{}\"}}\n", i);
    text += "event: done\ndata: {}\n";
    // Pieces of 777 bytes do not line up with the events. The first ten take 35 bytes each and the
    // following two-digit ones 36, so event 21 covers bytes 746 to 781 and the first cut falls
    // inside it.
    body->data_in_pieces(text, 777);

    auto [tx, rx] = platform::channel<SseEvent>(SSE_CHANNEL_CAPACITY);
    // The sender is moved, not copied, so the task holds the only one and the channel closes when
    // the task lets go of it. A sender kept here would make the last recv run into its timeout.
    parse_sse_stream(std::move(body), std::move(tx));
    for (int i = 0; i < 300; ++i) {
        auto r = rx.recv(30s);
        ASSERT_TRUE(r) << i;
        ASSERT_EQ(*r, chunk(std::to_string(i)));
    }
    auto last = rx.recv(30s);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->is<SseEvent::Done>());
    EXPECT_EQ(rx.recv(30s).status, platform::RecvStatus::Closed);
    // Checked right after the channel reports Closed, so the task must release the body before its
    // sender. In the other order this could still read false.
    EXPECT_TRUE(*dropped);
}
