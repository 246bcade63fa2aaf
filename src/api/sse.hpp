// api/sse.hpp — server-sent event streams: the events of a chat turn and the
// reader that cuts a streamed body into lines and turns them into events.
//
// The line, UTF-8 and silence machinery (`read_sse_stream`) is shared by every
// event stream of the server; what a stream makes of its lines is a small
// `SseHooks` class per stream kind.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_of.hpp"
#include "platform/chunk_source.hpp"
#include "platform/sync.hpp"
#include "record.hpp"

namespace vesk::api {

namespace sse_event {
struct Chunk {
    std::string content;
    bool operator==(const Chunk&) const = default;
};
struct Thinking {
    std::string content;
    bool operator==(const Thinking&) const = default;
};
struct ToolCall {
    std::string tool;
    Json params;
    std::optional<std::string> call_id;
    bool operator==(const ToolCall&) const = default;
};
struct ToolResult {
    std::string tool;
    bool success = false;
    // Compact JSON text of the tool's result, keys sorted: a string result
    // keeps its quotes.
    std::optional<std::string> result;
    std::optional<std::string> error;
    bool operator==(const ToolResult&) const = default;
};
struct ClearOutput {
    bool operator==(const ClearOutput&) const = default;
};
struct ConfirmTool {
    std::string tool;
    Json params;
    std::optional<std::string> call_id;
    bool operator==(const ConfirmTool&) const = default;
};
struct Done {
    std::optional<std::string> chat_id;
    std::optional<std::string> message;
    std::optional<std::vector<Json>> tool_calls;
    std::optional<Json> token_usage;  // present whenever the key was, null included
    std::optional<uint64_t> execution_time_ms;
    std::optional<uint32_t> context_window;
    bool operator==(const Done&) const = default;
};
struct StageProgress {
    std::string stage;
    Json metadata;
    bool operator==(const StageProgress&) const = default;
};
struct Error {
    std::string error;
    bool operator==(const Error&) const = default;
};
struct Heartbeat {
    uint64_t idle_ms = 0;
    uint64_t idle_timeout_ms = 0;
    bool operator==(const Heartbeat&) const = default;
};
struct Retrying {
    uint32_t attempt = 0;
    uint32_t max_attempts = 0;
    std::optional<uint64_t> delay_ms;
    std::string reason = "error";
    bool operator==(const Retrying&) const = default;
};
}  // namespace sse_event

// One event of a chat turn's stream. `Done` and `Error` end a turn.
struct SseEvent
    : EventOf<sse_event::Chunk, sse_event::Thinking, sse_event::ToolCall, sse_event::ToolResult,
              sse_event::ClearOutput, sse_event::ConfirmTool, sse_event::Done, sse_event::StageProgress,
              sse_event::Error, sse_event::Heartbeat, sse_event::Retrying> {
    using Chunk = sse_event::Chunk;
    using Thinking = sse_event::Thinking;
    using ToolCall = sse_event::ToolCall;
    using ToolResult = sse_event::ToolResult;
    using ClearOutput = sse_event::ClearOutput;
    using ConfirmTool = sse_event::ConfirmTool;
    using Done = sse_event::Done;
    using StageProgress = sse_event::StageProgress;
    using Error = sse_event::Error;
    using Heartbeat = sse_event::Heartbeat;
    using Retrying = sse_event::Retrying;
    using EventOf::EventOf;

    bool is_final() const { return is<Done>() || is<Error>(); }
};

// Builds the event of one data line under the current event name. Never
// fails: data that is not JSON, or of a name it does not know, arrives as a
// `Chunk` with the raw text.
SseEvent parse_sse_event(std::string_view event_name, std::string_view data);

// --- The shared reader ------------------------------------------------------

// What one kind of event stream makes of the reader's findings. The hooks that
// return bool return false to end the reader at once: a final event went out,
// or the receiving side is gone.
class SseHooks {
public:
    virtual ~SseHooks() = default;
    // A "data: " line under the current event name (empty when none).
    virtual bool data(std::string_view event_name, std::string_view data) = 0;
    // Every line of one chunk went through the hooks above: a hook that
    // gathers events hands them on now. False ends the reader.
    virtual bool chunk_read() { return true; }
    // A ":" comment line.
    virtual bool comment() { return true; }
    // A tick passed without a chunk; `idle` is the time since the last one.
    virtual bool idle(std::chrono::milliseconds /*idle*/) { return true; }
    // The silence reached the idle limit; the reader ends after this.
    virtual void idle_limit_reached() {}
    // Reading the body failed; the reader ends after this.
    virtual void interrupted() {}
    // The body ended (an unfinished last line is dropped); the reader ends after this.
    virtual void closed() {}
    // A line grew past SSE_MAX_LINE without ending; `message` names the limit.
    // The reader ends after this.
    virtual void line_too_long(std::string_view /*message*/) {}
};

// The longest unfinished line the reader holds: a server that never ends its
// line must not take all memory.
inline constexpr size_t SSE_MAX_LINE = size_t{32} << 20;

struct SseTiming {
    std::optional<std::chrono::milliseconds> idle_limit;  // none: silence is never fatal
    std::chrono::milliseconds tick{5000};                 // longest wait for one chunk
};

// Reads the body chunk by chunk until a hook ends it or the body ends or fails.
// Bytes are decoded as UTF-8 (invalid sequences become U+FFFD; a character
// split between chunks is decoded whole), lines end at a line feed with
// trailing carriage returns removed.
void read_sse_stream(platform::ChunkSource& body, SseHooks& hooks, const SseTiming& timing);

// --- The chat stream ---------------------------------------------------------

inline constexpr std::chrono::milliseconds SSE_IDLE_LIMIT{300'000};

// A quarter of the idle limit, at most 5 s, at least 1 ms.
std::chrono::milliseconds sse_tick_for(std::chrono::milliseconds idle_limit);

// The chat stream's reader loop: events of data lines, heartbeats on comments
// and on every tick without data, and the reader's own `Error` when the stream
// goes silent for the idle limit, breaks off, or ends without a final event.
// Ends after a `Done` or `Error`, or as soon as a send finds the receiver gone.
void parse_sse_byte_stream(platform::ChunkSource& body, platform::Sender<SseEvent>& events,
                           std::chrono::milliseconds idle_limit = SSE_IDLE_LIMIT,
                           std::optional<std::chrono::milliseconds> tick = std::nullopt);

// Channel capacity of a chat turn's events.
inline constexpr size_t SSE_CHANNEL_CAPACITY = 64;

// Starts the chat stream's reader as a task of its own over a response body;
// it is never awaited. When it ends it drops the body (ending the transfer)
// and then `events`, which closes the channel.
void parse_sse_stream(std::unique_ptr<platform::ChunkSource> body, platform::Sender<SseEvent> events);

}  // namespace vesk::api
