#include "counting/capture_events.h"

#include "counting/tick_loop.h"
#include "sync/status_refresh.h"

#include <type_traits>

namespace vesk::counting {

using engine::capture_sign_in;
using engine::Engine;
using engine::PauseReason;
using engine::SignInStamp;
using engine::touch_moment;

namespace {

// The member is back: a pause that only said nobody was there ends at once, not with the
// next tick.
void focus_rule(Engine& engine) {
  bool lifted = false;
  {
    auto st = engine.state.lock();
    if (st->last_pause_reason == PauseReason::idle || st->last_pause_reason == PauseReason::unfocused) {
      st->last_pause_reason.reset();
      lifted = true;
    }
  }
  if (lifted) engine.changed.notify();
}

}  // namespace

void on_capture_event(const std::shared_ptr<Engine>& engine, const rt::Executor& ex, capture::SystemEvent event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, capture::ScreenLocked>) {
          engine->screen_locked.exchange(true);
        } else if constexpr (std::is_same_v<T, capture::ScreenUnlocked>) {
          engine->screen_locked.exchange(false);
          touch_moment(*engine);
          focus_rule(*engine);
        } else if constexpr (std::is_same_v<T, capture::WillSleep>) {
        } else if constexpr (std::is_same_v<T, capture::DidWake>) {
          touch_moment(*engine);
          rt::spawn(ex, tick_now_task(engine));
        } else {
          static_assert(std::is_same_v<T, capture::AppActivated>);
          focus_rule(*engine);
        }
      },
      event);
}

capture::SystemEventHandler capture_event_handler(std::shared_ptr<Engine> engine, rt::Executor ex) {
  return [engine = std::move(engine), ex = std::move(ex)](capture::SystemEvent event) {
    on_capture_event(engine, ex, std::move(event));
  };
}

rt::awaitable<void> tick_now_task(std::shared_ptr<Engine> engine) {
  SignInStamp stamp;
  {
    auto st = engine->state.lock();
    stamp = capture_sign_in(*st, engine->status);
  }
  if (!engine->session_live.load()) co_return;
  (void)co_await sync::refresh_status_if_signed_in(engine, stamp, true);
  co_await run_tick(engine, stamp);
}

}  // namespace vesk::counting
