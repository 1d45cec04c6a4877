#include "engine/tick.h"

#include "base/unicode.h"
#include "base/url_host.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vesk::engine {

namespace {

using std::chrono::seconds;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

template <std::size_t N>
bool listed(std::string_view id, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

bool totals_counted(const TrackingState& s) {
  return s.session_active_seconds != 0 || s.session_idle_seconds != 0 || s.session_break_seconds != 0;
}

template <class T>
std::optional<T> latest(std::optional<T> a, const std::optional<T>& b) {
  if (!a) return b;
  if (b && *b > *a) return b;
  return a;
}

void add_send(std::vector<TickOutput>& out, std::optional<SessionPayload> p) {
  if (p) out.emplace_back(Send{std::move(*p)});
}

constexpr std::uint32_t kReclaimCap = 480;
constexpr std::uint32_t kReclaimAfter = 10;

}  // namespace

bool is_lock_screen_app(std::string_view id) {
  static constexpr std::array<std::string_view, 4> kIds{"com.apple.loginwindow", "com.apple.screensaver.engine",
                                                        "lockapp.exe", "logonui.exe"};
  return listed(id, kIds) || (id.size() >= 4 && ends_with(id, ".scr"));
}

bool is_system_prompt_app(std::string_view id) {
  static constexpr std::array<std::string_view, 15> kIds{
      "com.apple.securityagent",
      "com.apple.localauthentication.uiagent",
      "com.apple.usernotificationcenter",
      "com.apple.coreservices.uiagent",
      "com.apple.accessibility.universalaccessauthwarn",
      "com.apple.setupassistant",
      "com.apple.problemreporter",
      "consent.exe",
      "credentialuibroker.exe",
      "searchui.exe",
      "searchapp.exe",
      "searchhost.exe",
      "startmenuexperiencehost.exe",
      "shellexperiencehost.exe",
      "shellhost.exe",
  };
  return listed(id, kIds);
}

bool is_self_app(std::string_view id) {
  static constexpr std::array<std::string_view, 3> kIds{"ai.vesk.desktop", "vesk-desktop", "vesk-desktop.exe"};
  return listed(id, kIds);
}

bool is_dashboard_domain(std::string_view domain, std::span<const std::string> hosts) {
  for (const std::string& h : hosts) {
    if (domain == h) return true;
    if (domain.size() > h.size() && ends_with(domain, h) && domain[domain.size() - h.size() - 1] == '.') return true;
  }
  return false;
}

std::optional<AppIdentity> counted_front_app(const capture::ActivitySample& sample) {
  if (sample.screen_locked || !sample.on_console || !sample.front_app) return std::nullopt;
  if (is_lock_screen_app(sample.front_app->id)) return std::nullopt;
  return sample.front_app;
}

bool front_app_counts(const capture::ActivitySample& sample) {
  // A front app the desktop cannot tell still counts: the minute goes by idle time alone.
  if (sample.front_app_unknown && !sample.front_app) return !sample.screen_locked && sample.on_console;
  return counted_front_app(sample).has_value();
}

capture::ActivitySample empty_sample() {
  capture::ActivitySample s;
  s.idle_seconds = 0;
  s.screen_locked = false;
  s.on_console = false;
  return s;
}

std::int64_t whole_minutes(Instant a, Instant b) {
  auto secs = std::chrono::duration_cast<seconds>(b - a).count();  // truncates toward zero
  return secs / 60;
}

// ---------------------------------------------------------------------------------------
// Browser page

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<BrowserPage> browser_page_from_tab(const capture::BrowserTab& tab, bool include_private) {
  if (tab.private_ == capture::PrivateFlag::yes && !include_private) return std::nullopt;
  auto host = web_host(trim_unicode(tab.address));
  if (!host) return std::nullopt;
  std::string h = std::move(*host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  for (char& c : h) c = ascii_lower(c);
  if (h.empty()) return std::nullopt;
  if (h.starts_with("www.") && h.find('.', 4) != std::string::npos) h.erase(0, 4);
  BrowserPage page;
  page.domain = std::move(h);
  if (tab.title) {
    std::string t = trim_unicode(*tab.title);
    if (!t.empty()) page.page_title = std::move(t);
  }
  return page;
}

// ---------------------------------------------------------------------------------------
// Day rules

std::optional<SessionPayload> auto_end_manual_day(TrackingState& s, Instant end) {
  return end_manual_day(s, end, DayEndCause::idle);
}

std::optional<SessionPayload> note_other_app_counts(TrackingState& s, Instant now) {
  s.other_app_counts = true;
  return pause_counting(s, now, PauseReason::other_app_counts, DashboardOnPause::keep);
}

void auto_start_manual_day(TrackingState& s, Instant at, DayStartedHow how) { open_manual_day(s, at, {.how = how}); }

void apply_pending_start_press(TrackingState& s, api::ScheduleMode mode, Date today, std::string_view zone) {
  if (!s.start_pressed_unknown_mode) return;
  Instant press = *s.start_pressed_unknown_mode;
  s.start_pressed_unknown_mode.reset();
  Date press_date = local_date(press, zone);
  if (s.first_started_on) s.first_started_on = press_date;
  if (mode != api::ScheduleMode::manual) return;
  if (press_date != today || s.manual_work_day_active || s.work_day_ended_on == today) return;
  open_manual_day(s, press, {.how = DayStartedHow::start_my_day, .clear_auto_stopped = false});
}

bool in_work_window(const TrackingState& s, const StatusRules& rules, Instant now) {
  switch (rules.scheduleMode) {
    case api::ScheduleMode::shift: {
      if (!rules.shift_window) return false;
      const auto& [start, end] = *rules.shift_window;
      return start <= now && now <= end + rules.overtime_tail;
    }
    case api::ScheduleMode::manual: return s.manual_work_day_active;
    case api::ScheduleMode::other: return false;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// The minute

std::vector<TickOutput> account_tick(TrackingState& s, const TickInput& in, Entropy& entropy) {
  std::vector<TickOutput> out;
  const Instant now = in.now;

  // 1. Without a usable token nothing is accounted, not even the tick's time.
  if (!in.token_present || s.token_expired) return out;

  // 2.
  const std::optional<Instant> previous_tick = s.last_tick_at;
  s.last_tick_at = now;

  // 3.
  if (!in.status || !in.status->consent_ok) {
    out.emplace_back(StatusStep{false});
    return out;
  }
  const StatusRules& rules = *in.status;
  const std::string_view zone = rules.zone;
  const api::ScheduleMode mode = rules.scheduleMode;

  // 4.
  if (in.token_expiry_ms && to_unix_millis(now) > *in.token_expiry_ms) {
    expire_token(s, ObservationOnExpiry::close);
    out.emplace_back(TokenExpired{});
    return out;
  }

  // 5. A new local day.
  const Date today = local_date(now, zone);
  if (s.today_date != today) {
    close_observation(s);
    s.today_active_seconds = s.today_idle_seconds = s.today_break_seconds = 0;
    s.today_date = today;
    s.is_on_auto_stopped = false;
    s.pending_day_action.reset();
    s.work_day_ended_on.reset();
    s.day_ended_at.reset();
    s.day_idle_ended = false;
    s.day_ended_elsewhere = false;
    s.day_started_how.reset();
    s.back_from.reset();
    s.review_split_at.reset();
    out.emplace_back(StatusStep{false});
  }

  // 6. A manual day of an earlier date is over.
  if (s.work_day_started_at && local_date(*s.work_day_started_at, zone) != today) {
    s.manual_work_day_active = false;
    s.work_day_started_at.reset();
    s.day_started_how.reset();
    s.back_from.reset();
  }

  // 7. The previous day's session ends where it last counted.
  if (s.session_started_at && local_date(*s.session_started_at, zone) != today) {
    add_send(out, build_sync_payload(s, s.last_active_tick_at.value_or(now)));
    return out;
  }

  // 8.
  if (s.awaiting_start) {
    if (rules.auto_start && mode == api::ScheduleMode::manual) {
      leave_awaiting_start(s, now);
    } else {
      s.last_pause_reason = PauseReason::awaiting_start;
      close_observation(s);
      s.consecutive_idle_minutes = 0;
      return out;
    }
  }

  // 9. Team pause.
  if (rules.trackingPaused) {
    add_send(out, pause_counting(s, now, PauseReason::team_paused));
    return out;
  }

  // 10.
  lift_pause(s, PauseReason::team_paused, now);

  // 11.
  if (s.other_app_counts) {
    add_send(out, note_other_app_counts(s, now));
    return out;
  }

  // 12. Breaks count inside the work window and end with it.
  if (s.break_active) {
    if (in_work_window(s, rules, now)) {
      close_observation(s);
      count_break_minute(s, now, entropy);
      s.last_pause_reason = PauseReason::break_;
      return out;
    }
    s.break_active = false;
    s.break_started_at.reset();
    add_send(out, build_sync_payload(s, now));
    s.last_pause_reason =
        mode == api::ScheduleMode::manual ? PauseReason::manual_not_started : PauseReason::outside_shift;
    return out;
  }

  // 13.
  const capture::ActivitySample& sample = in.sample;
  const bool counted = front_app_counts(sample);
  std::optional<AppIdentity> app = counted_front_app(sample);
  if (app && is_system_prompt_app(app->id)) app.reset();
  const std::optional<BrowserPage>& page = sample.browser_page;
  const bool excluded = (app && rules.excluded_app_ids.contains(app->id)) ||
                        (page && is_dashboard_domain(page->domain, rules.trackingBlocklist));
  const bool self = app && is_self_app(app->id);
  // NaN compares false: a sample without idle time is an idle minute.
  const bool active = sample.idle_seconds < 60 && counted;

  // 14.
  if (excluded) {
    if (active) s.last_activity_at = now;
    s.is_on_dashboard = true;
    s.last_pause_reason = PauseReason::on_dashboard;
    close_observation(s);
    s.consecutive_idle_minutes = 0;
    return out;
  }
  s.is_on_dashboard = false;

  // 15. The manual day ends itself after long inactivity.
  if (s.manual_work_day_active && s.work_day_started_at) {
    Instant mark = *latest(latest(s.work_day_started_at, s.last_activity_at), s.resumed_at);
    if (now - mark >= rules.day_idle_end) {
      Instant end = s.last_active_tick_at ? std::max(mark, *s.last_active_tick_at) : mark;
      std::uint64_t taken = std::min(s.idle_since_active, s.session_idle_seconds);
      s.session_idle_seconds -= taken;
      s.today_idle_seconds -= std::min(taken, s.today_idle_seconds);
      s.idle_seconds_delta -= std::min(taken, s.idle_seconds_delta);
      s.idle_since_active = 0;
      add_send(out, auto_end_manual_day(s, end));
    }
  }

  // 16.
  if (active) s.last_activity_at = now;

  // 17.
  if (mode != api::ScheduleMode::shift && mode != api::ScheduleMode::manual) {
    close_observation(s);
    return out;
  }

  // 18.
  apply_pending_start_press(s, mode, today, zone);

  // 19.
  if (mode == api::ScheduleMode::manual && !s.manual_work_day_active) {
    if (!active || self) {
      s.last_pause_reason = PauseReason::manual_not_started;
      close_observation(s);
      return out;
    }
    if (rules.auto_start && s.work_day_ended_on != today && rules.dayEndedByMemberOn != today) {
      auto_start_manual_day(s, now, s.day_idle_ended ? DayStartedHow::back : DayStartedHow::auto_);
    } else {
      s.last_pause_reason = PauseReason::manual_not_started;
      close_observation(s);
      return out;
    }
  }

  // 20.
  if (mode == api::ScheduleMode::shift) {
    if (s.shift_clocked_out_date == today || !rules.shift_window) {
      s.last_pause_reason = PauseReason::outside_shift;
      close_observation(s);
      return out;
    }
    const auto& [start, end] = *rules.shift_window;
    if (now < start || now > end + rules.overtime_tail) {
      if (totals_counted(s)) add_send(out, build_sync_payload(s, s.last_active_tick_at.value_or(now)));
      s.is_overtime = false;
      s.overtime_minutes = 0;
      s.last_pause_reason = PauseReason::outside_shift;
      close_observation(s);
      return out;
    }
    if (now > end) {
      s.is_overtime = true;
      s.overtime_minutes = static_cast<std::uint32_t>(std::max<std::int64_t>(0, whole_minutes(end, now)));
    } else {
      s.is_overtime = false;
      s.overtime_minutes = 0;
    }
  }

  // 21. Minutes missed since the last tick count as idle.
  if (previous_tick) {
    Instant gap_start = *previous_tick;
    if (s.resumed_at && *s.resumed_at > gap_start) gap_start = *s.resumed_at;
    if (mode == api::ScheduleMode::shift && rules.shift_window->first > gap_start)
      gap_start = rules.shift_window->first;
    std::int64_t n = whole_minutes(gap_start, now);
    if (local_date(gap_start, zone) == today && n >= 2) {
      auto missed = static_cast<std::uint64_t>(n - 1);
      count_idle_minutes(s, missed, now, entropy);
      auto missed32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(missed, kReclaimCap));
      s.consecutive_idle_minutes = static_cast<std::uint32_t>(std::min<std::uint64_t>(
          std::uint64_t{s.consecutive_idle_minutes} + missed, std::numeric_limits<std::uint32_t>::max()));
      if (s.idle_reclaim) {
        s.idle_reclaim->minutes = std::min(s.idle_reclaim->minutes + missed32, kReclaimCap);
      } else if (s.consecutive_idle_minutes >= kReclaimAfter) {
        s.idle_reclaim = IdleReclaim{std::min(s.consecutive_idle_minutes, kReclaimCap), now};
      }
      close_observation(s);
    }
  }

  // 22.
  if (self) {
    close_observation(s);
    return out;
  }

  // 23. The minute itself.
  if (sample.idle_seconds < 60 && counted) {
    std::uint64_t before = s.today_active_seconds;
    count_active_minute(s, now, entropy);
    s.consecutive_idle_minutes = 0;
    s.last_active_tick_at = now;
    s.last_pause_reason.reset();
    if (app) {
      s.last_app = app;
      s.last_domain = page ? std::optional<std::string>(page->domain) : std::nullopt;
      s.last_page_title = page ? page->page_title : std::nullopt;
      extend_observation(s, *app, page, ObservationKind::active, now);
    } else {
      close_observation(s);
    }
    if (rules.review_after_seconds && !s.review_split_at && before < *rules.review_after_seconds &&
        s.today_active_seconds >= *rules.review_after_seconds) {
      add_send(out, build_sync_payload(s, now));
      s.review_split_at = now;
    }
    return out;
  }
  if (sample.idle_seconds < 60) {
    count_idle_minute(s, now, entropy);
    ++s.consecutive_idle_minutes;
    s.last_pause_reason = PauseReason::unfocused;
    close_observation(s);
    return out;
  }
  count_idle_minute(s, now, entropy);
  ++s.consecutive_idle_minutes;
  if (!counted)
    s.last_pause_reason = PauseReason::unfocused;
  else if (s.consecutive_idle_minutes < kReclaimAfter)
    s.last_pause_reason.reset();
  else
    s.last_pause_reason = PauseReason::idle;
  if (s.idle_reclaim) {
    s.idle_reclaim->minutes = std::min(s.idle_reclaim->minutes + 1, kReclaimCap);
  } else if (s.consecutive_idle_minutes >= kReclaimAfter) {
    s.idle_reclaim = IdleReclaim{std::min(s.consecutive_idle_minutes, kReclaimCap), now};
    close_observation(s);
    return out;
  }
  if (!app || s.consecutive_idle_minutes >= kReclaimAfter)
    close_observation(s);
  else
    extend_observation(s, *app, page, ObservationKind::idle, now);
  return out;
}

}  // namespace vesk::engine
