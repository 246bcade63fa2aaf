// stream_types.hpp — one chat turn's events as the front ends see them, the
// token counts of a turn, and the reader of "collection denied" error texts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_of.hpp"
#include "record.hpp"

namespace vesk {

// Token counts; absent when the server gave no number. 64-bit so the
// session's running totals cannot wrap.
struct TokenUsage {
    std::optional<uint64_t> prompt_tokens;
    std::optional<uint64_t> completion_tokens;
    std::optional<uint64_t> total_tokens;

    bool operator==(const TokenUsage&) const = default;

    // A done event's "token_usage": an object with the three keys, or an
    // array [prompt, completion, total]; each count null/missing or an integer
    // in 0..4294967295. Anything else reads as none.
    static std::optional<TokenUsage> from_json(const Json& value);
};

namespace stream_event {
struct Chunk {
    std::string text;
    bool operator==(const Chunk&) const = default;
};
struct ToolCall {
    std::string tool;
    Json params;
    bool operator==(const ToolCall&) const = default;
};
struct ToolResult {
    std::string tool;
    std::optional<std::string> error;
    Json result;  // always a JSON string
    bool success = false;
    bool operator==(const ToolResult&) const = default;
};
struct ClearOutput {
    bool operator==(const ClearOutput&) const = default;
};
struct Done {
    std::string chat_id;  // empty when the server named none
    std::optional<TokenUsage> token_usage;
    std::optional<uint64_t> execution_time_ms;
    std::optional<uint32_t> context_window;  // the model's window in tokens
    bool operator==(const Done&) const = default;
};
struct Thinking {
    std::string text;
    bool operator==(const Thinking&) const = default;
};
struct StageProgress {
    std::string stage;
    Json metadata;
    bool operator==(const StageProgress&) const = default;
};
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};
struct ConfirmTool {
    std::string tool;
    std::string call_id;  // empty when the server sent none
    std::string chat_id;  // empty when no chat was current
    Json params;
    bool operator==(const ConfirmTool&) const = default;
};
struct Retrying {
    uint32_t attempt = 0;
    uint32_t max_attempts = 0;
    std::optional<uint64_t> delay_ms;
    std::string reason;
    bool operator==(const Retrying&) const = default;
};
struct Heartbeat {
    uint64_t idle_ms = 0;
    uint64_t idle_timeout_ms = 0;
    bool operator==(const Heartbeat&) const = default;
};
}  // namespace stream_event

// One event of a chat turn as the front ends see it.
struct StreamEvent
    : EventOf<stream_event::Chunk, stream_event::ToolCall, stream_event::ToolResult, stream_event::ClearOutput,
              stream_event::Done, stream_event::Thinking, stream_event::StageProgress, stream_event::Error,
              stream_event::ConfirmTool, stream_event::Retrying, stream_event::Heartbeat> {
    using Chunk = stream_event::Chunk;
    using ToolCall = stream_event::ToolCall;
    using ToolResult = stream_event::ToolResult;
    using ClearOutput = stream_event::ClearOutput;
    using Done = stream_event::Done;
    using Thinking = stream_event::Thinking;
    using StageProgress = stream_event::StageProgress;
    using Error = stream_event::Error;
    using ConfirmTool = stream_event::ConfirmTool;
    using Retrying = stream_event::Retrying;
    using Heartbeat = stream_event::Heartbeat;
    using EventOf::EventOf;
};

namespace stream_types {

// The collections a server error says the agent may not use; empty when the
// text is not such an error.
std::vector<std::string> parse_denied_collections(std::string_view text);

// Tools that move, copy, delete or run: every call is confirmed, so their
// "allow always" is taken as "allow once" and never remembered.
bool is_destructive(std::string_view tool);

}  // namespace stream_types

}  // namespace vesk
