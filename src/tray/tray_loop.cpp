#include "tray/tray_loop.h"

#include "engine/start_of_day.h"
#include "shell/panel.h"
#include "shell/tray_wake.h"
#include "tray/status_texts.h"
#include "tray/tray_actions.h"
#include "tray/tray_menu.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace vesk::tray {

namespace {

using engine::EngineView;

bool token_expired(const EngineView& v) { return v.pauseReason == "token_expired"; }

bool is_today(const EngineView& v, const engine::Date& today) { return v.todayDate == format_date(today); }

bool day_over_for_recap(const EngineView& v, const engine::Date& today) {
  return is_today(v, today) && v.running && v.consentOk == true && v.todayActiveSeconds > 0 &&
         (v.pauseReason == "outside_shift" || v.isOnAutoStopped || v.dayEndedToday) && !v.breakActive;
}

std::optional<TrayNotice> recap_step(TrayLoopState& s, const EngineView& v, const engine::Date& today) {
  const bool eligible = is_today(v, today) && v.running && v.consentOk.has_value();
  if (!eligible) {
    s.recap_eligible_before = false;
    return std::nullopt;
  }
  const bool over = day_over_for_recap(v, today);
  if (!s.recap_eligible_before || !s.recap_ready) {
    // A day already over when the watch starts is never recapped.
    s.recap_ready = true;
    s.recap_eligible_before = true;
    s.recap_stamp_ms.reset();
    s.recap_posted_on.reset();
    if (over) {
      s.recap_posted_on = today;
      s.recap_stamp_ms = v.nowMs;
    }
    return std::nullopt;
  }
  s.recap_eligible_before = true;
  if (!over) {
    s.recap_stamp_ms.reset();
    return std::nullopt;
  }
  if (!s.recap_stamp_ms) {
    s.recap_stamp_ms = v.nowMs;
    return std::nullopt;
  }
  if (saturating_diff(v.nowMs, *s.recap_stamp_ms) >= 10'000 && s.recap_posted_on != today) {
    s.recap_posted_on = today;
    return TrayNotice{TrayNotice::Kind::Recap, v.todayActiveSeconds};
  }
  return std::nullopt;
}

// The non-negative remainder of a division by one minute.
std::int64_t minute_mod(std::int64_t ms) {
  std::int64_t r = ms % 60'000;
  return r < 0 ? r + 60'000 : r;
}

std::string yes_no(bool b) { return b ? "true" : "false"; }
template <class T>
std::string optional_text(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

void place_like_show_panel(platform::App& app, platform::Window& panel) {
  std::optional<platform::Rect> rect;
  if (auto tray = shell::main_tray_icon(app))
    if (auto r = tray->rect(); r) rect = *r;
  if (rect)
    shell::place_panel_under_tray(app, panel, *rect);
  else
    shell::place_panel_fallback(panel);
}

}  // namespace

engine::Date tray_today(const EngineView& v) {
  std::optional<std::string_view> zone;
  if (v.timezone) zone = *v.timezone;
  if (auto d = local_day_of(v.nowMs, zone)) return *d;
  return engine::Date{date::year{1970}, date::month{1}, date::day{1}};
}

std::optional<TrayNotice> notice_step(TrayLoopState& s, const EngineView& v, const engine::Date& today) {
  if (!s.first_turn_done) {
    // A sign-in that had already ended when the app started gives no notice.
    s.first_turn_done = true;
    s.was_token_expired = token_expired(v);
  }
  if (token_expired(v)) {
    if (!s.was_token_expired) {
      s.was_token_expired = true;
      return TrayNotice{TrayNotice::Kind::StoppedCounting, 0};
    }
  } else {
    s.was_token_expired = false;
  }
  return recap_step(s, v, today);
}

std::int64_t next_wait_ms(const EngineView& v, const TrayLoopState& s, const engine::Date& today,
                          std::chrono::nanoseconds since_start) {
  std::int64_t d = 60'000 - minute_mod(v.nowMs);
  if (v.breakActive && v.breakStartedAtMs) {
    d = 60'000 - minute_mod(saturating_diff(v.nowMs, *v.breakStartedAtMs));
  } else if (v.running && !v.pauseReason && v.consentOk == true && (v.lastActiveTickAtMs || v.resumedAtMs)) {
    const std::int64_t ref = std::max(v.lastActiveTickAtMs.value_or(INT64_MIN), v.resumedAtMs.value_or(INT64_MIN));
    const std::int64_t e = saturating_diff(v.nowMs, ref);
    const std::int64_t part = static_cast<std::int64_t>(v.todayActiveSeconds % 60) * 1000;
    const std::int64_t r = 60'000 - part - e;
    if (e >= 0 && r > 0) d = r;
  }
  std::int64_t wait = std::min<std::int64_t>(std::max<std::int64_t>(d + 20, 1'000), 60'020);
  if (s.recap_stamp_ms && s.recap_eligible_before && s.recap_posted_on != today) {
    const std::int64_t left = saturating_diff(*s.recap_stamp_ms, v.nowMs);
    const std::int64_t until = left > INT64_MAX - 10'000 ? INT64_MAX : left + 10'000;
    wait = std::min(wait, std::max<std::int64_t>(until, 980) + 20);
  }
  if (v.awaitingStart && since_start < std::chrono::seconds(8)) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
    wait = std::min<std::int64_t>(wait, std::max<std::int64_t>(8'000 - elapsed, 980) + 20);
  }
  return wait;
}

std::string menu_signature(const EngineView& v, bool pinned) {
  const bool day_over = day_is_over(v);
  std::vector<std::string> parts = tray_header_lines(v);
  const std::size_t header_count = parts.size();
  parts.push_back(role_signature_text(v.role));
  parts.push_back(yes_no(v.reviewPending));
  parts.push_back(yes_no(v.noShifts));
  parts.push_back(yes_no(v.awaitingStart));
  parts.push_back(yes_no(v.running));
  parts.push_back(yes_no(v.breakActive));
  parts.push_back(pause_reason_signature_text(v.pauseReason));
  parts.push_back(optional_text(v.reclaimMinutes));
  parts.push_back(yes_no(v.manualWorkDayActive));
  parts.push_back(yes_no(day_over));
  parts.push_back(yes_no(v.updateRequired));
  parts.push_back(optional_text(v.scheduleMode));
  parts.push_back(yes_no(v.consentOk == true));
  parts.push_back(optional_text(v.onePerson));
  // The menu's "Start my day" / "Start now" choice reads these two as well.
  parts.push_back(yes_no(v.dayStartAuto));
  parts.push_back(yes_no(v.endedByMemberToday));
  // The number of header lines keeps "a|b" apart from a header that reads "a|b".
  return fmt::format("{}|{}|{}", header_count, fmt::join(parts, "|"), yes_no(pinned));
}

void run_start_reminder(platform::App& app, engine::Engine& engine) {
  if (!engine::start_reminder_due(engine)) return;
  if (auto panel = shell::main_window(app)) {
    if (!shell::PANEL_PINNED.load()) place_like_show_panel(app, *panel);
    bring_panel_to_front(app, panel);
    shell::set_panel_shown(app, true);
    app.emit("navigate", "\"main\"");
  }
  engine::record_reminder_shown(engine);
  app.emit("reminder", "null");
}

TrayLoop::TrayLoop(std::shared_ptr<platform::App> a, std::shared_ptr<platform::TrayItem> t,
                   std::shared_ptr<engine::Engine> e, MonoTime started_at, IconKey icon_key)
    : app(std::move(a)), tray(std::move(t)), engine(std::move(e)) {
  state.started_at = started_at;
  state.icon_key = icon_key;
}

std::int64_t tray_turn(TrayLoop& loop) {
  auto& app = *loop.app;
  auto& engine = *loop.engine;
  auto& s = loop.state;
  const EngineView view = engine::build_engine_view(engine);
  const engine::Date today = tray_today(view);

  if (auto notice = notice_step(s, view, today))
    if (auto poster = app.state<NoticePoster>(); poster && poster->post) poster->post(*notice);

  const auto since_start = engine.clock.mono_now() - s.started_at;
  const std::int64_t wait = next_wait_ms(view, s, today, since_start);

  if (view.awaitingStart && since_start >= std::chrono::seconds(8)) run_start_reminder(app, engine);

  auto title = compute_tray_title(view, engine::read_settings_flags(engine));
  if (!s.last_title || *s.last_title != title) {
    s.last_title = title;
    (void)app.run_on_main([tray = loop.tray, title] { (void)tray->set_title(title); });
  }

  const IconKey key = compute_icon_key(view, app);
  if (key != s.icon_key) {
    s.icon_key = key;
    (void)app.run_on_main([tray = loop.tray, key, icon = draw_icon_for(key)] { apply_tray_icon(*tray, key, icon); });
  }

  std::string words = tray_state_words(view);
  if (s.last_state_words != words) {
    s.last_state_words = words;
    (void)app.run_on_main([tray = loop.tray, words = std::move(words)] { (void)tray->set_state_words(words); });
  }

  std::string signature = menu_signature(view, shell::PANEL_PINNED.load());
  auto stored = loop.menu_signature.lock();
  if (*stored != signature) {
    *stored = std::move(signature);
    (void)app.run_on_main([tray = loop.tray, menu = build_tray_menu(view)] { (void)tray->set_menu(menu); });
  }
  return wait;
}

rt::awaitable<void> wait_for_tray_wake(const Clock& clock, std::chrono::milliseconds wait) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (wait <= std::chrono::milliseconds(0)) co_return;
  // The wake mostly loses to the timer: its cancellation must not throw each turn.
  co_await (shell::TRAY_WAKE.wait_or_abort() || rt::sleep_until(clock, clock.mono_now() + wait));
}

rt::awaitable<void> tray_loop(std::shared_ptr<platform::App> app, std::shared_ptr<platform::TrayItem> tray,
                              std::shared_ptr<engine::Engine> engine, MonoTime started_at, IconKey icon_key) {
  TrayLoop loop(std::move(app), std::move(tray), std::move(engine), started_at, icon_key);
  std::chrono::milliseconds wait{0};
  for (;;) {
    co_await wait_for_tray_wake(loop.engine->clock, wait);
    wait = std::chrono::milliseconds(tray_turn(loop));
  }
}

rt::awaitable<void> forward_engine_changes(std::shared_ptr<engine::Engine> engine) {
  for (;;) {
    co_await engine->changed.wait();
    shell::TRAY_WAKE.notify();
  }
}

rt::awaitable<void> forward_moment_changes(std::shared_ptr<engine::Engine> engine) {
  for (;;) {
    co_await engine->moment_changed.wait();
    shell::TRAY_WAKE.notify();
  }
}

}  // namespace vesk::tray
