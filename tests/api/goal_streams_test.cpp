/*
 * Checks how the two goal event streams are read, in three layers: parsing one event from its name
 * and data, the reader running over scripted chunks, and the client calls that open a stream on a
 * loopback server. Chunks become lines, lines become typed events, and these reach the caller
 * through a channel whose closing marks the end. A done or error event, a broken body, an overlong
 * line or a vanished receiver stops the reading. Both streams follow the same line rules but treat
 * bad data differently, so several tests run both.
 */
#include "api/goal_streams.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "api/client.hpp"
#include "api/sse.hpp"
#include "support/loopback_server.hpp"
#include "support/scripted_chunks.hpp"
#include "support/temp_dir.hpp"

using namespace vesk;
using namespace vesk::api;
using namespace std::chrono_literals;
using test::ScriptedChunks;

namespace vesk::api {
// GoogleTest finds this through argument-dependent lookup, so it has to live in the namespace of
// the event. It prints the index of the variant's alternative, not the fields: a failure showing
// equal indexes on both sides means the contents differ.
void PrintTo(const GoalCreateEvent& ev, std::ostream* os) { *os << "GoalCreateEvent#" << ev.value.index(); }
void PrintTo(const GoalStepEvent& ev, std::ostream* os) { *os << "GoalStepEvent#" << ev.value.index(); }
}  // namespace vesk::api

namespace {

// Runs a reader to its end on the calling thread and collects afterwards what it sent. Nothing is
// taken out meanwhile, so a script must yield fewer events than the channel's 4096 places.
template <class Event, class Read>
std::vector<Event> drain(platform::ChunkSource& body, Read read) {
    auto [tx, rx] = platform::channel<Event>(4096);
    read(body, tx);
    tx.reset();
    std::vector<Event> got;
    while (auto r = rx.try_recv()) got.push_back(std::move(*r));
    return got;
}

std::vector<GoalCreateEvent> read_create(platform::ChunkSource& body) {
    return drain<GoalCreateEvent>(body, read_goal_create_stream);
}
std::vector<GoalStepEvent> read_step(platform::ChunkSource& body) {
    return drain<GoalStepEvent>(body, read_goal_step_stream);
}

}  // namespace

