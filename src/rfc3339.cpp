/*
 * Converts between time texts and a Timestamp, which holds a UTC instant, a fraction in
 * nanoseconds and the offset the text was written in. The parser reads fixed columns up to the
 * seconds, then walks a cursor over the optional fraction and the offset, and subtracts the offset
 * to get the instant; the formatter adds it back. Both test the local time against the same range
 * of years. Clock readings pass through the same formatter with a zero offset.
 */
#include "rfc3339.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace vesk {
namespace {

using namespace std::chrono;

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, size_t pos, size_t n) {
    // A text that is too short gives none here, so the parser can probe its fixed columns without
    // testing the length first.
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool at(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

// The local times that can be written: years 0000 to 9999. Tested on the full
// count of seconds, before the calendar conversion cuts it to fewer bits.
bool writable(sys_seconds local) {
    // The upper bound is exclusive, so the last second of 9999 still passes.
    constexpr sys_days first = year{0} / January / 1;
    constexpr sys_days after_last = year{10000} / January / 1;
    return local >= first && local < after_last;
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
    auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    if (!at(s, 4, '-') || !at(s, 7, '-') || !at(s, 13, ':') || !at(s, 16, ':')) return std::nullopt;
    if (!at(s, 10, 'T') && !at(s, 10, 't') && !at(s, 10, ' ')) return std::nullopt;
    // A leap second (60) counts as the first second of the next minute.
    if (*h > 23 || *mi > 59 || *se > 60) return std::nullopt;
    // The day is checked against its month and year, so 2023-02-29 is refused while 2024-02-29
    // passes.
    year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;

    size_t pos = 19;
    uint32_t nanos = 0;
    if (at(s, pos, '.')) {
        ++pos;
        size_t start = pos;
        // The first digit is worth 100,000,000 ns and each later one a tenth of that: ".25" gives
        // 200,000,000 + 50,000,000. After nine digits the scale is 0, so further digits add
        // nothing and cannot overflow.
        uint32_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += static_cast<uint32_t>(s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }

    minutes offset{0};
    if (at(s, pos, 'Z') || at(s, pos, 'z')) {
        ++pos;
    } else if (at(s, pos, '+') || at(s, pos, '-')) {
        auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
        if (!oh || !om || !at(s, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
        offset = minutes{*oh * 60 + *om};
        if (s[pos] == '-') offset = -offset;
        // Sign, two digits, colon, two digits: six characters.
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    auto local = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*se};
    // A leap second on the last day of 9999 rolls into a year no text can hold.
    if (!writable(local)) return std::nullopt;
    // 12:30 at +02:00 is stored as 10:30 UTC.
    return Timestamp{local - offset, nanos, offset};
}

std::optional<std::string> format_rfc3339(const Timestamp& t) {
    auto local = t.seconds + t.offset;
    if (!writable(local)) return std::nullopt;
    // Rounding down rather than towards zero keeps times before 1970 on the right day: one second
    // before the epoch is 23:59:59 on 1969-12-31.
    auto day_start = floor<days>(local);
    year_month_day date{day_start};
    int y = static_cast<int>(date.year());
    hh_mm_ss tod{local - day_start};

    std::string fraction;
    if (t.nanos % 1'000'000 == 0 && t.nanos != 0)
        fraction = fmt::format(".{:03}", t.nanos / 1'000'000);
    else if (t.nanos % 1'000 == 0 && t.nanos != 0)
        fraction = fmt::format(".{:06}", t.nanos / 1'000);
    else if (t.nanos != 0)
        fraction = fmt::format(".{:09}", t.nanos);

    // The sign is written apart from the hours, since -30 minutes divided by 60 is 0 and would
    // lose it.
    auto off = t.offset.count();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", y, static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), tod.hours().count(), tod.minutes().count(),
                       tod.seconds().count(), fraction, off < 0 ? '-' : '+', std::abs(off) / 60,
                       std::abs(off) % 60);
}

std::string format_rfc3339_utc(system_clock::time_point t) {
    // Rounding down at both steps keeps the fraction from going negative before 1970.
    auto ns = floor<nanoseconds>(t);
    auto secs = floor<seconds>(ns);
    Timestamp ts{secs, static_cast<uint32_t>((ns - secs).count()), minutes{0}};
    return format_rfc3339(ts).value_or(std::string());
}

std::string now_rfc3339() { return format_rfc3339_utc(system_clock::now()); }

}  // namespace vesk
