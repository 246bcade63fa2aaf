// The two goal stream readers (planning a goal, running a plan step) fed the
// same body whole and cut at arbitrary places: the events they send must not
// depend on where the cuts fall, and a final event is the last one sent. What
// the line mode prints of the events (a run's rows, its summary or failure,
// a planned goal) is safe to print.
#include "api/goal_streams.hpp"
#include "cli/goals.hpp"
#include "fuzz_check.hpp"
#include "pieces.hpp"
#include "record.hpp"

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
std::vector<Event> check_reader(std::string_view body, std::string_view sizes, Read read, std::string_view data) {
    auto whole = read_all<Event>(body, {}, read);
    auto cut = read_all<Event>(body, sizes.empty() ? std::string_view("\0", 1) : sizes, read);
    check(whole == cut, "the goal stream's events depend on the chunking", data);
    for (size_t i = 0; i + 1 < whole.size(); ++i)
        check(!whole[i].is_final(), "an event was sent after a final one", data);
    return whole;
}

// A final event's goal as the client reads it; none when it is no goal.
std::optional<Goal> goal_in(const Json& value) {
    try {
        return rec::read<Goal>(value);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

void check_goal_texts(const Goal& goal, std::string_view data) {
    check_terminal_safe(cli::goals::goal_plan_text(goal), data);
    check_terminal_safe(cli::goals::checklist_text(goal, goal.steps.empty() ? 0 : goal.steps.size() - 1), data);
}

void check_run_printed(const std::vector<api::GoalStepEvent>& events, std::string_view data) {
    namespace goals = cli::goals;
    goals::PlanRunView view("goal-1");
    const auto start = goals::PlanRunView::Clock::time_point{};
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        auto now = start + std::chrono::seconds(i);
        if (const auto* done = e.get_if<api::GoalStepEvent::Done>()) {
            if (auto goal = goal_in(done->goal)) {
                check_terminal_safe(view.end_line() + view.summary_text(*goal), data);
                check_goal_texts(*goal, data);
            }
        } else if (const auto* error = e.get_if<api::GoalStepEvent::Error>()) {
            check_terminal_safe(view.end_line() + goals::PlanRunView::failure_text(error->error), data);
        } else {
            check_terminal_safe(view.on_event(e, now), data);
        }
    }
}

void check_plan_printed(const std::vector<api::GoalCreateEvent>& events, std::string_view data) {
    for (const auto& e : events) {
        if (const auto* done = e.get_if<api::GoalCreateEvent::Done>())
            if (auto goal = goal_in(done->goal)) check_goal_texts(*goal, data);
    }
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
        check_run_printed(check_reader<api::GoalStepEvent>(body, sizes, api::read_goal_step_stream, data), data);
    else
        check_plan_printed(check_reader<api::GoalCreateEvent>(body, sizes, api::read_goal_create_stream, data), data);
}

}  // namespace vesk::fuzz
