#include "sync/sync_worker.h"

#include "api/day_action.h"
#include "base/log.h"
#include "base/uuid.h"
#include "sync/member_sign_out.h"
#include "sync/orphan_buffer.h"
#include "sync/polling.h"
#include "sync/status_refresh.h"
#include "sync/sync_requests.h"
#include "sync/sync_round.h"
#include "sync/tokens.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <variant>

namespace vesk::sync {

using engine::Engine;
using engine::PauseReason;
using engine::SessionPayload;
using engine::SignInStamp;
using engine::TrackingState;

void complete_flush_reply(async::ReplySender& reply) { reply.complete(); }

std::string round_label(const std::optional<SessionPayload>& payload) {
  if (!payload) return "periodic";
  return "finalize:" + payload->session_id.substr(0, 8);
}

void defer_finalize(Engine& engine, const SignInStamp& stamp, const SessionPayload& payload, std::string_view reason) {
  const std::string short_id = payload.session_id.substr(0, 8);
  logf("sync: finalize for {} deferred ({}); buffering", short_id, reason);
  const Instant now = engine.clock.wall_now();
  {
    auto st = engine.state.lock();
    TrackingState& s = *st;
    const bool same = engine::is_same_sign_in(stamp, s, engine.status);
    if (same && payload.member_id == s.member_id) {
      queue_sync_request(s, build_sync_request(s.pending_hints, payload, now).request);
    } else if (payload.member_id && (!same || payload.member_id != s.member_id)) {
      write_orphan_buffer(engine, *payload.member_id, {build_sync_request({}, payload, now).request});
    } else {
      logf("sync: finalize for {} has no member", short_id);
    }
    engine::forget_unsent(s, payload);
  }
  engine::persist_engine_state(engine);
}

namespace {

using std::chrono::seconds;

// The session rotated by the service may not start before the epoch; a larger overflow
// than a signed count of nanoseconds holds is cut to the session's reach anyway.
std::chrono::nanoseconds overflow_span(std::uint64_t n) {
  constexpr std::uint64_t kMax = 100ull * 365 * 24 * 3600;  // a century
  return seconds(static_cast<std::int64_t>(std::min(n, kMax)));
}

// F: the service refused the session because the team is paused.
rt::awaitable<void> apply_team_pause(std::shared_ptr<Engine> engine, const SignInStamp& stamp) {
  const Instant now = engine->clock.wall_now();
  std::optional<SessionPayload> payload;
  bool marked = false;
  {
    auto st = engine->state.lock();
    if (!engine::is_same_sign_in(stamp, *st, engine->status)) co_return;
    {
      auto ms = engine->status.lock();
      if (ms->rules && !ms->rules->trackingPaused) {
        ms->rules->trackingPaused = true;
        marked = true;
      }
    }
    if (marked) {
      TrackingState& s = *st;
      payload = engine::pause_counting(s, now, PauseReason::team_paused);
      if (payload) {
        engine::keep_unsent(s, *payload);
        engine->payloads_in_flight.fetch_add(1);
      }
    }
  }
  if (marked) {
    engine->since.lock()->reset();
    engine::persist_engine_state(*engine);
    if (payload) engine::send_counted_finalize(*engine, std::move(*payload));
  }
  rt::spawn(co_await boost::asio::this_coro::executor, status_debounced_task(engine, stamp));
}

// H: the service asked to split sessions whose review period overflowed.
void apply_rotations(Engine& engine, const SignInStamp& stamp,
                     const std::vector<std::pair<std::string, std::uint64_t>>& rotations) {
  for (const auto& [id, n] : rotations) {
    const Instant now = engine.clock.wall_now();
    std::optional<SessionPayload> payload;
    bool same = false;
    {
      auto st = engine.state.lock();
      TrackingState& s = *st;
      same = engine::is_same_sign_in(stamp, s, engine.status);
      if (same && s.session_id == id && !s.review_split_at) {
        const Instant at = now - overflow_span(n);
        auto app = s.last_app;
        auto domain = s.last_domain;
        auto title = s.last_page_title;
        payload = engine::build_sync_payload(s, at);
        auto fresh = new_uuid_v4(engine.entropy);
        if (!fresh) {
          log_line("sync: no random bytes for a session id");
          std::abort();
        }
        s.session_id = *fresh;
        s.session_started_at = payload ? payload->ended_at : at;
        s.session_active_seconds = n;
        s.active_seconds_delta = n;
        s.last_app = std::move(app);
        s.last_domain = std::move(domain);
        s.last_page_title = std::move(title);
        s.review_split_at = s.session_started_at;
        if (payload) {
          engine::keep_unsent(s, *payload);
          engine.payloads_in_flight.fetch_add(1);
        }
      }
    }
    if (same) engine::persist_engine_state(engine);
    if (payload) engine::send_counted_finalize(engine, std::move(*payload));
  }
}

// I: posts the pending day action once every session before it is out.
rt::awaitable<void> post_pending_day_action(std::shared_ptr<Engine> engine, const SignInStamp& stamp,
                                            const std::string& token, bool finalize_round) {
  const Instant now = engine->clock.wall_now();
  engine::PendingDayAction action;
  bool stale = false;
  {
    auto st = engine->state.lock();
    TrackingState& s = *st;
    if (!engine::is_same_sign_in(stamp, s, engine->status) || !s.pending_day_action) co_return;
    const std::uint64_t others = finalize_round ? 1 : 0;
    if (!s.pending_sync.empty() || engine->payloads_in_flight.load() > others) co_return;
    if (local_date(now, s.pending_day_action->tz) != s.pending_day_action->on) {
      s.pending_day_action.reset();
      stale = true;
    } else {
      action = *s.pending_day_action;
    }
  }
  if (stale) {
    engine::persist_engine_state(*engine);
    co_return;
  }
  const std::string_view text = api::day_action_text(action.action);
  auto result = co_await rt::run_blocking([&] { return api::post_day_action(token, action.action); });

  std::optional<SessionPayload> undo;
  {
    auto st = engine->state.lock();
    TrackingState& s = *st;
    // A changed sign-in drops the result; the save and the wake-up below still run.
    if (engine::is_same_sign_in(stamp, s, engine->status)) {
      const bool unchanged = s.pending_day_action && s.pending_day_action->pressed_at == action.pressed_at;
      if (result) {
        if (const auto* reply = std::get_if<api::DayActionResponseData>(&*result)) {
          if (unchanged) s.pending_day_action.reset();
          auto ms = engine->status.lock();
          ms->day_action_posted_at = engine->clock.mono_now();
          if (ms->rules) {
            ms->rules->dayEndedByMemberOn.reset();
            if (reply->dayEndedByMemberOn) ms->rules->dayEndedByMemberOn = parse_date(*reply->dayEndedByMemberOn);
          }
        } else {
          logf("day: POST {} answered, reply not readable; done", text);
          if (unchanged) s.pending_day_action.reset();
        }
      } else if (const auto* server = std::get_if<api::Server>(&result.error());
                 server && server->status >= 400 && server->status <= 499) {
        logf("day: POST {} refused ({}: {}); dropped", text, server->status, server->message);
        if (unchanged) {
          s.pending_day_action.reset();
          if (action.action == api::DayAction::start_again && s.manual_work_day_active) {
            s.work_day_ended_on = action.on;
            undo = engine::end_manual_day(s, now, engine::DayEndCause::elsewhere);
            if (undo) {
              undo->ended_by_end_day = true;
              engine::keep_unsent(s, *undo);
              engine->payloads_in_flight.fetch_add(1);
            }
          }
        }
      } else {
        logf("day: POST {} failed: {}; kept", text, api::api_error_text(result.error()));
      }
    }
  }
  engine::persist_engine_state(*engine);
  if (undo) {
    engine->since.lock()->reset();
    engine::send_counted_finalize(*engine, std::move(*undo));
  }
  engine->changed.notify();
}

// Steps A to I for one SyncNow or Finalize. `counted`: the payload is one of
// `payloads_in_flight` (a stretch replayed from an earlier run is not).
rt::awaitable<void> run_sync_message(std::shared_ptr<Engine> engine, std::optional<SessionPayload> payload,
                                     bool counted = true) {
  const std::string label = round_label(payload);
  SignInStamp stamp;
  bool token_expired = false;
  {
    auto st = engine->state.lock();
    stamp = engine::capture_sign_in(*st, engine->status);
    token_expired = st->token_expired;
  }
  if (payload && payload->member_id != stamp.member_id) {
    defer_finalize(*engine, stamp, *payload, "its sign-in ended");
    co_return;
  }
  if (!stamp.member_id) {
    logf("sync: {} dropped (no member id in state)", label);
    if (payload) defer_finalize(*engine, stamp, *payload, "no member id");
    co_return;
  }
  if (token_expired) {
    logf("sync: {} skipped (token expired flag)", label);
    if (payload) defer_finalize(*engine, stamp, *payload, "token expired");
    co_return;
  }
  const std::string member = *stamp.member_id;
  auto token = co_await await_member_token(*engine, member);
  if (!token || !*token) {
    logf("sync: {} blocked (keychain: {})", label, token ? std::string("no entry") : token.error());
    if (payload) defer_finalize(*engine, stamp, *payload, "keychain unavailable");
    co_return;
  }

  const Instant now = engine->clock.wall_now();
  SignInCheck check = [&engine, &stamp](const TrackingState& s) {
    return engine::is_same_sign_in(stamp, s, engine->status);
  };
  SyncOutcome outcome = co_await rt::run_blocking([&] { return sync_round(*engine, payload, **token, now, check); });

  bool same = false;
  {
    auto st = engine->state.lock();
    write_orphan_buffer(*engine, member, std::move(outcome.leftovers));
    logf("sync: {} done (expired={}, consent_needed={}, buffered={}, retry={})", label, outcome.expired,
         outcome.consent_needed, st->pending_sync.size(), st->retry_count);
    if (payload) engine::forget_unsent(*st, *payload);
    same = engine::is_same_sign_in(stamp, *st, engine->status);
  }
  engine::persist_engine_state(*engine);
  if (!same) co_return;

  if (outcome.fresh_token) co_await swap_fresh_token(engine, stamp, *outcome.fresh_token);
  if (outcome.expired) {
    engine::mark_session_expired(*engine, stamp);
    set_connection_state(*engine, stamp, engine::SignedOut{"sign-in ended"});
  } else if (outcome.success) {
    engine::return_backoff_to_idle(*engine, engine::PlannedRetry::keep);
    set_connection_state(*engine, stamp, engine::Online{});
  }
  if (outcome.consent_needed) log_line("sync deferred: waiting for the member to read how Vesk works");
  if (outcome.tracking_paused) co_await apply_team_pause(engine, stamp);
  if (outcome.other_app_counts) rt::spawn(co_await boost::asio::this_coro::executor, status_once_task(engine, stamp));
  apply_rotations(*engine, stamp, outcome.rotations);
  if (!outcome.expired) co_await post_pending_day_action(engine, stamp, **token, payload.has_value() && counted);
}

}  // namespace

rt::awaitable<void> sync_worker(engine::SyncReceiver rx, std::shared_ptr<Engine> engine) {
  // Stretches an earlier run closed but never handled; those sent again in this run
  // before the worker started are handled once, here.
  std::vector<SessionPayload> replayed = engine->state.lock()->unsent_payloads;
  for (const auto& p : replayed) co_await run_sync_message(engine, p, false);
  for (;;) {
    std::optional<engine::SyncMessage> message = co_await rx.recv();
    if (!message) co_return;
    if (auto* flush = std::get_if<engine::Flush>(&*message)) {
      complete_flush_reply(flush->reply);
    } else if (auto* out = std::get_if<engine::SignOut>(&*message)) {
      co_await sync::sign_out_member(engine, out->member_id, out->at);
      complete_flush_reply(out->reply);
    } else if (std::holds_alternative<engine::SyncNow>(*message)) {
      co_await run_sync_message(engine, std::nullopt);
    } else {
      SessionPayload payload = std::move(std::get<engine::Finalize>(*message).payload);
      if (auto it = std::find(replayed.begin(), replayed.end(), payload); it != replayed.end()) {
        replayed.erase(it);
      } else {
        co_await run_sync_message(engine, std::move(payload));
      }
      engine::release_in_flight(*engine);
    }
  }
}

bool start_sync_worker(const rt::Executor& ex, std::shared_ptr<Engine> engine) {
  std::optional<engine::SyncReceiver> rx;
  {
    auto guard = engine->sync_rx.lock();
    rx = std::move(*guard);
    guard->reset();
  }
  if (!rx) return false;
  rt::spawn(ex, sync_worker(std::move(*rx), std::move(engine)));
  return true;
}

}  // namespace vesk::sync
