/*
 * Checks time stamps read by parse_rfc3339 and written back by the formatters. A parsed value
 * keeps its instant as whole seconds plus a fraction, together with the offset it was written in,
 * so text comes back in its own local time while instants compare in UTC. Text that is not a valid
 * time stamp, and values that cannot be written, are reported as an empty optional.
 */
#include "rfc3339.hpp"

#include <gtest/gtest.h>

using namespace vesk;
using namespace std::chrono;

TEST(Rfc3339, ParsesAndWritesBackInItsOwnOffset) {
    struct Case { std::string_view text; std::string_view written; int64_t epoch; };
    // epoch counts whole seconds and leaves the fraction out, so 23:59:59.5 has the value of
    // 23:59:59. The offset is subtracted: 14:30 at -09:30 is 24:00, midnight of the next day in
    // UTC. Fractions are written in groups of three digits, so .5 becomes .500.
    const Case cases[] = {
        {"2024-05-01T00:00:00+00:00", "2024-05-01T00:00:00+00:00", 1714521600},
        {"2024-05-01T00:00:00Z", "2024-05-01T00:00:00+00:00", 1714521600},
        {"2024-05-01t02:00:00z", "2024-05-01T02:00:00+00:00", 1714528800},
        {"2024-05-01 02:00:00+02:00", "2024-05-01T02:00:00+02:00", 1714521600},  // same instant as the first
        {"2024-04-30T14:30:00-09:30", "2024-04-30T14:30:00-09:30", 1714521600},
        {"2024-02-29T23:59:59.5+00:00", "2024-02-29T23:59:59.500+00:00", 1709251199},  // leap day
        {"2024-01-01T00:00:00.000001Z", "2024-01-01T00:00:00.000001+00:00", 1704067200},
        {"2024-01-01T00:00:00.1234567891Z", "2024-01-01T00:00:00.123456789+00:00", 1704067200},  // cut to ns
        {"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00+00:00", 1704067200},  // zero fraction drops
        {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59+00:00", -1},
        {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00+00:00", 1483228800},  // leap second: next minute
        {"9999-12-30T23:59:60Z", "9999-12-31T00:00:00+00:00", 253402214400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_rfc3339(c.text);
        // Must be fatal, since t is dereferenced next.
        ASSERT_TRUE(t);
        EXPECT_EQ(t->seconds.time_since_epoch().count(), c.epoch);
        EXPECT_EQ(format_rfc3339(*t), c.written);
    }
}

TEST(Rfc3339, RejectsWhatIsNotATimeStamp) {
    for (std::string_view text : {"", "2024-05-01", "2024-05-01T00:00:00", "2024-05-01T00:00:00+0200",
                                  "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z",
                                  "2024-05-01T00:60:00Z", "2024-05-01T00:00:00.Z", "2024-05-01T00:00:00+24:00",
                                  "2024-05-01T00:00:00Z ", "2024-5-01T00:00:00Z", "next tuesday",
                                  // a leap second that rolls into year 10000 could not be written back
                                  "9999-12-31T23:59:60.5+00:00", "9999-12-31T23:59:60-01:00"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_rfc3339(text));
    }
}

TEST(Rfc3339, WritesUtcWithTheFewestExactFractionDigits) {
    auto base = sys_days{year{2025} / 3 / 9} + hours{8};
    EXPECT_EQ(format_rfc3339_utc(base), "2025-03-09T08:00:00+00:00");
    EXPECT_EQ(format_rfc3339_utc(base + milliseconds{7}), "2025-03-09T08:00:00.007+00:00");
    EXPECT_EQ(format_rfc3339_utc(base + microseconds{7001}), "2025-03-09T08:00:00.007001+00:00");
    // Ten nanoseconds need all nine digits; six would lose them.
    EXPECT_EQ(format_rfc3339_utc(base + nanoseconds{10}), "2025-03-09T08:00:00.000000010+00:00");
    EXPECT_TRUE(parse_rfc3339(now_rfc3339()));
}

TEST(Rfc3339, WritesNothingOutsideFourDigitYears) {
    auto last = parse_rfc3339("9999-12-31T23:59:59+01:00");
    ASSERT_TRUE(last);
    EXPECT_TRUE(format_rfc3339(*last));
    // 23:59:59 at +01:00 becomes 00:59:59 on 1 January 10000 locally, while UTC moves from
    // 22:59:59 to 23:59:59.
    last->seconds += seconds{3600};  // the local date moves into year 10000
    EXPECT_FALSE(format_rfc3339(*last));
    last->offset = minutes{0};  // in UTC it is still the last hour of 9999
    EXPECT_EQ(format_rfc3339(*last), "9999-12-31T23:59:59+00:00");
}