TEST(GoalCreateEvent, EventTable) {
    using E = GoalCreateEvent;
    // No value in want means the line yields no event, which the reader skips without stopping.
    struct Case { std::string_view name, data; std::optional<GoalCreateEvent> want; };
    // For done, a missing "goal" and a null one differ: {"id":"g1"} is taken whole as the goal,
    // while {"goal":null} gives a null goal. Data that is not JSON costs done its event, but
    // leaves token with empty text and error with the raw text.
    const Case cases[] = {
        {"planning", "not even json", E::Planning{}},  // the data is not looked at
        {"token", R"({"content":"Step 1"})", E::Token{"Step 1"}},
        {"token", "Step 1", E::Token{""}},             // not JSON
        {"token", R"({"content":7})", E::Token{""}},
        {"done", R"({"goal":{"id":"g1"},"x":1})", E::Done{Json{{"id", "g1"}}}},
        {"done", R"({"goal":null})", E::Done{Json()}},
        {"done", R"({"id":"g1"})", E::Done{Json{{"id", "g1"}}}},  // no "goal": the whole object
        {"done", "[1]", E::Done{Json::array({1})}},
        {"done", "not json", std::nullopt},
        {"error", R"({"error":"quota"})", E::Error{"quota"}},
        {"error", "boom", E::Error{"boom"}},            // not JSON: the raw text
        {"error", R"({"error":5})", E::Error{R"({"error":5})"}},
        {"Token", R"({"content":"x"})", std::nullopt},  // names are compared exactly
        {"", R"({"content":"x"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.data);
        EXPECT_EQ(parse_goal_create_event(c.name, c.data), c.want);
    }
}

TEST(GoalStepEvent, EventTable) {
    using E = GoalStepEvent;
    const Json goal = Json{{"id", "g"}};
    struct Case { std::string_view name, data; std::optional<GoalStepEvent> want; };
    // Stricter than the create stream: data that is not JSON yields no event, even for error. A
    // done without "goal" gives null instead of the whole object. Fields of the wrong type fall
    // back to a default, so "success":"true" counts as false and "step_index":"3" as 0.
    const Case cases[] = {
        {"step_start", R"({"step_index":2})", E::StepStart{2, Json()}},
        {"step", R"({"step_index":1,"goal":{"id":"g"}})", E::Step{1, goal}},
        {"step_start", R"({"step_index":-1})", E::StepStart{0, Json()}},   // negative: 0
        {"step_start", R"({"step_index":1.5})", E::StepStart{0, Json()}},  // fraction: 0
        {"step_start", R"({"step_index":"3"})", E::StepStart{0, Json()}},  // text: 0
        {"step_tool_call", R"({"step_index":3,"tool_name":"shell","arguments":{"cmd":"ls"}})",
         E::StepToolCall{3, "shell", Json{{"cmd", "ls"}}}},
        {"step_tool_call", "{}", E::StepToolCall{0, "", Json()}},
        {"step_tool_result", R"({"step_index":1,"tool_name":"t","success":true,"result":"ok"})",
         E::StepToolResult{1, "t", true, "ok", std::nullopt}},  // a string result loses no quotes and gains none
        {"step_tool_result", R"({"success":"true","result":5,"error":"bad"})",
         E::StepToolResult{0, "", false, std::nullopt, "bad"}},  // only a JSON string result is taken
        {"step_chunk", R"({"step_index":4,"content":"working"})", E::StepChunk{4, "working"}},
        {"done", R"({"step_index":9,"goal":{"id":"g"}})", E::Done{goal}},
        {"done", "{}", E::Done{Json()}},
        {"error", R"({"error":"tool failed"})", E::Error{"tool failed"}},
        {"error", "{}", E::Error{"unknown plan error"}},
        {"error", "boom", std::nullopt},  // data must be JSON for every event
        {"step_chunk", "working", std::nullopt},
        {"chunk", R"({"content":"x"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.data);
        EXPECT_EQ(parse_goal_step_event(c.name, c.data), c.want);
    }
}

// An event name stays in force for several data lines, and each of them is an event of its own:
// two data lines under one token give "a" and "b". A blank line clears the name, which is why
// "nameless" yields nothing.
TEST(GoalStreams, LinesSkipCommentsAndEventlessDataThenStopAtTheFinalEvent) {
    {
        ScriptedChunks body;
        // Cut into pieces of 5, so names and JSON arrive broken and must be joined again. The
        // first "\r\n" is split as well: "\r" is character 20 and ends a piece, "\n" begins the
        // next.
        body.data_in_pieces(
            ": ping\n"
            "event: token\r\n"
            "data: {\"content\":\"a\"}\r\n"
            "data: {\"content\":\"b\"}\n"
            "\n"
            "data: {\"content\":\"nameless\"}\n"  // no event name: no event
            "event: done\n"
            "data: not json\n"                   // no event, the reader goes on
            "data: {\"goal\":{\"id\":\"g1\"}}\n"
            "event: token\ndata: {\"content\":\"late\"}\n",
            5);
        // The bad data line under done neither ends the stream nor clears the name, so the next
        // line still counts as done. After it nothing is read, and "late" is missing.
        const std::vector<GoalCreateEvent> want = {GoalCreateEvent::Token{"a"}, GoalCreateEvent::Token{"b"},
                                                   GoalCreateEvent::Done{Json{{"id", "g1"}}}};
        EXPECT_EQ(read_create(body), want);
    }
    {
        ScriptedChunks body;
        // Here names follow each other without blank lines, so a new event line simply replaces
        // the old name. An error with no text is still final and stops the reader.
        body.data(
            ":ping\n"
            "event: step_chunk\n"
            "data: {\"step_index\":0,\"content\":\"x\"}\n"
            "event: error\n"
            "data: {}\n"
            "event: step_chunk\n"
            "data: {\"content\":\"late\"}\n");
        const std::vector<GoalStepEvent> want = {GoalStepEvent::StepChunk{0, "x"},
                                                 GoalStepEvent::Error{"unknown plan error"}};
        EXPECT_EQ(read_step(body), want);
    }
}

TEST(GoalStreams, EndOfBodyIsQuietAndABreakIsAnError) {
    {  // the body ends after planning: no error of the reader's own; the unfinished line is dropped
        ScriptedChunks body;
        body.data("event: planning\ndata: {}\n").data("event: token\ndata: {\"content\":\"cut");
        EXPECT_EQ(read_create(body), std::vector<GoalCreateEvent>{GoalCreateEvent::Planning{}});
    }
    {
        ScriptedChunks body;
        body.data("event: token\ndata: {\"content\":\"a\"}\n").fail();
        // What came before the break is kept, and the error is added as the last event.
        const std::vector<GoalCreateEvent> want = {GoalCreateEvent::Token{"a"},
                                                   GoalCreateEvent::Error{"stream interrupted"}};
        EXPECT_EQ(read_create(body), want);
    }
    {  // quiet ticks are no events and no reason to stop
        ScriptedChunks body;
        // The first tick must not end the stream before the step arrives, nor the second hide the
        // break that follows it.
        body.quiet().data("event: step\ndata: {\"step_index\":1}\n").quiet().fail();
        const std::vector<GoalStepEvent> want = {GoalStepEvent::Step{1, Json()},
                                                 GoalStepEvent::Error{"stream interrupted"}};
        EXPECT_EQ(read_step(body), want);
    }
}

TEST(GoalStreams, ALineWithoutEndStopsAtTheLimit) {
    ScriptedChunks body;
    // No line end ever comes, so the limit has to be noticed while the line is still growing.
    // Going by the 32 MiB of the error text, pieces of 1 MiB make 33 of them, the last a single
    // byte.
    body.data("event: planning\ndata: {}\n").data_in_pieces(std::string(api::SSE_MAX_LINE + 1, 'x'), size_t{1} << 20);
    const std::vector<GoalCreateEvent> want = {GoalCreateEvent::Planning{},
                                               GoalCreateEvent::Error{"stream line longer than 32 MiB"}};
    EXPECT_EQ(read_create(body), want);
}

TEST(GoalStreams, ReceiverGoneEndsTheReader) {
    {
        ScriptedChunks body;
        body.data("event: step\ndata: {}\n").data("event: step\ndata: {}\n");
        auto [tx, rx] = platform::channel<GoalStepEvent>(64);
        // Replacing the receiver drops it, so nobody listens from the start.
        rx = {};
        read_goal_step_stream(body, tx);
        // Two chunks are ready but one is read: the first event that cannot be delivered ends the
        // loop.
        EXPECT_EQ(body.reads(), 1u);
    }
    {  // a quiet server: the next tick notices that nobody listens
        ScriptedChunks body;
        body.quiet().quiet().quiet();
        auto [tx, rx] = platform::channel<GoalCreateEvent>(8);
        rx = {};
        read_goal_create_stream(body, tx);
        EXPECT_EQ(body.reads(), 1u);
    }
}

// ---- the openers, end to end over the loopback server -------------------------

namespace {

class GoalStreamOpeners : public ::testing::Test {
protected:
    test::ScopedEnv no_log_{"LOG_FILE", "off"};
    test::LoopbackServer server_;
    VeskClient client_{server_.base_url()};
};

// Collects events until the channel closes, which is the only good way out. The wait of 10 seconds
// applies to each event, so a stuck reader fails the test instead of hanging it.
template <class Event>
std::vector<Event> until_closed(platform::Receiver<Event>& rx) {
    std::vector<Event> got;
    while (true) {
        auto r = rx.recv({}, 10s);
        // Tested before the general check, because a closed channel is the wanted end while any
        // other empty result is a failure.
        if (r.status == platform::RecvStatus::Closed) return got;
        if (!r) {
            ADD_FAILURE() << "the channel neither delivered nor closed";
            return got;
        }
        got.push_back(std::move(*r));
    }
}

}  // namespace

TEST_F(GoalStreamOpeners, CreateGoalStreamSendsTheGoalAndDeliversUntilDone) {
    // The stream has to be scripted before the client opens it; the feed then sends the body piece
    // by piece.
    auto feed = server_.stream("POST", "/goals/stream");
    client_.set_token("t0k");
    // Returns on the head alone: nothing of the body has been sent yet.
    auto rx = client_.create_goal_stream("T", "D", std::vector<std::string>{"a"});
    feed->send("event: planning\ndata: {}\n\n: ping\n");
    feed->send("event: token\ndata: {\"content\":\"Step 1\"}\n\nevent: done\ndata: {\"goal\":{\"id\":\"g\"}}\n");
    // Comes after done, so it must not show up among the events.
    feed->send("event: token\ndata: {\"content\":\"never read\"}\n");
    const std::vector<GoalCreateEvent> want = {GoalCreateEvent::Planning{}, GoalCreateEvent::Token{"Step 1"},
                                               GoalCreateEvent::Done{Json{{"id", "g"}}}};
    EXPECT_EQ(until_closed(rx), want);

    auto req = server_.wait_for_request(1);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->header("authorization"), "Bearer t0k");
    // Keys are expected in alphabetical order, not in the order of the arguments.
    EXPECT_EQ(req->body, R"({"description":"D","steps":["a"],"title":"T"})");
}

TEST_F(GoalStreamOpeners, ExecutePlanStreamSendsNoBodyAndDeliversUntilDone) {
    // The id "g/1" has to stay one segment, hence "%2F" in the route.
    auto feed = server_.stream("POST", "/goals/g%2F1/step/stream");
    auto rx = client_.execute_plan_stream("g/1");
    // The JSON of step_chunk is cut after "step_index":2, and finished by the next send, so the
    // reader has to keep the partial line between the two.
    feed->send("event: step_start\ndata: {\"step_index\":2}\n\nevent: step_chunk\ndata: {\"step_index\":2,");
    feed->send("\"content\":\"ok\"}\n\nevent: done\ndata: {\"goal\":null}\n");
    const std::vector<GoalStepEvent> want = {GoalStepEvent::StepStart{2, Json()}, GoalStepEvent::StepChunk{2, "ok"},
                                             GoalStepEvent::Done{Json()}};
    EXPECT_EQ(until_closed(rx), want);

    auto req = server_.wait_for_request(1);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->body, "");
    // A POST names the JSON type even when it has no body.
    EXPECT_EQ(req->header("content-type"), "application/json");
}

