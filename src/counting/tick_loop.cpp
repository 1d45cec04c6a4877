#include "counting/tick_loop.h"

#include "auth/token_claims.h"
#include "base/log.h"
#include "base/memory.h"
#include "capture/browser_tab.h"
#include "engine/session.h"
#include "engine/sync_channel.h"
#include "engine/tick.h"
#include "sync/polling.h"
#include "sync/status_refresh.h"
#include "sync/tokens.h"

#include <exception>
#include <type_traits>

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's sized delete and
// warns falsely; Asio frees those frames with the matching call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::counting {

using auth::token_expiry_ms;
using engine::account_tick;
using engine::AppSettings;
using engine::browser_page_from_tab;
using engine::capture_sign_in;
using engine::empty_sample;
using engine::Engine;
using engine::in_counting_window;
using engine::is_known_browser;
using engine::is_lock_screen_app;
using engine::is_same_sign_in;
using engine::mark_session_expired;
using engine::persist_engine_state;
using engine::read_settings_flags;
using engine::Send;
using engine::SignedOut;
using engine::SignInStamp;
using engine::StatusRules;
using engine::StatusStep;
using engine::TickInput;
using engine::TickOutput;
using engine::TokenExpired;

namespace {

// Deadlines this close after their time still count as on time.
constexpr std::chrono::milliseconds kLateAfter{5};

}  // namespace

MonoTime next_tick_deadline(MonoTime deadline, MonoTime fired) {
  if (fired <= deadline + kLateAfter) return deadline + kTickPeriod;
  auto behind = (fired - deadline) % kTickPeriod;
  return fired + kTickPeriod - behind;
}

rt::awaitable<void> tick_loop(std::shared_ptr<Engine> engine) {
  const Clock& clock = engine->clock;
  MonoTime deadline = clock.mono_now();
  engine->tick_grid = deadline;
  for (;;) {
    co_await rt::sleep_until(clock, deadline);
    deadline = next_tick_deadline(deadline, clock.mono_now());
    SignInStamp stamp;
    {
      auto st = engine->state.lock();
      stamp = capture_sign_in(*st, engine->status);
    }
    co_await run_tick(engine, std::move(stamp));
  }
}

bool browser_read_allowed(Engine& engine, const SignInStamp& stamp, const std::optional<StatusRules>& status,
                          Instant now) {
  auto st = engine.state.lock();
  bool paused = false;
  {
    auto s = engine.status.lock();
    paused = s->rules && s->rules->trackingPaused;
  }
  return !paused && is_same_sign_in(stamp, *st, engine.status) && in_counting_window(*st, status, now);
}

rt::awaitable<void> run_tick(std::shared_ptr<Engine> engine, SignInStamp stamp) {
  // 1.
  if (!engine->session_live.load()) co_return;

  // 2. The status as it is now; a tick of an earlier sign-in ends quietly.
  std::optional<StatusRules> status;
  {
    auto s = engine->status.lock();
    if (s->sign_in_generation != stamp.sign_in_generation) co_return;
    status = s->rules;
  }

  // 3. Nothing is sampled while nothing may be counted.
  bool sampled = false;
  TickInput in;
  {
    bool quiet = false;
    {
      auto st = engine->state.lock();
      quiet = st->awaiting_start || st->other_app_counts;
    }
    if (!quiet && !(status && status->trackingPaused)) {
      in.sample = engine->capture->sample_activity();
      in.sample.browser_page.reset();
      sampled = true;
    } else {
      in.sample = empty_sample();
    }
  }

  // 4. The token, for its presence and its local expiry.
  if (stamp.member_id) {
    auto token = co_await sync::await_member_token(*engine, *stamp.member_id);
    if (token && *token) {
      in.token_present = true;
      in.token_expiry_ms = token_expiry_ms(**token);
    }
  }

  // 5. The front browser tab.
  const capture::ActivitySample& sample = in.sample;
  if (sampled && sample.front_app && !sample.screen_locked && sample.on_console &&
      !is_lock_screen_app(sample.front_app->id) && status && status->consent_ok &&
      is_known_browser(sample.front_app->id)) {
    AppSettings settings = read_settings_flags(*engine);
    if (settings.browserExplainerAcknowledged &&
        browser_read_allowed(*engine, stamp, status, engine->clock.wall_now())) {
      const capture::AppIdentity front = *sample.front_app;
      const bool include_private = settings.includePrivateWindows;
      std::optional<capture::BrowserRead> read =
          co_await rt::run_blocking([&]() -> std::optional<capture::BrowserRead> {
            try {
              return capture::browser_read_task(engine->capture, front, include_private);
            } catch (const std::exception&) {
              return std::nullopt;  // a read that did not complete changes nothing
            }
          });
      if (read) {
        if (std::holds_alternative<capture::NotPermitted>(*read)) {
          engine->automation_denied = true;
        } else if (auto* tab = std::get_if<capture::BrowserTab>(&*read)) {
          engine->automation_denied = false;
          in.sample.browser_page = browser_page_from_tab(*tab, settings.includePrivateWindows);
        }
      }
    }
  }

  // 6.
  in.now = engine->clock.wall_now();

  // 7-11. The accounting, for the same sign-in only.
  std::vector<TickOutput> outputs;
  {
    auto st = engine->state.lock();
    if (!is_same_sign_in(stamp, *st, engine->status)) {
      log_line("tick: dropped (the sign-in changed)");
      co_return;
    }
    {
      // A team pause that began while the inputs were gathered wins over them.
      auto s = engine->status.lock();
      if (s->rules && s->rules->trackingPaused && status && !status->trackingPaused) {
        status = s->rules;
        in.sample = empty_sample();
      }
    }
    in.status = std::move(status);
    outputs = account_tick(*st, in, engine->entropy);
    for (const auto& o : outputs) {
      if (const auto* send = std::get_if<Send>(&o)) {
        engine->payloads_in_flight.fetch_add(1);
        engine::keep_unsent(*st, send->payload);
      }
    }
  }
  persist_engine_state(*engine);
  // The minute's garbage (inputs, the copy just written) is freed by now.
  release_free_memory();

  // 12.
  for (auto& o : outputs) {
    if (std::holds_alternative<TokenExpired>(o)) {
      mark_session_expired(*engine, stamp);
      sync::set_connection_state(*engine, stamp, SignedOut{"token expired"});
    } else if (auto* step = std::get_if<StatusStep>(&o)) {
      (void)co_await sync::refresh_status_if_signed_in(engine, stamp, step->forced);
    } else if (auto* send = std::get_if<Send>(&o)) {
      engine::send_counted_finalize(*engine, std::move(send->payload));
    }
  }
}

}  // namespace vesk::counting
