// RFC 3339 date-time text: UTC with milliseconds and "Z" for the error log, and local time with its
// numeric offset for the recording save jobs the page shows.
#pragma once

#include <cstdint>
#include <string>

namespace vexo::records {

// "2026-01-02T03:04:05.678Z" for milliseconds since 1970-01-01T00:00:00Z (negative: before it).
std::string format_rfc3339_utc_millis(std::int64_t unix_millis);

// Local time as "2026-01-02T05:04:05.5+02:00": the offset as a sign, hours and minutes (never
// "Z"), and 0, 3, 6 or 9 fraction digits, as few as show the sub-second part exactly. An offset
// that is not a whole number of minutes is cut to whole minutes, and the time shown with it.
std::string format_rfc3339_with_offset(std::int64_t unix_seconds, std::uint32_t nanos, std::int32_t offset_seconds);

// The current time in both forms (the local offset from the system's time zone).
std::string rfc3339_now_utc_millis();
std::string rfc3339_now_local();

}  // namespace vexo::records
