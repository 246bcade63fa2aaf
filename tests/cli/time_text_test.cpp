/*
 * Checks the local-time stamp and elapsed-time text against fixed tables, with the zone set
 * through TZ so the expected hours don't depend on the machine.
 */
#include "cli/time_text.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "support/temp_dir.hpp"

using namespace vesk::cli;
using namespace std::chrono_literals;

namespace {
// Sets TZ for the scope and makes the C library read it, both ways.
struct ScopedZone {
    vesk::test::ScopedEnv env;
    explicit ScopedZone(const char* tz) : env("TZ", tz) { ::tzset(); }
    ~ScopedZone() { ::tzset(); }
};
}  // namespace

TEST(TimeText, StampsInLocalTime) {
    ScopedZone zone("UTC-1");  // POSIX sign: one hour east of UTC
    struct Case { std::string_view in, want; };
    // The +02:00 row is 11:34:56 UTC, so it reads 12:34:56 here. Text that doesn't parse is cut to
    // its first eight characters, counting é as one.
    const Case cases[] = {
        {"2026-03-01T12:34:56Z", "13:34:56"},
        {"2026-03-01T13:34:56+02:00", "12:34:56"},
        {"2026-03-01T14:34:56.5+02:00", "13:34:56"},
        {"2026-03-01 12:34", "2026-03-"},
        {"", ""},
        {"é1234567890", "é1234567"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_ts_iso(c.in), c.want) << c.in;
    EXPECT_EQ(local_time_now().size(), 8u);
}

TEST(TimeText, Durations) {
    struct Case { std::chrono::nanoseconds d; std::string_view want; };
    // The form is picked before rounding: 59.96s prints "60.0s", while 60s prints "1m 0s".
    const Case cases[] = {
        {0s, "0.0s"}, {59s + 900ms, "59.9s"}, {59s + 960ms, "60.0s"}, {4200ms, "4.2s"},
        {60s, "1m 0s"}, {125s, "2m 5s"}, {3725s, "62m 5s"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_elapsed(c.d), c.want) << c.d.count();
}
