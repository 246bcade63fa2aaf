// rfc3339.hpp — RFC 3339 time stamps: the texts records carry and the server
// sends. Parsing keeps the offset the text was written with, so a time can be
// written back in its own zone; our own stamps are written in UTC as "+00:00".
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct Timestamp {
    std::chrono::sys_seconds seconds;  // the instant, whole seconds, UTC
    uint32_t nanos = 0;                // fraction of the second, 0 to 999,999,999
    std::chrono::minutes offset{0};    // the UTC offset the time is written in

    bool operator==(const Timestamp&) const = default;
};

// "2024-05-01T12:30:00.25+02:00": date and time with "T" (or "t" or a blank),
// optional fraction (digits beyond nanoseconds are dropped), then "Z" or an
// offset up to ±23:59. Years 0000 to 9999. None when the text is not such a time.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// Written in `t.offset`, "+00:00" for UTC (never "Z"); the fraction in 3, 6 or
// 9 digits, the fewest that show it exactly, and none when it is zero. None
// when the local date falls outside the years 0000 to 9999.
std::optional<std::string> format_rfc3339(const Timestamp& t);

// A clock reading written in UTC, as above.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);

// The current time, written in UTC: the stamp records made here carry.
std::string now_rfc3339();

}  // namespace vesk
