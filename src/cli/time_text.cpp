/*
 * Turns time points, RFC 3339 stamps and durations into short display text, with both clock
 * formatters going through one local-time helper.
 */
#include "cli/time_text.hpp"

#include <ctime>

#include <fmt/format.h>

#include "rfc3339.hpp"

namespace vesk::cli {

namespace {

std::string hms(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "??:??:??";
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

}  // namespace

std::string local_hms(std::chrono::system_clock::time_point t) {
    return hms(std::chrono::system_clock::to_time_t(t));
}

std::string format_ts_iso(std::string_view ts) {
    if (auto parsed = parse_rfc3339(ts)) return hms(static_cast<std::time_t>(parsed->seconds.time_since_epoch().count()));
    size_t i = 0, count = 0;
    while (i < ts.size() && count < 8) {
        // Step over the lead byte, then its UTF-8 continuation bytes, so the cut never splits a
        // character.
        ++i;
        while (i < ts.size() && (static_cast<unsigned char>(ts[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return std::string(ts.substr(0, i));
}

std::string format_elapsed(std::chrono::nanoseconds d) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = (d - secs).count();
    float value = static_cast<float>(secs.count()) + static_cast<float>(nanos) / 1e9f;
    if (value < 60.0f) return fmt::format("{:.1f}s", value);
    // Whole seconds only: 125.9 s gives 125 / 60 = 2 and 125 % 60 = 5, "2m 5s".
    return fmt::format("{}m {}s", secs.count() / 60, secs.count() % 60);
}

std::string local_time_now() { return local_hms(std::chrono::system_clock::now()); }

}  // namespace vesk::cli
