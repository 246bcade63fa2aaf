#include "api/goal_streams.hpp"

#include <gtest/gtest.h>

#include "support/scripted_chunks.hpp"

using namespace vesk;
using namespace vesk::api;
using namespace std::chrono_literals;
using test::ScriptedChunks;

namespace vesk::api {
void PrintTo(const GoalCreateEvent& ev, std::ostream* os) { *os << "GoalCreateEvent#" << ev.value.index(); }
void PrintTo(const GoalStepEvent& ev, std::ostream* os) { *os << "GoalStepEvent#" << ev.value.index(); }
}  // namespace vesk::api

namespace {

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
    struct Case { std::string_view name, data; std::optional<GoalCreateEvent> want; };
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

TEST(GoalStreams, LinesSkipCommentsAndEventlessDataThenStopAtTheFinalEvent) {
    {
        ScriptedChunks body;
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
        const std::vector<GoalCreateEvent> want = {GoalCreateEvent::Token{"a"}, GoalCreateEvent::Token{"b"},
                                                   GoalCreateEvent::Done{Json{{"id", "g1"}}}};
        EXPECT_EQ(read_create(body), want);
    }
    {
        ScriptedChunks body;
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
        const std::vector<GoalCreateEvent> want = {GoalCreateEvent::Token{"a"},
                                                   GoalCreateEvent::Error{"stream interrupted"}};
        EXPECT_EQ(read_create(body), want);
    }
    {  // quiet ticks are no events and no reason to stop
        ScriptedChunks body;
        body.quiet().data("event: step\ndata: {\"step_index\":1}\n").quiet().fail();
        const std::vector<GoalStepEvent> want = {GoalStepEvent::Step{1, Json()},
                                                 GoalStepEvent::Error{"stream interrupted"}};
        EXPECT_EQ(read_step(body), want);
    }
}

TEST(GoalStreams, ReceiverGoneEndsTheReader) {
    {
        ScriptedChunks body;
        body.data("event: step\ndata: {}\n").data("event: step\ndata: {}\n");
        auto [tx, rx] = platform::channel<GoalStepEvent>(64);
        rx = {};
        read_goal_step_stream(body, tx);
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
