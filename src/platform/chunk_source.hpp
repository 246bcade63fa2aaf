// platform/chunk_source.hpp — a response body that arrives in pieces, read with
// a bounded wait. The HTTP layer implements it over a live transfer; tests
// implement it over scripted chunks. Destroying the source aborts the transfer.
#pragma once
#include <chrono>
#include <string>

namespace vesk::platform {

struct Chunk {
    enum class Kind {
        Data,     // `data` holds the next bytes (never empty)
        Timeout,  // nothing arrived within the wait
        End,      // the body is complete
        Failed,   // the transfer broke off; `data` holds the description
    };
    Kind kind = Kind::End;
    std::string data;
};

class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    virtual Chunk next(std::chrono::milliseconds wait) = 0;
};

}  // namespace vesk::platform