TEST_F(GoalStreamOpeners, AnEarlyEndClosesQuietlyAndABreakIsAnError) {
    // The same script runs twice: first the server ends the body properly, then it cuts the
    // connection.
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken);
        auto create_feed = server_.stream("POST", "/goals/stream");
        auto create = client_.create_goal_stream("T", "D", std::nullopt);
        // The token line has no line end, so it can never become an event, however the stream
        // ends.
        create_feed->send("event: planning\ndata: {}\n\nevent: token\ndata: {\"content\":\"cut");
        auto step_feed = server_.stream("POST", "/goals/g/step/stream");
        auto step = client_.execute_plan_stream("g");
        step_feed->send("event: step\ndata: {\"step_index\":1}\n\n");
        // Delivered before the end, so a broken connection cannot take them along.
        auto first_create = create.recv({}, 10s);
        auto first_step = step.recv({}, 10s);
        ASSERT_TRUE(first_create && first_step);
        EXPECT_EQ(*first_create, GoalCreateEvent(GoalCreateEvent::Planning{}));
        EXPECT_EQ(*first_step, GoalStepEvent(GoalStepEvent::Step{1, Json()}));
        // Both feeds are ended while both streams are open, so each reader must notice the end of
        // its own.
        for (auto& f : {create_feed, step_feed}) broken ? f->abort() : f->finish();

        // The first events were already taken above. A proper end leaves both lists empty, a break
        // adds exactly one error to each.
        std::vector<GoalCreateEvent> want_create;
        std::vector<GoalStepEvent> want_step;
        if (broken) {
            want_create.push_back(GoalCreateEvent::Error{"stream interrupted"});
            want_step.push_back(GoalStepEvent::Error{"stream interrupted"});
        }
        EXPECT_EQ(until_closed(create), want_create);  // the unfinished token is dropped
        EXPECT_EQ(until_closed(step), want_step);
    }
}

