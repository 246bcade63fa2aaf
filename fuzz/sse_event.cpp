// One data line of a chat stream under an event name: never fails, whatever
// the line holds.
#include "api/sse.hpp"
#include "fuzz_check.hpp"

namespace vesk::fuzz {

// The event name up to the first line feed, the data after it.
void sse_event(std::string_view data) {
    auto nl = data.find('\n');
    std::string_view name = nl == std::string_view::npos ? std::string_view{} : data.substr(0, nl);
    std::string_view line = nl == std::string_view::npos ? data : data.substr(nl + 1);
    auto event = api::parse_sse_event(name, line);
    // An event compares equal to itself: its JSON members hold no NaN or
    // other value that would make a replayed event look new.
    check(event == api::parse_sse_event(name, line), "the same line gave two different events", data);
    // The quick reading of a line that holds nothing but a content text gives
    // what the JSON parser gives.
    if (name == "chunk") {
        auto j = try_parse_json(line);
        if (j && j->is_object() && j->size() == 1 && j->contains("content") && (*j)["content"].is_string())
            check(event == api::SseEvent(api::SseEvent::Chunk{(*j)["content"].get<std::string>()}),
                  "a content line read otherwise than by the JSON parser", data);
    }
}

}  // namespace vesk::fuzz
