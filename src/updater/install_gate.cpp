#include "updater/install_gate.h"

#include "base/runtime.h"
#include "engine/engine_view.h"
#include "engine/sync_message.h"
#include "platform/app.h"

#include <memory>
#include <mutex>

namespace vesk::updater {

InstallReadiness install_readiness(const DayFlags& f) {
  using enum InstallReadiness;
  const InstallReadiness quiet_level = f[day_flag::unsynced] ? quiet_unsent : quiet;
  if (f[day_flag::busy]) return busy;
  if (f[day_flag::window_shown]) return window_shown;
  if (!f[day_flag::signed_in]) return quiet_level;
  if (f[day_flag::on_break]) return on_break;
  if (f[day_flag::away_offer]) return away_question;
  if (f[day_flag::day_ended_today]) return quiet_level;
  if (f[day_flag::consent] == 0) return quiet_level;
  auto reason = f[day_flag::pause_reason];
  if (reason == static_cast<std::uint8_t>(engine::PauseReason::outside_shift) ||
      reason == static_cast<std::uint8_t>(engine::PauseReason::manual_not_started) ||
      reason == static_cast<std::uint8_t>(engine::PauseReason::team_paused))
    return quiet_level;
  return counting;
}

InstallGate check_install_gate(engine::Engine& engine, bool busy, bool visible) {
  InstallGate gate;
  gate.observed_at = engine.clock.wall_now();
  DayFlags flags{};
  {
    auto st = engine.state.lock();
    gate.sign_in_capture = engine::capture_sign_in(*st, engine.status);
    auto status = engine.status.lock();
    flags = engine::read_day_flags(*st, *status, engine.session_live.load(), engine.payloads_in_flight.load(), busy,
                                   visible, gate.observed_at);
    gate.last_tick_at = st->last_tick_at;
  }
  gate.signed_in = flags[day_flag::signed_in] != 0;
  gate.readiness = install_readiness(flags);
  return gate;
}

bool panel_or_welcome_visible(platform::App& app) {
  for (const char* label : {"main", "welcome"}) {
    auto window = app.window(label);
    if (!window) continue;
    auto visible = window->is_visible();
    if (visible && *visible) return true;
  }
  return false;
}

bool turns_pair(const ReadyObservation& before, const InstallGate& gate) {
  if (!(before.sign_in_capture == gate.sign_in_capture)) return false;
  // duration_cast rounds toward zero, as the count of whole seconds must.
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(gate.observed_at - before.observed_at).count();
  if (elapsed < 0 || elapsed > kPairWindowSeconds) return false;
  if (gate.signed_in) return gate.last_tick_at && *gate.last_tick_at > before.observed_at;
  return true;
}

namespace {

// Whichever comes first, the worker's answer or the deadline, settles the wait; the one
// that loses finds it settled and changes nothing.
struct FlushRace {
  std::mutex mu;
  std::optional<bool> outcome;  // guarded by mu
  async::Notifier settled;

  void settle(bool answered) {
    {
      std::lock_guard g(mu);
      if (outcome) return;
      outcome = answered;
    }
    settled.notify();
  }
};

}  // namespace

async::awaitable<bool> wait_for_engine_flush(engine::Engine& engine, std::chrono::nanoseconds limit) {
  const MonoTime deadline = engine.clock.mono_now() + limit;
  (void)engine.sync_tx.send(engine::SyncNow{});
  auto [reply, waiter] = async::make_reply();
  if (!engine.sync_tx.send(engine::Flush{std::move(reply)})) co_return false;

  auto race = std::make_shared<FlushRace>();
  auto ex = co_await boost::asio::this_coro::executor;
  rt::spawn(ex, [](std::shared_ptr<FlushRace> r, async::ReplyWaiter w) -> async::awaitable<void> {
    r->settle(co_await w.wait());
  }(race, std::move(waiter)));
  rt::spawn(ex, [](std::shared_ptr<FlushRace> r, Clock& clock, MonoTime until) -> async::awaitable<void> {
    co_await rt::sleep_until(clock, until);
    r->settle(false);
  }(race, engine.clock, deadline));
  co_await race->settled.wait();
  std::lock_guard g(race->mu);
  co_return *race->outcome;
}

}  // namespace vesk::updater
