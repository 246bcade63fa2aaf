#include "tasks.hpp"

#include <gtest/gtest.h>

#include "rfc3339.hpp"

using namespace vesk;

namespace {
TaskTrigger once(uint64_t s) { return {TaskTrigger::Once{s}}; }
TaskTrigger every(uint64_t s) { return {TaskTrigger::Interval{s}}; }
}  // namespace

TEST(ComputeNextRun, AddsTheDelayInTheBaseOwnOffset) {
    struct Case { TaskTrigger trigger; std::string_view base; std::optional<std::string_view> want; };
    const Case cases[] = {
        {once(3600), "2024-05-01T00:00:00+00:00", "2024-05-01T01:00:00+00:00"},
        {once(3600), "2024-05-01T00:00:00Z", "2024-05-01T01:00:00+00:00"},
        {every(0), "2024-05-01T10:20:30+02:00", "2024-05-01T10:20:30+02:00"},
        {once(7200), "2024-05-01T23:30:00+02:00", "2024-05-02T01:30:00+02:00"},
        {once(3600), "2024-01-31T23:30:00-05:00", "2024-02-01T00:30:00-05:00"},  // month end, local
        {every(86400), "2024-02-28T12:00:00+05:30", "2024-02-29T12:00:00+05:30"},  // leap year
        {every(86400), "2023-02-28T12:00:00+05:30", "2023-03-01T12:00:00+05:30"},
        {every(1), "2024-12-31T23:59:59.25-00:30", "2025-01-01T00:00:00.250-00:30"},  // fraction kept
        {once(3599), "9999-12-31T23:00:00Z", "9999-12-31T23:59:59+00:00"},
        {once(3600), "9999-12-31T23:00:00Z", std::nullopt},  // past the last writable year
        {once(9'223'372'036'854'775), "2024-05-01T00:00:00Z", std::nullopt},
        {once(9'223'372'036'854'776), "2024-05-01T00:00:00Z", std::nullopt},
        {every(UINT64_MAX), "2024-05-01T00:00:00Z", std::nullopt},
        // day counts past 32 bits must not wrap to a date near (or before) the base
        {once(((uint64_t{1} << 32) - 1) * 86400), "2024-05-01T00:00:00Z", std::nullopt},
        {once((uint64_t{1} << 31) * 86400), "2024-05-01T00:00:00Z", std::nullopt},
        {once(60), "2024-05-01 00:00", std::nullopt},
        {{TaskTrigger::Cron{"0 * * * *"}}, "2024-05-01T00:00:00Z", std::nullopt},
        {{TaskTrigger::Webhook{"hook"}}, "2024-05-01T00:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(compute_next_run(c.trigger, c.base), c.want);
    }
}

TEST(ScheduledTask, NewTaskGoesOutWithAllThirteenMembers) {
    auto t = ScheduledTask::make_new("nightly", {TaskTrigger::Cron{"0 3 * * *"}},
                                     {ScheduledTaskAction::Chat{"summarise the day"}});
    Json j = rec::write(t);
    EXPECT_EQ(j.size(), 13u);
    EXPECT_EQ(j["status"], "Active");
    EXPECT_EQ(j["run_count"], 0);
    EXPECT_EQ(j["consecutive_failures"], 0);
    for (auto key : {"id", "last_run", "next_run", "max_runs", "last_error", "agent_id"}) EXPECT_TRUE(j[key].is_null());
    EXPECT_EQ(j["trigger"], Json::parse(R"({"type":"Cron","expression":"0 3 * * *"})"));
    EXPECT_EQ(j["action"], Json::parse(R"({"type":"Chat","message":"summarise the day"})"));
    EXPECT_TRUE(parse_rfc3339(t.created_at));

    auto later = ScheduledTask::make_new("ping", once(90), {ScheduledTaskAction::Tool{"ping", {{"n", 1}}}});
    auto created = parse_rfc3339(later.created_at);
    auto next = parse_rfc3339(later.next_run.value_or(""));
    ASSERT_TRUE(created && next);
    EXPECT_EQ(next->seconds - created->seconds, std::chrono::seconds{90});
    EXPECT_EQ(next->nanos, created->nanos);
    EXPECT_NE(rec::write(later).dump().find(R"("action":{"type":"Tool","tool":"ping","params":{"n":1}})"),
              std::string::npos);
    // The record reads its own body back.
    EXPECT_EQ(rec::read<ScheduledTask>(Json(rec::write(later))), later);
}