TEST_F(GoalStreamOpeners, FailedStatusesAndNoAnswerAreErrors) {
    // Turns a thrown error into a value. An open that succeeds gives no value, which then compares
    // unequal to the expected error instead of passing unnoticed.
    auto error_of = [](const std::function<void()>& open) -> std::optional<VeskError> {
        try {
            open();
        } catch (const VeskError& e) {
            return e;
        }
        return std::nullopt;
    };
    struct Case { int status; std::string body; VeskError want; };
    // Unlike json_response, a 404 is an agent error here and not NotFound, and its text carries no
    // context in front. A 401 keeps its own kind and drops the body.
    const Case cases[] = {
        {401, "expired", VeskError::unauthorized()},
        {404, "missing", VeskError::agent("404 Not Found: missing")},
        {500, "boom", VeskError::agent("500 Internal Server Error: boom")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server_.on("POST", "/goals/stream", test::Answer::text(c.status, c.body));
        server_.on("POST", "/goals/g/step/stream", test::Answer::text(c.status, c.body));
        // A failed status is thrown by the opening call itself, so the caller gets no receiver and
        // no Error event.
        EXPECT_EQ(error_of([&] { client_.create_goal_stream("T", "D", std::nullopt); }), c.want);
        EXPECT_EQ(error_of([&] { client_.execute_plan_stream("g"); }), c.want);
    }
    VeskClient dead(fmt::format("http://127.0.0.1:{}", test::LoopbackServer::unused_port()));
    auto create = error_of([&] { dead.create_goal_stream("T", "D", std::nullopt); });
    auto step = error_of([&] { dead.execute_plan_stream("g"); });
    // Both must have thrown before the texts below may be read.
    ASSERT_TRUE(create && step);
    EXPECT_TRUE(create->text().starts_with("create goal stream failed: error sending request")) << create->text();
    EXPECT_TRUE(step->text().starts_with("execute plan stream failed: error sending request")) << step->text();
}
