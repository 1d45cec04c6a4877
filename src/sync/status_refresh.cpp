#include "sync/status_refresh.h"

#include "api/client.h"
#include "auth/token_store.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/session.h"
#include "sync/polling.h"
#include "sync/sync_worker.h"
#include "sync/tokens.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

namespace vesk::sync {

using engine::PauseReason;
using engine::StatusRules;
using engine::TrackingState;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

// Whole seconds since `t`, 0 when it lies ahead.
std::int64_t whole_seconds_since(const Clock& clock, MonoTime t) {
  auto d = clock.mono_now() - t;
  if (d <= nanoseconds(0)) return 0;
  return std::chrono::floor<seconds>(d).count();
}

std::uint64_t minutes_to_seconds(double floored_minutes) {
  double s = floored_minutes * 60.0;
  if (s >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(s);
}

nanoseconds clamp_interval(const std::optional<double>& minutes, seconds fallback, seconds low, seconds high) {
  if (!minutes || !std::isfinite(*minutes) || *minutes <= 0) return fallback;
  double s = std::min(*minutes * 60.0, static_cast<double>(high.count()));
  nanoseconds d(static_cast<std::int64_t>(s * 1e9));
  return std::clamp<nanoseconds>(d, low, high);
}

engine::Role role_from(const std::optional<api::MemberRole>& role) {
  if (!role) return engine::Role::member;
  switch (*role) {
    case api::MemberRole::owner: return engine::Role::owner;
    case api::MemberRole::admin: return engine::Role::admin;
    case api::MemberRole::manager: return engine::Role::manager;
    default: return engine::Role::member;
  }
}

engine::CountingClient counting_client_from(const api::ExtensionStatusData& s) {
  if (s.countsOnItsOwn == true) return engine::CountingClient::this_app;
  if (!s.trackingMode) return engine::CountingClient::undecided;
  switch (*s.trackingMode) {
    case api::TrackingMode::extension_only:
    case api::TrackingMode::extension_with_fallback: return engine::CountingClient::other_app;
    case api::TrackingMode::browser_with_verification:
    case api::TrackingMode::browser_only:
    case api::TrackingMode::desktop_only: return engine::CountingClient::this_app;
    default: return engine::CountingClient::undecided;
  }
}

double read_r(engine::Engine& engine) { return backoff_jitter(engine.entropy); }

}  // namespace

// --- Derivations ---

StatusRules derive_status_rules(const api::ExtensionStatusData& s) {
  StatusRules r;
  if (s.overtimeTailMinutes && std::isfinite(*s.overtimeTailMinutes)) {
    double m = std::clamp(std::floor(*s.overtimeTailMinutes), 0.0, 60.0);
    r.overtime_tail = seconds(static_cast<std::int64_t>(m) * 60);
  }
  if (s.dayIdleEndMinutes && std::isfinite(*s.dayIdleEndMinutes) && *s.dayIdleEndMinutes >= 1) {
    double m = std::min(std::floor(*s.dayIdleEndMinutes), 1440.0);
    r.day_idle_end = seconds(static_cast<std::int64_t>(m) * 60);
  }
  if (s.dayReviewAfterMinutes && std::isfinite(*s.dayReviewAfterMinutes) && *s.dayReviewAfterMinutes >= 1)
    r.review_after_seconds = minutes_to_seconds(std::floor(*s.dayReviewAfterMinutes));
  for (const auto& site : s.trackingBlocklist) r.trackingBlocklist.push_back(to_lower_unicode(site));
  for (const auto& app : s.trackingExcludedApps) r.excluded_app_ids.insert(to_lower_unicode(app.id));
  if (s.currentShift) {
    auto start = parse_rfc3339(s.currentShift->startUtc);
    auto end = parse_rfc3339(s.currentShift->endUtc);
    if (start && end) r.shift_window = std::pair{*start, *end};
  }
  if (s.nextShiftStartUtc) r.nextShiftStartUtc = parse_rfc3339(*s.nextShiftStartUtc);
  r.zone = find_zone(s.timezone) ? s.timezone : std::string("UTC");
  r.schedule_unset = s.scheduleMode == api::ScheduleMode::other;
  const bool browser_mode = s.trackingMode == api::TrackingMode::browser_with_verification ||
                            s.trackingMode == api::TrackingMode::browser_only;
  r.browser_tracking_mode = browser_mode && s.countsOnItsOwn != true;
  r.auto_start = s.dayStartMode == api::DayStartMode::auto_ && s.autoTrackingAvailable != false;
  r.scheduleMode = s.scheduleMode;
  r.counting_client = counting_client_from(s);
  r.autoTrackingAvailable = s.autoTrackingAvailable;
  r.trackingPaused = s.trackingPaused.has_value();
  r.role = role_from(s.role);
  return r;
}

bool consent_version_ok(const std::optional<std::string>& version) {
  if (!version) return false;
  auto split = [](std::string_view text) {
    std::vector<std::int64_t> parts;
    for (;;) {
      auto dot = text.find('.');
      std::string_view part = text.substr(0, dot);
      // A signed integer may carry one "+"; from_chars takes only "-".
      if (part.starts_with('+')) {
        part.remove_prefix(1);
        if (part.starts_with('-')) part = {};
      }
      std::int64_t v = -1;
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
      if (ec != std::errc{} || end != part.data() + part.size() || part.empty()) v = -1;
      parts.push_back(v);
      if (dot == std::string_view::npos) break;
      text.remove_prefix(dot + 1);
    }
    return parts;
  };
  auto mine = split(*version);
  auto app = split(kAppConsentVersion);
  for (auto p : mine)
    if (p < 0) return false;
  for (std::size_t i = 0; i < std::max(mine.size(), app.size()); ++i) {
    std::int64_t a = i < mine.size() ? mine[i] : 0;
    std::int64_t b = i < app.size() ? app[i] : 0;
    if (a != b) return a > b;
  }
  return true;
}

nanoseconds sync_interval_from(const std::optional<double>& minutes) {
  return clamp_interval(minutes, seconds(300), seconds(60), seconds(3600));
}

nanoseconds status_refresh_interval_from(const std::optional<double>& minutes) {
  return clamp_interval(minutes, seconds(7200), seconds(300), seconds(43200));
}

std::uint64_t today_seconds_from(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// --- Sign-in and retry state ---

void reset_member_status(engine::MemberStatus& status) {
  std::uint64_t next = status.sign_in_generation + 1;
  status = engine::MemberStatus{};
  status.sign_in_generation = next;
}

void reset_backoff(engine::Engine& engine) {
  engine::return_backoff_to_idle(engine, engine::PlannedRetry::cancel);
  engine.connection.lock()->reset();
}

SignInStamp snapshot_sign_in(engine::Engine& engine) {
  auto st = engine.state.lock();
  return engine::capture_sign_in(*st, engine.status);
}

// --- The refresh ---

rt::awaitable<MaybeConnection> status_step(EnginePtr engine, bool forced) {
  SignInStamp stamp = snapshot_sign_in(*engine);
  co_return co_await refresh_status_if_signed_in(engine, std::move(stamp), forced);
}

rt::awaitable<MaybeConnection> refresh_status_if_signed_in(EnginePtr engine, SignInStamp stamp, bool forced) {
  if (!stamp.member_id) co_return std::nullopt;
  co_return co_await refresh_status(engine, std::move(stamp), forced);
}

rt::awaitable<MaybeConnection> refresh_status(EnginePtr engine, SignInStamp stamp, bool forced) {
  if (!stamp.member_id) co_return std::nullopt;
  std::shared_ptr<engine::RefreshLock> lock;
  {
    auto st = engine->status.lock();
    if (st->sign_in_generation != stamp.sign_in_generation) co_return std::nullopt;
    lock = st->refresh_lock;
  }
  auto held = co_await lock->mutex.lock();
  {
    auto st = engine->state.lock();
    if (!engine::is_same_sign_in(stamp, *st, engine->status)) co_return std::nullopt;
  }

  if (forced) {
    if (lock->cache.result) {
      const bool slow = std::holds_alternative<engine::Unreachable>(*lock->cache.result) &&
                        std::get<engine::Unreachable>(*lock->cache.result).rate_limited;
      const seconds limit = slow ? kForcedReuseRateLimited : kForcedReuse;
      if (whole_seconds_since(engine->clock, lock->cache.fetched_at) < limit.count()) co_return lock->cache.result;
    }
  } else {
    std::optional<MonoTime> last = engine->status.lock()->last_fetch_at;
    const bool fresh = last && whole_seconds_since(engine->clock, *last) < kFreshness.count();
    std::optional<MonoTime> next_try = engine->backoff.lock()->next_try;
    const bool pending = next_try && *next_try > engine->clock.mono_now();
    if (fresh || pending) co_return std::nullopt;
  }

  auto token = co_await await_member_token(*engine, *stamp.member_id);
  if (!token || !*token) co_return std::nullopt;

  MaybeConnection result = co_await fetch_status_and_consent(engine, stamp, std::move(**token));
  if (!result) co_return std::nullopt;

  std::optional<Delay> planned;
  {
    auto st = engine->state.lock();
    if (!engine::is_same_sign_in(stamp, *st, engine->status)) co_return std::nullopt;
    if (const auto* down = std::get_if<engine::Unreachable>(&*result)) {
      const double r = read_r(*engine);
      auto b = engine->backoff.lock();
      const MonoTime now = engine->clock.mono_now();
      if (forced)
        planned = backoff_forced_retry(*b, now, down->rate_limited, r);
      else
        planned = backoff_next_delay(*b, now, down->rate_limited, r);
      if (planned)
        logf("status: unreachable ({}); next try in {}s", down->reason, std::chrono::floor<seconds>(*planned).count());
      else
        logf("status: unreachable ({}); retry already planned", down->reason);
    } else {
      engine::return_backoff_to_idle(*engine, engine::PlannedRetry::cancel);
    }
  }
  if (planned) {
    std::uint64_t generation = engine->retry_generation.fetch_add(1) + 1;
    rt::spawn(co_await boost::asio::this_coro::executor, status_retry_task(engine, *planned, generation));
  }

  lock->cache.result = result;
  lock->cache.fetched_at = engine->clock.mono_now();
  held.release();
  set_connection_state(*engine, stamp, *result);
  co_return result;
}

rt::awaitable<void> status_retry_task(EnginePtr engine, Delay delay, std::uint64_t generation) {
  co_await rt::sleep_for(engine->clock, delay);
  if (engine->retry_generation.load() != generation || !engine->session_live.load()) co_return;
  (void)co_await status_step(engine, false);
}

rt::awaitable<MaybeConnection> fetch_status_and_consent(EnginePtr engine, SignInStamp stamp, std::string token) {
  FetchStart started{engine->clock.mono_now(), engine->clock.wall_now()};
  api::StatusFetch fetched = co_await rt::run_blocking([&] { return api::fetch_member_status(token); });
  std::optional<bool> consent;
  if (fetched.consent) consent = fetched.consent->consentCurrent;

  if (!fetched.status) {
    const api::ApiError& error = fetched.status.error();
    if (const auto* gone = std::get_if<api::Unauthorized>(&error)) {
      {
        auto st = engine->state.lock();
        if (!engine::is_same_sign_in(stamp, *st, engine->status)) co_return std::nullopt;
        engine::expire_token(*st, engine::ObservationOnExpiry::keep);
        engine->session_live.store(false);
      }
      engine::persist_engine_state(*engine);
      co_return ConnectionState{engine::SignedOut{gone->message}};
    }
    const bool rate_limited = std::holds_alternative<api::RateLimited>(error);
    co_return ConnectionState{engine::Unreachable{api::api_error_text(error), rate_limited}};
  }

  if (fetched.status->freshToken) co_await swap_fresh_token(engine, stamp, *fetched.status->freshToken);
  co_return apply_status(*engine, stamp, *fetched.status, consent, started);
}

StatusReaction react_to_status(TrackingState& s, engine::MemberStatus& ms, StatusRules rules,
                               const api::ExtensionStatusData& status, const StatusArrival& in) {
  const Instant now = in.now;
  StatusReaction out;
  auto keep = [&](std::optional<engine::SessionPayload> p) {
    if (p) out.payloads.push_back(std::move(*p));
  };

  // The member status: consent, the day-ended date, the rules and the copied fields.
  std::optional<bool> given = in.consent ? in.consent : ms.consentCurrent;
  rules.consent_ok = given == false ? false : consent_version_ok(status.consentVersion);
  if (in.consent) ms.consentCurrent = in.consent;

  bool day_ended_from_record = false;
  if (s.pending_day_action) {
    if (s.pending_day_action->action == api::DayAction::end) rules.dayEndedByMemberOn = s.pending_day_action->on;
  } else if (ms.day_action_posted_at && *ms.day_action_posted_at > in.started.mono) {
    if (ms.rules) rules.dayEndedByMemberOn = ms.rules->dayEndedByMemberOn;
  } else {
    if (status.dayEndedByMemberOn) rules.dayEndedByMemberOn = parse_date(*status.dayEndedByMemberOn);
    day_ended_from_record = true;
  }

  const std::uint64_t today_seconds = today_seconds_from(status.todayActiveSeconds);
  ms.rules = rules;
  ms.todayActiveSeconds = today_seconds;
  ms.last_fetch_at = in.applied_at;
  ms.memberName = status.memberName;
  ms.orgName = status.orgName;
  ms.consentVersion = status.consentVersion;
  ms.onePerson = status.onePerson == true;
  ms.timezone = status.timezone;
  ms.sync_interval = sync_interval_from(status.syncIntervalMinutes);
  ms.status_refresh_interval = status_refresh_interval_from(status.statusRefreshMinutes);
  ms.projects.clear();
  if (!status.availableProjects.empty()) {
    for (const auto& p : status.availableProjects) ms.projects.push_back({p.id, p.name});
  } else {
    for (const auto& p : status.projectOptions) ms.projects.push_back({p.id, p.name});
  }
  ms.minimum_version = status.minimumDesktopVersion ? status.minimumDesktopVersion : status.minimumExtensionVersion;
  const bool project_gone =
      s.current_project && std::none_of(ms.projects.begin(), ms.projects.end(),
                                        [&](const engine::ProjectChoice& p) { return p.id == *s.current_project; });

  // Today's total.
  const engine::Date today = local_date(now, rules.zone);
  if (s.today_date && *s.today_date == today && today_seconds > s.today_active_seconds)
    s.today_active_seconds = today_seconds;

  // Team pause.
  if (rules.trackingPaused)
    keep(engine::pause_counting(s, now, PauseReason::team_paused));
  else
    engine::lift_pause(s, PauseReason::team_paused, now);

  // Which client counts.
  switch (rules.counting_client) {
    case engine::CountingClient::other_app:
      s.other_app_counts = true;
      keep(engine::pause_counting(s, now, PauseReason::other_app_counts));
      break;
    case engine::CountingClient::this_app:
      s.other_app_counts = false;
      engine::lift_pause(s, PauseReason::other_app_counts, now);
      break;
    case engine::CountingClient::undecided: break;
  }

  // Automatic start.
  if (rules.scheduleMode == api::ScheduleMode::manual && rules.auto_start && s.awaiting_start) {
    engine::leave_awaiting_start(s, now);
    out.started_by_status = true;
  }

  // Day ended elsewhere: only a date the record itself gave, for a day opened before the fetch.
  bool ended_elsewhere = false;
  if (rules.scheduleMode == api::ScheduleMode::manual && day_ended_from_record && rules.dayEndedByMemberOn &&
      *rules.dayEndedByMemberOn == today && s.manual_work_day_active && !s.pending_day_action &&
      s.work_day_started_at && *s.work_day_started_at < in.started.utc) {
    s.work_day_ended_on = *rules.dayEndedByMemberOn;
    keep(engine::end_manual_day(s, now, engine::DayEndCause::elsewhere));
    ended_elsewhere = true;
  }

  // Project gone.
  if (project_gone) keep(switch_project(s, std::nullopt, now));

  out.clear_since = rules.trackingPaused || ended_elsewhere;
  return out;
}

MaybeConnection apply_status(engine::Engine& engine, const SignInStamp& stamp, const api::ExtensionStatusData& status,
                             std::optional<bool> consent, FetchStart started) {
  StatusRules rules = derive_status_rules(status);
  StatusArrival in{consent, started, engine.clock.wall_now(), {}};
  StatusReaction reaction;
  {
    auto st = engine.state.lock();
    if (!engine::is_same_sign_in(stamp, *st, engine.status)) return std::nullopt;
    {
      auto ms = engine.status.lock();
      in.applied_at = engine.clock.mono_now();
      reaction = react_to_status(*st, *ms, std::move(rules), status, in);
    }
    for (const auto& p : reaction.payloads) keep_unsent(*st, p);
    engine.payloads_in_flight.fetch_add(reaction.payloads.size());
  }

  if (reaction.clear_since) engine.since.lock()->reset();
  if (reaction.started_by_status && stamp.member_id) {
    auto book = engine.start_book.lock();
    engine::mark_member_started(*book, *stamp.member_id);
    engine::write_start_day(engine, *book);
  }
  engine::persist_engine_state(engine);
  for (auto& p : reaction.payloads) engine::send_counted_finalize(engine, std::move(p));
  return ConnectionState{engine::Online{}};
}

rt::awaitable<void> swap_fresh_token(EnginePtr engine, SignInStamp stamp, std::string token) {
  if (!stamp.member_id) co_return;
  {
    auto st = engine->state.lock();
    if (!engine::is_same_sign_in(stamp, *st, engine->status)) co_return;
  }
  const std::string member = *stamp.member_id;
  platform::SecretStore& store = token_store(*engine);
  auto before = co_await rt::run_blocking([&] { return auth::keychain_read_token(store, member); });
  auto stored = co_await rt::run_blocking([&] { return auth::keychain_store_token(store, member, token); });
  if (!stored) {
    logf("freshToken swap failed, keeping current token: {}", stored.error());
    co_return;
  }
  bool same = false;
  bool member_still_here = false;
  {
    auto st = engine->state.lock();
    same = engine::is_same_sign_in(stamp, *st, engine->status);
    member_still_here = st->member_id == stamp.member_id;
  }
  if (same) co_return;
  // The sign-in ended while the token was written: take the write back unless someone
  // has stored a newer token since.
  co_await rt::run_blocking([&] {
    auto now = auth::keychain_read_token(store, member);
    if (!now || *now != std::optional<std::string>(token)) return;
    if (member_still_here && before && *before)
      (void)auth::keychain_store_token(store, member, **before);
    else
      (void)auth::keychain_remove_token(store, member);
  });
}

std::optional<engine::SessionPayload> switch_project(TrackingState& s, std::optional<std::string> project, Instant at) {
  auto app = s.last_app;
  auto domain = s.last_domain;
  auto title = s.last_page_title;
  std::optional<engine::SessionPayload> payload;
  if (s.session_active_seconds + s.session_idle_seconds + s.session_break_seconds != 0)
    payload = engine::build_sync_payload(s, s.last_active_tick_at.value_or(at));
  s.last_app = std::move(app);
  s.last_domain = std::move(domain);
  s.last_page_title = std::move(title);
  s.current_project = std::move(project);
  return payload;
}

}  // namespace vesk::sync
