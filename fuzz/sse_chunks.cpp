// The event-stream reader fed the same bytes whole and cut at arbitrary
// places: what it reports must not depend on where the cuts fall.
#include "api/sse.hpp"
#include "fuzz_check.hpp"
#include "pieces.hpp"

namespace vesk::fuzz {

namespace {

struct Record final : api::SseHooks {
    std::vector<std::string> seen;
    std::vector<api::SseEvent> events;
    bool data(std::string_view name, std::string_view line) override {
        seen.push_back(std::string("data ") + std::string(name) + "\n" + std::string(line));
        events.push_back(api::parse_sse_event(name, line));
        return !events.back().is_final();
    }
    bool comment() override {
        seen.emplace_back("comment");
        return true;
    }
    void interrupted() override { seen.emplace_back("interrupted"); }
    void closed() override { seen.emplace_back("closed"); }
    void line_too_long(std::string_view m) override { seen.push_back(std::string(m)); }
};

Record read_all(std::string_view body, std::string_view sizes) {
    Pieces source(body, sizes);
    Record r;
    api::read_sse_stream(source, r, api::SseTiming{});
    return r;
}

}  // namespace

// The first byte says how many chunk sizes follow (0 to 15), each size byte
// n cuts a chunk of n + 1 bytes; the rest is the body.
void sse_chunks(std::string_view data) {
    Input in(data);
    size_t count = in.byte() % 16;
    std::string sizes;
    for (size_t i = 0; i < count; ++i) sizes += static_cast<char>(in.byte());
    auto body = in.rest();

    auto whole = read_all(body, {});
    auto cut = read_all(body, sizes.empty() ? std::string_view("\0", 1) : std::string_view(sizes));
    check(whole.seen == cut.seen, "the reader's findings depend on the chunking", data);
    check(whole.events == cut.events, "the events depend on the chunking", data);
}

}  // namespace vesk::fuzz
