// pieces.hpp — a response body handed out in pieces of chosen sizes, as a
// network read would cut it; the readers must not care where the cuts fall.
#pragma once
#include <algorithm>
#include <deque>
#include <string>
#include <string_view>

#include "platform/chunk_source.hpp"

namespace vesk::fuzz {

class Pieces final : public platform::ChunkSource {
public:
    // Each byte of `sizes` in turn cuts a piece of that value + 1 bytes; none
    // gives the body in one piece.
    Pieces(std::string_view body, std::string_view sizes) {
        size_t k = 0;
        while (!body.empty()) {
            size_t n = sizes.empty() ? body.size() : 1 + static_cast<unsigned char>(sizes[k++ % sizes.size()]);
            n = std::min(n, body.size());
            chunks_.emplace_back(body.substr(0, n));
            body.remove_prefix(n);
        }
    }
    platform::Chunk next(std::chrono::milliseconds) override {
        if (chunks_.empty()) return {platform::Chunk::Kind::End, {}};
        platform::Chunk c{platform::Chunk::Kind::Data, std::move(chunks_.front())};
        chunks_.pop_front();
        return c;
    }

private:
    std::deque<std::string> chunks_;
};

}  // namespace vesk::fuzz
