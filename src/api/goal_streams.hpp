// api/goal_streams.hpp — the two goal event streams: planning a new goal
// (POST /goals/stream) and running one step of a goal's plan
// (POST /goals/{id}/step/stream).
//
// Both readers cut lines like the chat reader but have no silence watch and
// no heartbeats, ignore comment lines, and end quietly when the body ends:
// the receiver then sees the channel close without a final event.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "event_of.hpp"
#include "platform/chunk_source.hpp"
#include "platform/sync.hpp"
#include "record.hpp"

namespace vesk::api {

namespace goal_create {
struct Planning {
    bool operator==(const Planning&) const = default;
};
struct Token {
    std::string content;
    bool operator==(const Token&) const = default;
};
struct Done {
    Json goal;  // the goal as the server stores it; the caller reads it
    bool operator==(const Done&) const = default;
};
struct Error {
    std::string error;
    bool operator==(const Error&) const = default;
};
}  // namespace goal_create

// One event of the goal-planning stream. `Done` and `Error` are final.
struct GoalCreateEvent
    : EventOf<goal_create::Planning, goal_create::Token, goal_create::Done, goal_create::Error> {
    using Planning = goal_create::Planning;
    using Token = goal_create::Token;
    using Done = goal_create::Done;
    using Error = goal_create::Error;
    using EventOf::EventOf;

    bool is_final() const { return is<Done>() || is<Error>(); }
};

namespace goal_step {
struct StepStart {
    uint64_t step_index = 0;
    Json goal;
    bool operator==(const StepStart&) const = default;
};
struct Step {
    uint64_t step_index = 0;
    Json goal;
    bool operator==(const Step&) const = default;
};
struct StepToolCall {
    uint64_t step_index = 0;
    std::string tool_name;
    Json arguments;
    bool operator==(const StepToolCall&) const = default;
};
struct StepToolResult {
    uint64_t step_index = 0;
    std::string tool_name;
    bool success = false;
    std::optional<std::string> result;  // only a JSON string is taken
    std::optional<std::string> error;
    bool operator==(const StepToolResult&) const = default;
};
struct StepChunk {
    uint64_t step_index = 0;
    std::string content;
    bool operator==(const StepChunk&) const = default;
};
struct Done {
    Json goal;
    bool operator==(const Done&) const = default;
};
struct Error {
    std::string error;
    bool operator==(const Error&) const = default;
};
}  // namespace goal_step

// One event of a plan step's run. `Done` and `Error` are final.
struct GoalStepEvent
    : EventOf<goal_step::StepStart, goal_step::Step, goal_step::StepToolCall,
              goal_step::StepToolResult, goal_step::StepChunk, goal_step::Done, goal_step::Error> {
    using StepStart = goal_step::StepStart;
    using Step = goal_step::Step;
    using StepToolCall = goal_step::StepToolCall;
    using StepToolResult = goal_step::StepToolResult;
    using StepChunk = goal_step::StepChunk;
    using Done = goal_step::Done;
    using Error = goal_step::Error;
    using EventOf::EventOf;

    bool is_final() const { return is<Done>() || is<Error>(); }
};

inline constexpr size_t GOAL_CREATE_CHANNEL_CAPACITY = 8;
inline constexpr size_t GOAL_STEP_CHANNEL_CAPACITY = 64;

// The event of one data line under the current event name; none when the line
// gives no event (an unknown name, or data that the event cannot use).
std::optional<GoalCreateEvent> parse_goal_create_event(std::string_view event_name, std::string_view data);
std::optional<GoalStepEvent> parse_goal_step_event(std::string_view event_name, std::string_view data);

// The reader loops. They end after a final event, when a send finds the
// receiver gone, after their own `Error` "stream interrupted" when the body
// breaks off, or quietly when the body ends.
void read_goal_create_stream(platform::ChunkSource& body, platform::Sender<GoalCreateEvent>& events);
void read_goal_step_stream(platform::ChunkSource& body, platform::Sender<GoalStepEvent>& events);

// Start a reader as a task of its own over a response body; it is never
// awaited. When it ends it drops the body and then `events`, which closes
// the channel.
void parse_goal_create_sse(std::unique_ptr<platform::ChunkSource> body, platform::Sender<GoalCreateEvent> events);
void parse_goal_step_sse(std::unique_ptr<platform::ChunkSource> body, platform::Sender<GoalStepEvent> events);

}  // namespace vesk::api
