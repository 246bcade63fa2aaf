// turn_capture.hpp — the last chat turns and tool calls of this run, kept in
// two small process-wide rings so the user can inspect them after the fact.
// Bodies are capped on entry so the rings stay small whatever a turn carried.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::turn_capture {

inline constexpr size_t TURN_CAPACITY = 10;
inline constexpr size_t TOOL_CAPACITY = 50;
inline constexpr size_t BODY_CAP = 65'536;

struct CapturedTurn {
    std::string endpoint;       // "chat"
    std::string method;         // "POST"
    std::string url;            // "(stream)" for streamed turns
    std::string request_body;
    std::string response_body;  // the answer, or the error text
    std::optional<std::string> error_class;  // label of the error's class; none when it succeeded
    std::chrono::system_clock::time_point timestamp;
    uint64_t duration_ms = 0;
    std::optional<uint16_t> status;  // 200 for a completed turn
};

struct CapturedToolCall {
    uint32_t id = 0;  // shown as "t#<id>"
    std::string tool;
    std::string args;
    bool success = false;
    std::string result;
    std::chrono::system_clock::time_point timestamp;
    uint64_t duration_ms = 0;
};

// A copy of `text` of at most BODY_CAP bytes, cut before a character that
// would be split, with a note saying where it was cut.
std::string truncate_body(std::string_view text);

void record(CapturedTurn turn);
// Returns the new entry's id (1, 2, 3, … for the run).
uint32_t record_tool(std::string_view tool, std::string_view args, bool success, std::string_view result,
                     uint64_t duration_ms);

std::optional<CapturedTurn> last();
std::optional<CapturedToolCall> tool_by_id(uint32_t id);
// The newest min(n, size) entries, oldest of them first.
std::vector<CapturedToolCall> recent_tools(size_t n);

// Milliseconds of a duration, the remainder dropped.
inline uint64_t whole_ms(std::chrono::nanoseconds d) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace vesk::turn_capture
