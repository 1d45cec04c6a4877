#include "updater/update_now.h"

#include "base/log.h"
#include "base/runtime.h"
#include "platform/app.h"
#include "updater/config.h"
#include "updater/install.h"
#include "updater/install_gate.h"
#include "updater/manifest.h"
#include "updater/update_check.h"
#include "updater/updater_task.h"

namespace vesk::updater {

std::string download_page_url() { return download_host() + std::string(kDownloadPagePath); }

namespace {

// The opener waits for its verdict: off the run time's threads.
async::awaitable<void> open_download_page(platform::App& app) {
  platform::App* a = &app;
  auto opened = co_await rt::run_blocking([a] { return a->open_url(download_page_url()); });
  if (!opened) logf("updater: could not open the download page ({})", opened.error());
}

}  // namespace

async::awaitable<void> install_update_now(UpdaterContext ctx) {
  platform::App& app = *ctx.app;
  engine::Engine& engine = *ctx.engine;

  // Can this copy replace itself at all?
  if (auto location = check_update_location(app); !location) {
    logf("updater: cannot update in place ({}), opening the download page", location.error());
    co_await open_download_page(app);
    co_return;
  }

  // The whole run holds the slot; a turn of the updater task finishes first.
  auto held = co_await ctx.state->lock.lock();
  PendingSlot& slot = ctx.state->slot;

  // A fresh check; a failed one still leaves what was pending.
  if (auto checked = co_await check_and_download_update(app, slot); !checked)
    logf("updater: check failed ({})", checked.error());
  if (!slot) {
    log_line("updater: no update to install, opening the download page");
    co_await open_download_page(app);
    co_return;
  }

  // The sign-in right after the check, then the flush.
  SignInCapture capture = check_install_gate(engine, false, false).sign_in_capture;
  if (!co_await wait_for_engine_flush(engine, kFlushLimit)) log_line("updater: flush not finished in time");

  HeldGuards guards = try_sign_in_guards(ctx.guards);
  if (!guards.held()) {
    log_line("updater: a sign-in or sign-out is under way, not now");
    co_return;
  }
  {
    auto st = engine.state.lock();
    if (!engine::is_same_sign_in(capture, *st, engine.status) || engine.payloads_in_flight.load() != 0) {
      log_line("updater: a finalization is still on the sync queue, not now");
      co_return;
    }
  }

  auto installed = co_await install_update_and_restart(app, slot, RelaunchMode::panel, engine.clock);
  if (!installed) {
    logf("updater: install failed ({}), opening the download page", installed.error());
    co_await open_download_page(app);
  }
  guards.release();
}

async::awaitable<void> install_update_now_task(UpdaterContext ctx) { co_await install_update_now(std::move(ctx)); }

}  // namespace vesk::updater
