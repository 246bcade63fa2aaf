// scripted_chunks.hpp — a response body for stream readers, played from a
// script instead of a network: data chunks, quiet ticks, a failure, the end.
#pragma once
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chunk_source.hpp"

namespace vesk::test {

class ScriptedChunks : public platform::ChunkSource {
public:
    using Chunk = platform::Chunk;

    ScriptedChunks& data(std::string bytes) { return push({Chunk::Kind::Data, std::move(bytes)}); }
    // A quiet tick, returned at once (the reader sees no time pass).
    ScriptedChunks& quiet() { return push({Chunk::Kind::Timeout, {}}); }
    ScriptedChunks& fail(std::string why = "connection reset") { return push({Chunk::Kind::Failed, std::move(why)}); }
    // `text` cut into chunks of `size` bytes (the last one shorter).
    ScriptedChunks& data_in_pieces(std::string_view text, size_t size);

    // Once the script runs out: the body ends, or (after `then_silent`) every
    // read waits out its whole wait and reports a quiet tick, like a hung server.
    ScriptedChunks& then_silent() {
        silent_ = true;
        return *this;
    }

    Chunk next(std::chrono::milliseconds wait) override;

    size_t reads() const { return reads_; }
    std::vector<std::chrono::milliseconds> waits() const { return waits_; }

private:
    ScriptedChunks& push(Chunk c) {
        script_.push_back(std::move(c));
        return *this;
    }
    std::deque<Chunk> script_;
    bool silent_ = false;
    size_t reads_ = 0;
    std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace vesk::test
