// The app-wide slot of the update that is downloaded and verified but not yet installed,
// and what the updater's routines share: the app, the engine and the two sign-in guards.
#pragma once

#include "base/async.h"
#include "engine/engine.h"
#include "updater/manifest.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace vesk::platform {
class App;
}

namespace vesk::updater {

struct PendingUpdate {
  UpdateRecord update_record;
  std::filesystem::path archive_path;
};

using PendingSlot = std::optional<PendingUpdate>;

// Registered with the shell by type. Whoever holds `lock` owns `slot`: the updater task
// for a whole turn, "Update now" for its whole run.
struct UpdaterState {
  async::AsyncMutex lock;
  PendingSlot slot;  // guarded by lock
};

// The updater's view of the browser sign-in and the sign-out: the async mutexes of the
// command layer's ConnectGuard and SignOutGuard, only ever tried.
struct SignInGuards {
  std::shared_ptr<async::AsyncMutex> connect;
  std::shared_ptr<async::AsyncMutex> sign_out;
};

struct UpdaterContext {
  std::shared_ptr<platform::App> app;
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<UpdaterState> state;
  SignInGuards guards;
};

}  // namespace vesk::updater
