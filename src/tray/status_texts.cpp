#include "tray/status_texts.h"

#include "base/time.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace vesk::tray {

namespace {

// Beyond about ±28,000 years the calendar types of the date library overflow.
constexpr std::int64_t kCalendarLimitSeconds = 900'000'000'000;

const date::time_zone* zone_or_utc(std::optional<std::string_view> name) {
  if (name)
    if (const auto* z = find_zone(*name)) return z;
  return find_zone("UTC");
}

std::optional<date::local_seconds> local_seconds_of(std::int64_t ms, std::optional<std::string_view> zone) {
  // Whole seconds towards negative infinity.
  std::int64_t s = ms / 1000 - ((ms % 1000) < 0 ? 1 : 0);
  if (s > kCalendarLimitSeconds || s < -kCalendarLimitSeconds) return std::nullopt;
  const auto* z = zone_or_utc(zone);
  date::sys_seconds t{std::chrono::seconds(s)};
  if (!z) return date::local_seconds{t.time_since_epoch()};
  try {
    return z->to_local(t);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string_view> zone_of(const engine::EngineView& v) {
  if (v.timezone) return std::string_view(*v.timezone);
  return std::nullopt;
}

std::string clock_of(const engine::EngineView& v, std::int64_t ms) { return format_clock_time(ms, zone_of(v)); }

bool is(const engine::EngineView& v, std::string_view reason) { return pause_is(v, reason); }

std::vector<std::string> two(std::string a, std::string b) { return {std::move(a), std::move(b)}; }
std::vector<std::string> one(std::string a) { return {std::move(a)}; }

std::string plural_minutes(std::uint64_t n) { return fmt::format("{} {}", n, n == 1 ? "minute" : "minutes"); }

std::vector<std::string> paused_lines(const engine::EngineView& v) {
  if (is(v, "idle")) return two("Taking a moment", "Your time is safe.");
  if (is(v, "unfocused")) return two("Paused for a moment", "Counting continues when you are back.");
  if (is(v, "on_dashboard")) return two("Not counting this app", "Counting continues on your work.");
  if (is(v, "outside_shift")) {
    if (v.shiftStartMs && v.nowMs < *v.shiftStartMs)
      return two(fmt::format("Your shift starts at {}.", clock_of(v, *v.shiftStartMs)), "Tracking starts on its own.");
    if (v.noShifts) {
      if (v.role == "member") return two("No shifts scheduled", "Ask your team, or see the schedule.");
      return one("No shifts scheduled");
    }
    return two("No shift today.", "Tracking returns with your next shift.");
  }
  if (is(v, "token_expired") || is(v, "break")) return two("Signed out", "Your tracked time is safe.");
  if (is(v, "manual_not_started")) return one("Ready when you are");
  if (is(v, "awaiting_start")) return two(day_start_text(v), "Not counting yet");
  if (is(v, "team_paused")) return two("Vesk is paused for your team.", "Your hours are not being counted right now.");
  if (is(v, "other_app_counts"))
    return two("Your team counts with the Chrome extension, so time from this app doesn't count.",
               "Ask your admin to switch you.");
  // A reason this build does not know: say no more than that counting pauses.
  return one("Paused for a moment");
}

}  // namespace

bool pause_is(const engine::EngineView& v, std::string_view reason) {
  return v.pauseReason && *v.pauseReason == reason;
}

bool day_is_over(const engine::EngineView& v) {
  return (v.isOnAutoStopped || v.dayEndedToday || (pause_is(v, "outside_shift") && v.todayActiveSeconds > 0)) &&
         !v.breakActive;
}

std::int64_t saturating_diff(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::optional<date::year_month_day> local_day_of(std::int64_t ms, std::optional<std::string_view> zone) {
  auto local = local_seconds_of(ms, zone);
  if (!local) return std::nullopt;
  return date::year_month_day{date::floor<date::days>(*local)};
}

std::string format_clock_time(std::int64_t ms, std::optional<std::string_view> zone) {
  auto local = local_seconds_of(ms, zone);
  if (!local) return "";
  std::string text = date::format("%I:%M %p", *local);
  if (!text.empty() && text.front() == '0') text.erase(0, 1);
  return text;
}

std::string format_duration_short(std::uint64_t s) {
  if (s < 3600) return fmt::format("{}m", s / 60);
  return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
}

std::string format_hours_minutes(std::uint64_t s) { return fmt::format("{}h {:02}m", s / 3600, (s % 3600) / 60); }

std::string auto_end_text(std::string_view clock) { return fmt::format("Ends on its own at {}.", clock); }

std::string away_text(std::uint32_t m) {
  if (m < 60) return plural_minutes(m);
  std::string hours = m < 120 ? std::string("an hour") : fmt::format("{} hours", m / 60);
  const std::uint32_t r = m % 60;
  if (r == 0) return hours;
  return fmt::format("{} and {}", hours, plural_minutes(r));
}

std::string day_start_text(const engine::EngineView& v) {
  if (!v.readyAfterMs) return "Ready when you are";
  auto d = local_day_of(*v.readyAfterMs, zone_of(v));
  auto n = local_day_of(v.nowMs, zone_of(v));
  // A start that cannot be placed on the calendar is no start the member can plan for.
  if (!d || !n) return "Ready when you are";
  std::string word;
  if (*d == *n)
    word = "today";
  else if (date::sys_days(*d) == date::sys_days(*n) + date::days(1))
    word = "tomorrow";
  else
    word = date::format("%A", date::sys_days(*d));
  return fmt::format("Your day starts {}", fmt::format("{} at {}", word, clock_of(v, *v.readyAfterMs)));
}

std::vector<std::string> tray_header_lines(const engine::EngineView& v) {
  if (!v.running) return two("Signed out", "Your tracked time is safe.");
  if (v.consentOk != true) return two("One step left", "Nothing is recorded until you agree.");
  if (v.updateRequired) return one("A new version of Vesk is ready");
  if (v.awaitingStart) return two(day_start_text(v), "Not counting yet");
  if (v.reclaimMinutes) return two("Welcome back", fmt::format("You were away for {}.", away_text(*v.reclaimMinutes)));
  if (v.breakActive) {
    std::string clock = v.breakStartedAtMs ? clock_of(v, *v.breakStartedAtMs) : "";
    return one(clock.empty() ? std::string("On a break") : fmt::format("On a break, since {}", clock));
  }
  if (v.isOnAutoStopped || v.dayEndedToday || (is(v, "outside_shift") && v.todayActiveSeconds > 0))
    return one(fmt::format("Your day is done. {} counted.", format_duration_short(v.todayActiveSeconds)));
  if (!v.pauseReason && v.isOvertime) {
    if (v.shiftEndMs) {
      // In 128 bits: a hostile tail must not wrap the end of the shift around.
      __int128 end = __int128(*v.shiftEndMs) + __int128(v.overtimeTailMinutes) * 60'000;
      end =
          std::clamp<__int128>(end, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
      std::string clock = clock_of(v, static_cast<std::int64_t>(end));
      if (!clock.empty()) return two("In overtime", auto_end_text(clock));
    }
    return one("In overtime");
  }
  if (!v.pauseReason) {
    if (v.reviewPending) return two("Tracking, via Vesk Desktop", "Reviewed before it counts.");
    return one("Tracking, via Vesk Desktop");
  }
  return paused_lines(v);
}

std::string tray_state_words(const engine::EngineView& v) {
  // In the header's order, so the words name the state its headline shows.
  if (!v.running) return "signed out";
  if (v.consentOk != true) return "one step left";
  if (v.updateRequired) return "a new version is ready";
  if (v.awaitingStart) return "not counting yet";
  if (v.reclaimMinutes) return "welcome back";
  if (v.breakActive) return "on a break";
  if (day_is_over(v)) return "your day is done";
  if (!v.pauseReason) return v.isOvertime ? "in overtime" : "counting";
  if (is(v, "token_expired") || is(v, "break")) return "signed out";
  if (is(v, "idle") || is(v, "unfocused")) return "paused for a moment";
  return "not counting";
}

std::uint64_t live_counted_seconds(const engine::EngineView& v) {
  std::uint64_t total = v.todayActiveSeconds;
  if (!v.running || v.pauseReason || v.consentOk != true) return total;
  if (!v.lastActiveTickAtMs && !v.resumedAtMs) return total;
  const std::int64_t t = std::max(v.lastActiveTickAtMs.value_or(std::numeric_limits<std::int64_t>::min()),
                                  v.resumedAtMs.value_or(std::numeric_limits<std::int64_t>::min()));
  const std::int64_t extra = std::clamp<std::int64_t>(saturating_diff(v.nowMs, t) / 1000, 0, 59);
  // Saturating: a counter at its end stays there.
  return total > std::numeric_limits<std::uint64_t>::max() - extra ? std::numeric_limits<std::uint64_t>::max()
                                                                   : total + static_cast<std::uint64_t>(extra);
}

std::string role_signature_text(std::string_view role) {
  std::string out(role);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string pause_reason_signature_text(const std::optional<std::string>& reason) {
  if (!reason) return "None";
  std::string name;
  bool upper = true;
  for (char c : *reason) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return fmt::format("Some({})", name);
}

}  // namespace vesk::tray
