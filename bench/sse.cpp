// The chat stream's reader over a recorded turn of 10,000 mixed events,
// delivered in chunk sizes a network transfer gives.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/sse.hpp"

namespace {

using vesk::api::SseEvent;
using vesk::platform::Chunk;

// The recording holds 9,999 generated records plus the closing done event, and the benchmark
// reports an error unless the reader yields exactly this many items.
constexpr int EVENTS = 10'000;

// A turn as the server streams it: mostly answer text, some thinking, tool
// calls and results, progress, keep-alives, and the final done event.
std::string recorded_turn() {
    std::string s;
    for (int i = 0; i < EVENTS - 1; ++i) {
        // Every 20 records hold one each of thinking, tool call, tool result, progress and
        // keep-alive, two paragraph ends and 13 plain tokens.
        switch (i % 20) {
        case 0:
            s += fmt::format("event: thinking\ndata: {{\"content\":\"Considering step {} of the plan\"}}\n\n", i);
            break;
        case 5:
            s += fmt::format(
                "event: tool_call\ndata: {{\"tool\":\"read_file\",\"params\":{{\"path\":\"src/module_{}.cpp\"}},"
                "\"call_id\":\"call_{}\"}}\n\n",
                i, i);
            break;
        case 6:
            s += fmt::format(
                "event: tool_result\ndata: {{\"tool\":\"read_file\",\"result\":{{\"success\":true,"
                "\"result\":{{\"content\":\"int main() {{ return {}; }}\\n\",\"lines\":1}}}}}}\n\n",
                i);
            break;
        case 10:
            s += fmt::format("event: progress\ndata: {{\"stage\":\"tools\",\"metadata\":{{\"round\":{}}}}}\n\n", i);
            break;
        case 15:
            // This record has no event or data line, yet it takes one of the 10,000 places the
            // final count expects.
            s += ": keep-alive\n\n";
            break;
        case 3:
        case 13:  // a line break inside the answer arrives escaped
            s += fmt::format("event: chunk\r\ndata: {{\"content\":\"end of paragraph {}.\\n\\n\"}}\r\n\r\n", i);
            break;
        default:
            // Answer records end their lines in CRLF and the others in a bare LF, so the reader
            // meets both. The non-ASCII characters take two or three bytes, and a cut may fall
            // inside one.
            s += fmt::format(
                "event: chunk\r\ndata: {{\"content\":\" token {} of the answer, caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\"}}\r\n\r\n",
                i);
        }
    }
    s += "event: done\ndata: {\"chat_id\":\"c-1\",\"message\":\"ok\",\"token_usage\":{\"total\":1234},"
         "\"execution_time_ms\":4200,\"context_window\":128000}\n\n";
    return s;
}

// Cuts the recording the way a transfer does: mostly packet-sized pieces,
// now and then a larger buffer.
std::vector<std::string> cut(const std::string& s) {
    static constexpr size_t sizes[] = {1400, 536, 4096, 1400, 16384, 1400, 97};
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t i = 0; at < s.size(); ++i) {
        // The seven sizes repeat every 25,313 bytes, and the minimum shortens the last piece to
        // what is left. Cuts ignore line and event borders.
        size_t n = std::min(sizes[i % std::size(sizes)], s.size() - at);
        out.push_back(s.substr(at, n));
        at += n;
    }
    return out;
}

// Hands out the chunks without waiting, then End on every further call. It keeps a reference, so
// the chunks must outlive it, and its position never goes back, so each pass needs a new one.
class Replay : public vesk::platform::ChunkSource {
public:
    explicit Replay(const std::vector<std::string>& chunks) : chunks_(chunks) {}
    Chunk next(std::chrono::milliseconds) override {
        if (at_ == chunks_.size()) return {Chunk::Kind::End, {}};
        return {Chunk::Kind::Data, chunks_[at_++]};
    }

private:
    const std::vector<std::string>& chunks_;
    size_t at_ = 0;
};

void BM_ChatStream(benchmark::State& state) {
    const std::string turn = recorded_turn();
    const auto chunks = cut(turn);
    size_t events = 0;
    for (auto _ : state) {
        // Nothing is received until the reader has finished on this same thread, so the channel
        // needs room for the whole turn.
        auto [tx, rx] = vesk::platform::channel<SseEvent>(EVENTS + 16);
        Replay body(chunks);
        vesk::api::parse_sse_byte_stream(body, tx);
        tx.reset();
        events = 0;
        while (auto r = rx.try_recv()) {
            benchmark::DoNotOptimize(*r);
            ++events;
        }
    }
    // The count restarts in each iteration, so this checks the last pass, and the totals below
    // multiply that pass by the iterations.
    if (events != EVENTS) state.SkipWithError("unexpected event count");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * turn.size()));
    state.counters["events"] = static_cast<double>(events);
    state.counters["stream_bytes"] = static_cast<double>(turn.size());
}
BENCHMARK(BM_ChatStream)->Unit(benchmark::kMillisecond);

}  // namespace
