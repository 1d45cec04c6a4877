#include "updater/updater_task.h"

#include "base/log.h"
#include "base/runtime.h"
#include "engine/engine_view.h"
#include "platform/app.h"
#include "updater/install.h"
#include "updater/install_gate.h"
#include "updater/update_check.h"

#include <optional>

namespace vesk::updater {

HeldGuards try_sign_in_guards(const SignInGuards& guards) {
  HeldGuards out;
  out.connect = guards.connect->try_lock();
  if (!out.connect.owns()) return out;
  out.sign_out = guards.sign_out->try_lock();
  if (!out.sign_out.owns()) out.connect.release();
  return out;
}

bool sign_in_busy(const SignInGuards& guards) { return !try_sign_in_guards(guards).held(); }

namespace {

// The install attempt after two quiet turns; every give-up but an install error is
// silent. The caller holds the UpdaterState lock.
async::awaitable<void> install_attempt(UpdaterContext& ctx, const InstallGate& gate) {
  engine::Engine& engine = *ctx.engine;
  if (!co_await wait_for_engine_flush(engine, kFlushLimit)) co_return;

  HeldGuards guards = try_sign_in_guards(ctx.guards);
  if (!guards.held()) co_return;
  bool visible = panel_or_welcome_visible(*ctx.app);

  InstallReadiness last_look = InstallReadiness::busy;
  {
    auto st = engine.state.lock();
    if (!engine::is_same_sign_in(gate.sign_in_capture, *st, engine.status)) co_return;
    auto status = engine.status.lock();
    // Busy is false: the updater holds both guards itself now.
    last_look = install_readiness(engine::read_day_flags(*st, *status, engine.session_live.load(),
                                                         engine.payloads_in_flight.load(), false, visible,
                                                         engine.clock.wall_now()));
  }
  if (last_look != InstallReadiness::quiet) co_return;

  auto installed = co_await install_update_and_restart(*ctx.app, ctx.state->slot, RelaunchMode::quiet, engine.clock);
  if (!installed) logf("updater: install failed ({}); trying again after the next check", installed.error());
  guards.release();
}

}  // namespace

async::awaitable<void> updater_task(UpdaterContext ctx) {
  Clock& clock = ctx.engine->clock;
  co_await rt::sleep_for(clock, kFirstTurnDelay);
  Instant next_check = clock.wall_now();
  std::optional<ReadyObservation> ready;

  for (;;) {
    auto turn = co_await ctx.state->lock.lock();

    // The check.
    if (clock.wall_now() >= next_check) {
      auto checked = co_await check_and_download_update(*ctx.app, ctx.state->slot);
      if (!checked) logf("updater: check failed ({})", checked.error());
      next_check = clock.wall_now() + kCheckInterval;
    }

    // The gate, only with an update to install.
    if (!ctx.state->slot) {
      ready.reset();
    } else {
      bool busy = sign_in_busy(ctx.guards);
      bool visible = panel_or_welcome_visible(*ctx.app);
      InstallGate gate = check_install_gate(*ctx.engine, busy, visible);
      if (!is_quiet(gate.readiness)) {
        ready.reset();
      } else if (!ready) {
        ready = ReadyObservation{gate.sign_in_capture, gate.observed_at};
      } else if (turns_pair(*ready, gate)) {
        ready.reset();
        co_await install_attempt(ctx, gate);
      } else {
        ready = ReadyObservation{gate.sign_in_capture, gate.observed_at};
      }
    }

    turn.release();
    co_await rt::sleep_for(clock, kTurnPause);
  }
}

}  // namespace vesk::updater
