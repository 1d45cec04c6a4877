#include "sync/polling.h"

#include "base/log.h"
#include "sync/status_refresh.h"
#include "sync/sync_worker.h"

#include <array>
#include <cstdint>

namespace vesk::sync {

using std::chrono::nanoseconds;

void set_connection_state(engine::Engine& engine, const engine::SignInStamp& stamp, engine::ConnectionState state) {
  bool changed = false;
  std::string_view text = engine::connection_event_text(state);
  {
    auto st = engine.state.lock();
    if (!engine::is_same_sign_in(stamp, *st, engine.status)) return;
    auto conn = engine.connection.lock();
    changed = !conn->has_value() || !engine::same_kind(**conn, state);
    *conn = std::move(state);
  }
  if (changed && engine.app) engine.app->emit("connection-changed", "\"" + std::string(text) + "\"");
}

PollIntervals read_poll_intervals(engine::Engine& engine) {
  auto st = engine.status.lock();
  return {st->sync_interval, st->status_refresh_interval};
}

namespace {

// The time since `last`, 0 when it lies ahead.
nanoseconds since(const Clock& clock, MonoTime last) {
  auto d = clock.mono_now() - last;
  return d < nanoseconds(0) ? nanoseconds(0) : nanoseconds(d);
}

// Sleeps towards `due`, at most kLoopNap and no later than the next tick, so a nap ends with
// the tick's wake instead of on a minute of its own.
rt::awaitable<void> nap_towards(const engine::Engine& engine, MonoTime due) {
  const MonoTime now = engine.clock.mono_now();
  MonoTime end = std::min(due, now + kLoopNap);
  if (auto tick = engine::next_tick_after(engine, now)) end = std::min(end, *tick);
  co_await rt::sleep_until(engine.clock, end);
}

// When a check that came on time counts from: the instant it was due, so the next one is
// due on the same grid; a late one counts from now.
MonoTime check_time(const Clock& clock, MonoTime due) {
  const MonoTime now = clock.mono_now();
  return now - due < std::chrono::seconds(1) ? due : now;
}

}  // namespace

rt::awaitable<void> sync_interval_loop(std::shared_ptr<engine::Engine> engine) {
  std::array<std::uint8_t, 2> b{};
  std::uint16_t first = engine->entropy.fill(b) ? static_cast<std::uint16_t>(b[0] | b[1] << 8) : 0;
  MonoTime due = engine->clock.mono_now() + std::chrono::seconds(first % 240);
  co_await rt::sleep_until(engine->clock, due);
  std::optional<MonoTime> last_check;
  for (;;) {
    nanoseconds interval = read_poll_intervals(*engine).sync_interval;
    if (last_check) {
      due = *last_check + interval;
      if (engine->clock.mono_now() < due) {
        co_await nap_towards(*engine, due);
        continue;
      }
    }
    last_check = check_time(engine->clock, due);
    const bool live = engine->session_live.load();
    bool paused = false;
    {
      auto st = engine->status.lock();
      paused = st->rules && st->rules->trackingPaused && live;
    }
    if (live) {
      if (auto sent = engine::send_sync_message(*engine, engine::SyncNow{}); !sent)
        engine::drop_sync_message(std::move(sent.error()));
    }
    if (paused) (void)co_await status_step(engine, false);
  }
}

rt::awaitable<void> status_refresh_loop(std::shared_ptr<engine::Engine> engine) {
  MonoTime last_check = engine->clock.mono_now();
  for (;;) {
    const MonoTime due = last_check + read_poll_intervals(*engine).status_refresh_interval;
    if (engine->clock.mono_now() < due) {
      co_await nap_towards(*engine, due);
      continue;
    }
    last_check = check_time(engine->clock, due);
    if (engine->session_live.load()) (void)co_await status_step(engine, true);
  }
}

rt::awaitable<void> status_once_task(std::shared_ptr<engine::Engine> engine, engine::SignInStamp stamp) {
  (void)co_await refresh_status_if_signed_in(engine, std::move(stamp), false);
}

rt::awaitable<void> status_debounced_task(std::shared_ptr<engine::Engine> engine, engine::SignInStamp stamp) {
  std::optional<MonoTime> last = engine->status.lock()->last_fetch_at;
  if (last) {
    nanoseconds elapsed = since(engine->clock, *last);
    if (elapsed < kDebounce) co_await rt::sleep_for(engine->clock, kDebounce - elapsed);
  }
  (void)co_await refresh_status_if_signed_in(engine, std::move(stamp), false);
}

}  // namespace vesk::sync
