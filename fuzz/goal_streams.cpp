// The two goal stream readers (planning a goal, running a plan step) fed the
// same body whole and cut at arbitrary places: the events they send must not
// depend on where the cuts fall, and a final event is the last one sent.
#include "api/goal_streams.hpp"
#include "fuzz_check.hpp"
#include "pieces.hpp"

namespace vesk::fuzz {

namespace {

template <class Event, class Read>
std::vector<Event> read_all(std::string_view body, std::string_view sizes, Read read) {
    Pieces source(body, sizes);
    // Every event needs a line of its own: room for all, so no send blocks.
    auto [tx, rx] = platform::channel<Event>(body.size() + 2);
    read(source, tx);
    tx.reset();
    std::vector<Event> got;
    while (auto r = rx.try_recv()) got.push_back(std::move(*r));
    return got;
}

template <class Event, class Read>
void check_reader(std::string_view body, std::string_view sizes, Read read, std::string_view data) {
    auto whole = read_all<Event>(body, {}, read);
    auto cut = read_all<Event>(body, sizes.empty() ? std::string_view("\0", 1) : sizes, read);
    check(whole == cut, "the goal stream's events depend on the chunking", data);
    for (size_t i = 0; i + 1 < whole.size(); ++i)
        check(!whole[i].is_final(), "an event was sent after a final one", data);
}

}  // namespace

// The first byte picks the reader (even: planning, odd: a plan step) and says
// how many chunk sizes follow (0 to 15); each size byte n cuts a chunk of
// n + 1 bytes; the rest is the body.
void goal_streams(std::string_view data) {
    Input in(data);
    auto first = in.byte();
    size_t count = (first >> 1) % 16;
    std::string sizes;
    for (size_t i = 0; i < count; ++i) sizes += static_cast<char>(in.byte());
    auto body = in.rest();
    if (first & 1)
        check_reader<api::GoalStepEvent>(body, sizes, api::read_goal_step_stream, data);
    else
        check_reader<api::GoalCreateEvent>(body, sizes, api::read_goal_create_stream, data);
}

}  // namespace vesk::fuzz
