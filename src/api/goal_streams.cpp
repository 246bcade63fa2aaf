/*
 * Turns the bytes of two goal event streams into typed events and hands them to a channel. A
 * spawned task owns both the response body and the sender. It runs read_sse_stream over the body,
 * which cuts the lines and calls GoalHooks, and the hooks give each data line to one of the two
 * parse functions. Reading stops after a final event or once a send fails. The streams differ in
 * event type and parse function alone, so the rest is shared through templates.
 */
#include "api/goal_streams.hpp"

#include <chrono>

#include "api/event_fields.hpp"
#include "api/sse.hpp"

namespace vesk::api {

using fields::any_of;
using fields::text_of;
using fields::uint_of;

namespace {

// Unreadable JSON becomes a discarded value instead of an exception. That differs from a valid
// JSON null, so callers that care test is_discarded().
Json parse_data(std::string_view data) {
    return try_parse_json(data).value_or(Json(Json::value_t::discarded));
}

// Both readers wait for the body without a limit of their own (the request's
// time-out bounds it); the tick only lets a reader notice that nobody is
// listening any more while the server is quiet.
constexpr SseTiming GOAL_STREAM_TIMING{std::nullopt, std::chrono::milliseconds{5000}};

// Holds the sender by reference, so the sender must outlive the hooks.
template <class Event>
class GoalHooks final : public SseHooks {
public:
    using Parse = std::optional<Event> (*)(std::string_view, std::string_view);
    GoalHooks(platform::Sender<Event>& events, Parse parse) : events_(events), parse_(parse) {}

    bool data(std::string_view event_name, std::string_view data) override {
        auto ev = parse_(event_name, data);
        if (!ev) return true;
        // Read before the move below, since the event must not be examined once it has been moved
        // from.
        bool final = ev->is_final();
        return events_.send(std::move(*ev)) && !final;
    }
    // Runs when a tick of 5000 ms brings no chunk, so a receiver that has left is noticed after
    // about five seconds of silence.
    bool idle(std::chrono::milliseconds) override { return !events_.is_closed(); }
    void interrupted() override { events_.send(typename Event::Error{"stream interrupted"}); }
    void line_too_long(std::string_view message) override { events_.send(typename Event::Error{std::string(message)}); }

private:
    platform::Sender<Event>& events_;
    Parse parse_;
};

template <class Event>
void read_goal_stream(platform::ChunkSource& body, platform::Sender<Event>& events,
                      typename GoalHooks<Event>::Parse parse) {
    GoalHooks<Event> hooks(events, parse);
    read_sse_stream(body, hooks, GOAL_STREAM_TIMING);
}

template <class Event>
void spawn_goal_reader(const char* name, std::unique_ptr<platform::ChunkSource> body,
                       platform::Sender<Event> events, typename GoalHooks<Event>::Parse parse) {
    // The lambda is mutable so that the task can reset its own captures in a fixed order.
    platform::spawn(name, [body = std::move(body), events = std::move(events), parse]() mutable {
        read_goal_stream(*body, events, parse);
        body.reset();  // ends the transfer before the receiver sees the channel close
        events.reset();
    });
}

}  // namespace

std::optional<GoalCreateEvent> parse_goal_create_event(std::string_view event_name, std::string_view data) {
    using E = GoalCreateEvent;
    if (event_name == "planning") return E::Planning{};
    // A token without usable text still counts as an event, with empty content.
    if (event_name == "token") return E::Token{text_of(parse_data(data), "content").value_or("")};
    if (event_name == "done") {
        Json j = parse_data(data);
        // No event means no final event either, so the reader carries on after an unreadable
        // "done".
        if (j.is_discarded()) return std::nullopt;
        // Both shapes are accepted: {"goal":{"id":7}} and a bare {"id":7} give the same Done.
        if (j.is_object() && j.contains("goal")) return E::Done{j["goal"]};
        return E::Done{std::move(j)};
    }
    if (event_name == "error") {
        auto text = text_of(parse_data(data), "error");
        // Without an "error" text the raw line becomes the message, so a plain-text reason is
        // kept.
        return E::Error{text ? std::move(*text) : std::string(data)};
    }
    return std::nullopt;
}

std::optional<GoalStepEvent> parse_goal_step_event(std::string_view event_name, std::string_view data) {
    using E = GoalStepEvent;
    // Parsed before the name is looked at, so here even an "error" line gives no event when its
    // data is unreadable.
    Json j = parse_data(data);
    if (j.is_discarded()) return std::nullopt;
    // A missing index reads as 0 and cannot be told from the first step.
    const uint64_t index = uint_of(j, "step_index").value_or(0);
    Json goal = any_of(j, "goal");

    if (event_name == "step_start") return E::StepStart{index, std::move(goal)};
    if (event_name == "step") return E::Step{index, std::move(goal)};
    if (event_name == "step_tool_call")
        return E::StepToolCall{index, text_of(j, "tool_name").value_or(""), any_of(j, "arguments")};
    if (event_name == "step_tool_result") {
        // Only a JSON true counts as success; a missing member, 1 or "true" gives false.
        const Json* success = fields::member(j, "success");
        return E::StepToolResult{index, text_of(j, "tool_name").value_or(""),
                                 success && success->is_boolean() && success->get<bool>(), text_of(j, "result"),
                                 text_of(j, "error")};
    }
    if (event_name == "step_chunk") return E::StepChunk{index, text_of(j, "content").value_or("")};
    if (event_name == "done") return E::Done{std::move(goal)};
    if (event_name == "error") return E::Error{text_of(j, "error").value_or("unknown plan error")};
    return std::nullopt;
}

void read_goal_create_stream(platform::ChunkSource& body, platform::Sender<GoalCreateEvent>& events) {
    read_goal_stream(body, events, &parse_goal_create_event);
}

void read_goal_step_stream(platform::ChunkSource& body, platform::Sender<GoalStepEvent>& events) {
    read_goal_stream(body, events, &parse_goal_step_event);
}

void parse_goal_create_sse(std::unique_ptr<platform::ChunkSource> body, platform::Sender<GoalCreateEvent> events) {
    spawn_goal_reader("goal create stream reader", std::move(body), std::move(events), &parse_goal_create_event);
}

void parse_goal_step_sse(std::unique_ptr<platform::ChunkSource> body, platform::Sender<GoalStepEvent> events) {
    spawn_goal_reader("plan step stream reader", std::move(body), std::move(events), &parse_goal_step_event);
}

}  // namespace vesk::api
