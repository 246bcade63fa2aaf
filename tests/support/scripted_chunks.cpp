/*
 * Plays back a script of queued chunks in order, one for each read, while counting the reads and
 * recording the wait passed to each.
 */
#include "scripted_chunks.hpp"

#include <thread>

namespace vesk::test {

ScriptedChunks& ScriptedChunks::data_in_pieces(std::string_view text, size_t size) {
    for (size_t i = 0; i < text.size(); i += size) data(std::string(text.substr(i, size)));
    return *this;
}

platform::Chunk ScriptedChunks::next(std::chrono::milliseconds wait) {
    ++reads_;
    waits_.push_back(wait);
    if (!script_.empty()) {
        Chunk c = std::move(script_.front());
        script_.pop_front();
        return c;
    }
    // A used-up script reads as the end of the stream unless silent_ is set.
    if (!silent_) return {Chunk::Kind::End, {}};
    // A hung server: nothing arrives for the whole wait.
    std::this_thread::sleep_for(wait);
    return {Chunk::Kind::Timeout, {}};
}

}  // namespace vesk::test
