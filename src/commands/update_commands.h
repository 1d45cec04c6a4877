// "Update now" as a command of the pages, and what the updater's routines are given: the
// app, the engine, the shared slot and the command layer's two sign-in guards.
#pragma once

#include "base/runtime.h"
#include "commands/command_context.h"
#include "updater/updater_state.h"

#include <memory>

namespace vesk::commands {

// The updater's view of the two sign-in guards: the guards' own mutexes, kept alive by them.
updater::SignInGuards sign_in_guards(platform::App& app);

// The app's updater state (the setup step registers it; a request before it gets the same
// empty one) with the engine and the guards.
updater::UpdaterContext updater_context(const std::shared_ptr<platform::App>& app,
                                        std::shared_ptr<engine::Engine> engine);

// `update_now`: answers null once the update-now routine ends; after an install the
// process restarts before any answer.
rt::awaitable<CommandResult> update_command(CommandContext ctx);

}  // namespace vesk::commands
