// Instants, RFC 3339 texts and calendar dates in IANA zones.
#pragma once

#include <date/tz.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// A UTC instant with nanosecond precision.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Reads an RFC 3339 date-time with any offset ("2026-01-02T03:04:05.5+01:00").
std::optional<Instant> parse_rfc3339(std::string_view text);
// UTC with "Z" and 0, 3, 6 or 9 fraction digits, as few as keep the value.
std::string to_rfc3339(Instant t);
// UTC with "Z" and exactly three fraction digits (milliseconds, truncated).
std::string to_rfc3339_millis(Instant t);

// The zone named `name`, or nullptr when the database does not know it.
const date::time_zone* find_zone(std::string_view name);
// The calendar date of `t` in zone `name`; an unknown zone counts as UTC.
date::year_month_day local_date(Instant t, std::string_view zone_name);
// "YYYY-MM-DD".
std::string format_date(date::year_month_day d);
// Reads "YYYY-MM-DD" exactly.
std::optional<date::year_month_day> parse_date(std::string_view text);

// Milliseconds since the Unix epoch.
std::int64_t to_unix_millis(Instant t);
Instant from_unix_millis(std::int64_t ms);

}  // namespace vesk
