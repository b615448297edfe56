/*
 * Turns Unix times into RFC 3339 text, either in UTC with milliseconds or with an offset and an
 * optional fraction. Both forms split off the whole seconds and share one calendar conversion, and
 * the two functions that read the clock feed them. Divisions that may meet times before 1970 round
 * downwards, which keeps the remainders non-negative.
 */
#include "vexo/records/time_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vexo::records {

namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

// C++ division truncates towards zero, so one is subtracted when the signs differ and a remainder
// is left: -1 by 86400 gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days-to-civil).
Civil civil(std::int64_t unix_seconds) {
    std::int64_t days = floor_div(unix_seconds, 86400);
    // Lies in 0 to 86399 even before 1970: for -1, days is -1 and secs is 86399, which is
    // 23:59:59.
    std::int64_t secs = unix_seconds - days * 86400;
    // Moves day 0 to 1 March of year 0. Years counted from March have the leap day at their end.
    std::int64_t z = days + 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    std::int64_t y = yoe + era * 400 + (m <= 2);
    return {y, m, d, static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
            static_cast<unsigned>(secs % 60)};
}

std::string date_time(std::int64_t unix_seconds) {
    Civil c = civil(unix_seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return buf;
}

}  // namespace

std::string format_rfc3339_utc_millis(std::int64_t unix_millis) {
    std::int64_t seconds = floor_div(unix_millis, 1000);
    auto millis = static_cast<unsigned>(unix_millis - seconds * 1000);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03uZ", millis);
    return date_time(seconds) + frac;
}

std::string format_rfc3339_with_offset(std::int64_t unix_seconds, std::uint32_t nanos, std::int32_t offset_seconds) {
    std::int32_t offset_minutes = offset_seconds / 60;
    // Shifts by the whole minutes that are also printed, so the clock time and the offset agree
    // even if the offset has odd seconds.
    std::string out = date_time(unix_seconds + std::int64_t{offset_minutes} * 60);
    nanos %= 1000000000u;
    char buf[16];
    if (nanos != 0) {
        // Picks the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives ".500", 1500
        // gives ".000001500". Zero gets no fraction.
        if (nanos % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03u", nanos / 1000000);
        else if (nanos % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06u", nanos / 1000);
        else std::snprintf(buf, sizeof buf, ".%09u", nanos);
        out += buf;
    }
    char sign = offset_minutes < 0 ? '-' : '+';
    unsigned magnitude = static_cast<unsigned>(offset_minutes < 0 ? -offset_minutes : offset_minutes);
    std::snprintf(buf, sizeof buf, "%c%02u:%02u", sign, magnitude / 60, magnitude % 60);
    return out + buf;
}

std::string rfc3339_now_utc_millis() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return format_rfc3339_utc_millis(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string rfc3339_now_local() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    std::int64_t seconds = floor_div(ns, 1000000000);
    auto nanos = static_cast<std::uint32_t>(ns - seconds * 1000000000);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // If the local time cannot be determined, the text falls back to UTC with "+00:00".
    long offset = localtime_r(&t, &local) ? local.tm_gmtoff : 0;
    return format_rfc3339_with_offset(seconds, nanos, static_cast<std::int32_t>(offset));
}

}  // namespace vexo::records
