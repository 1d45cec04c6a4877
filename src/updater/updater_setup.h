// The updater's part of the setup step: register UpdaterState, and start the updater task
// only when this copy of the app can replace itself.
#pragma once

#include "base/runtime.h"
#include "updater/updater_state.h"

#include <memory>

namespace vesk::updater {

// Registers an empty UpdaterState with `app` (one registered already stays) and returns
// the registered one. When check_update_location gives a reason, writes
// "updater: off ({})" and starts nothing; otherwise starts updater_task on `ex`.
std::shared_ptr<UpdaterState> setup_updater(const rt::Executor& ex, std::shared_ptr<platform::App> app,
                                            std::shared_ptr<engine::Engine> engine, SignInGuards guards);

}  // namespace vesk::updater
