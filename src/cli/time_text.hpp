// cli/time_text.hpp — the short time texts of line-mode output, in the
// machine's local time zone: server time stamps, durations, the clock.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace vesk::cli {

// An RFC 3339 time stamp as local "%H:%M:%S"; text that does not parse comes
// back as its first 8 characters.
std::string format_ts_iso(std::string_view ts);

// "4.2s" under a minute, else "2m 5s" (no hours).
std::string format_elapsed(std::chrono::nanoseconds d);

// The local time now, "%H:%M:%S".
std::string local_time_now();

// A local wall-clock "%H:%M:%S" for any instant.
std::string local_hms(std::chrono::system_clock::time_point t);

}  // namespace vesk::cli
