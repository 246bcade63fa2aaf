/*
 * Stores turns and tool calls in two rings, each guarded by its own mutex. The record functions
 * cap the bodies before taking the lock, then push, which drops the oldest entry once the ring is
 * full. The readers lock the same mutex and return copies, so a later push can't change what a
 * caller holds.
 */
#include "turn_capture.hpp"

#include <atomic>
#include <deque>
#include <mutex>

#include <fmt/format.h>

namespace vesk::turn_capture {

namespace {

template <class T>
struct Ring {
    std::mutex mutex;
    std::deque<T> entries;

    void push(T v, size_t capacity) {
        std::lock_guard lock(mutex);
        while (entries.size() >= capacity) entries.pop_front();
        entries.push_back(std::move(v));
    }
};

Ring<CapturedTurn>& turn_ring() {
    static Ring<CapturedTurn> ring;
    return ring;
}

Ring<CapturedToolCall>& tool_ring() {
    static Ring<CapturedToolCall> ring;
    return ring;
}

std::atomic<uint32_t> next_tool_id{1};

}  // namespace

std::string truncate_body(std::string_view text) {
    if (text.size() <= BODY_CAP) return std::string(text);
    // `text[cut]` is the first byte left out. While it is a UTF-8 continuation byte the cut moves
    // back, so a three-byte character starting at offset 65,535 is dropped whole.
    size_t cut = BODY_CAP;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out;
    out.reserve(cut + 64);
    out.append(text.substr(0, cut));
    out += fmt::format("\n\u2026 truncated to {} bytes (limit {})", cut, BODY_CAP);
    return out;
}

void record(CapturedTurn turn) {
    turn.request_body = truncate_body(turn.request_body);
    turn.response_body = truncate_body(turn.response_body);
    turn_ring().push(std::move(turn), TURN_CAPACITY);
}

uint32_t record_tool(std::string_view tool, std::string_view args, bool success, std::string_view result,
                     uint64_t duration_ms) {
    // The id is taken outside the ring's lock, so two threads may push theirs in either order; an
    // entry's position doesn't follow from its id.
    uint32_t id = next_tool_id.fetch_add(1, std::memory_order_relaxed);
    CapturedToolCall call{id,          std::string(tool), truncate_body(args), success, truncate_body(result),
                          std::chrono::system_clock::now(), duration_ms};
    tool_ring().push(std::move(call), TOOL_CAPACITY);
    return id;
}

std::optional<CapturedTurn> last() {
    auto& ring = turn_ring();
    std::lock_guard lock(ring.mutex);
    if (ring.entries.empty()) return std::nullopt;
    return ring.entries.back();
}

std::optional<CapturedToolCall> tool_by_id(uint32_t id) {
    auto& ring = tool_ring();
    std::lock_guard lock(ring.mutex);
    for (const auto& e : ring.entries)
        if (e.id == id) return e;
    return std::nullopt;
}

std::vector<CapturedToolCall> recent_tools(size_t n) {
    auto& ring = tool_ring();
    std::lock_guard lock(ring.mutex);
    size_t take = std::min(n, ring.entries.size());
    // `take` never exceeds the ring's size, so the start stays in range: with 3 entries, asking
    // for 10 returns all 3.
    return {ring.entries.end() - static_cast<std::ptrdiff_t>(take), ring.entries.end()};
}

}  // namespace vesk::turn_capture
