#include "base/time.h"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <string>

namespace vesk {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  if (s.size() - pos < n) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Whole seconds and nanoseconds to an Instant, refusing what the 64-bit nanosecond
// count cannot hold (roughly the years 1678 to 2262).
std::optional<Instant> make_instant(std::int64_t secs, std::int64_t nanos) {
  // Borrow a second first so that the lowest representable instants do not overflow.
  if (secs < 0 && nanos > 0) {
    secs += 1;
    nanos -= 1'000'000'000;
  }
  std::int64_t total = 0;
  if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &total)) return std::nullopt;
  if (__builtin_add_overflow(total, nanos, &total)) return std::nullopt;
  return Instant{nanoseconds{total}};
}

// Whole seconds and the nanoseconds within them, without overflowing at the range ends.
struct Split {
  std::int64_t secs;
  std::int64_t nanos;  // 0 to 999999999
};

Split split(Instant t) {
  std::int64_t count = t.time_since_epoch().count();
  Split s{count / 1'000'000'000, count % 1'000'000'000};
  if (s.nanos < 0) {
    s.nanos += 1'000'000'000;
    s.secs -= 1;
  }
  return s;
}

// "YYYY-MM-DDTHH:MM:SS", then the fraction with `fraction_digits` digits, then "Z".
std::string format_utc(Instant t, int fraction_digits) {
  Split s = split(t);
  date::sys_seconds secs{seconds{s.secs}};
  auto day = date::floor<days>(secs);
  date::year_month_day ymd{day};
  date::hh_mm_ss<seconds> tod{secs - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  switch (fraction_digits) {
    case 3: out += fmt::format(".{:03}", s.nanos / 1'000'000); break;
    case 6: out += fmt::format(".{:06}", s.nanos / 1'000); break;
    case 9: out += fmt::format(".{:09}", s.nanos); break;
    default: break;
  }
  out += 'Z';
  return out;
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  auto year = digits(s, pos, 4);
  if (!year || !expect(s, pos, '-')) return std::nullopt;
  auto month = digits(s, pos, 2);
  if (!month || !expect(s, pos, '-')) return std::nullopt;
  auto day = digits(s, pos, 2);
  if (!day) return std::nullopt;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  auto hour = digits(s, pos, 2);
  if (!hour || !expect(s, pos, ':')) return std::nullopt;
  auto minute = digits(s, pos, 2);
  if (!minute || !expect(s, pos, ':')) return std::nullopt;
  auto second = digits(s, pos, 2);
  if (!second) return std::nullopt;

  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && is_digit(s[pos])) {
      // Digits past the ninth are below a nanosecond and are dropped.
      if (scale > 0) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  std::int64_t offset_secs = 0;
  if (pos >= s.size()) return std::nullopt;
  char sign = s[pos++];
  if (sign == 'Z' || sign == 'z') {
    offset_secs = 0;
  } else if (sign == '+' || sign == '-') {
    auto oh = digits(s, pos, 2);
    if (!oh || !expect(s, pos, ':')) return std::nullopt;
    auto om = digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_secs = (*oh * 60 + *om) * 60;
    if (sign == '-') offset_secs = -offset_secs;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  date::year_month_day ymd{date::year{*year}, date::month{unsigned(*month)}, date::day{unsigned(*day)}};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // A leap second (":60") counts as the first instant of the next minute.
  std::int64_t secs = date::sys_days{ymd}.time_since_epoch().count() * std::int64_t{86400} + *hour * 3600 +
                      *minute * 60 + *second - offset_secs;
  return make_instant(secs, nanos);
}

std::string to_rfc3339(Instant t) {
  auto ns = split(t).nanos;
  int digits_needed = ns == 0 ? 0 : ns % 1'000'000 == 0 ? 3 : ns % 1'000 == 0 ? 6 : 9;
  return format_utc(t, digits_needed);
}

std::string to_rfc3339_millis(Instant t) { return format_utc(t, 3); }

const date::time_zone* find_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    // Unknown names and an unreadable zone database both end here.
    return nullptr;
  }
}

date::year_month_day local_date(Instant t, std::string_view zone_name) {
  auto secs = date::floor<seconds>(t);
  seconds offset{0};
  if (const date::time_zone* zone = find_zone(zone_name)) {
    try {
      offset = zone->get_info(secs).offset;
    } catch (const std::exception&) {
      offset = seconds{0};
    }
  }
  return date::year_month_day{date::floor<days>(secs + offset)};
}

std::string format_date(date::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

std::optional<date::year_month_day> parse_date(std::string_view text) {
  std::size_t pos = 0;
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  auto day = digits(text, pos, 2);
  if (!day || pos != text.size()) return std::nullopt;
  date::year_month_day ymd{date::year{*year}, date::month{unsigned(*month)}, date::day{unsigned(*day)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::int64_t to_unix_millis(Instant t) { return date::floor<std::chrono::milliseconds>(t).time_since_epoch().count(); }

Instant from_unix_millis(std::int64_t ms) {
  // Saturate: a millisecond count from outside (a token's expiry) may exceed the
  // nanosecond range, and the multiplication must not overflow.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1'000'000;
  if (ms > kMax) return Instant::max();
  if (ms < kMin) return Instant::min();
  return Instant{nanoseconds{ms * 1'000'000}};
}

}  // namespace vesk
