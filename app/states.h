// The app-wide states the commands, the tray and the updater look up by type, and the
// command dispatcher the pages' bridge calls.
#pragma once

#include "base/runtime.h"
#include "platform/app.h"
#include "platform/web_commands.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace vesk::app {

// In this order: ConnectGuard, SignOutGuard, LastConnectUrl, then the desktop's opener,
// launch agent and notifier, then the tray's hooks. Registering a type twice stops the
// program.
void register_states(platform::App& app, const std::filesystem::path& executable, rt::Executor executor);

// The commands of the command layer; `app_of` is read on every call because the
// dispatcher is made before the app.
platform::CommandDispatcher make_dispatcher(std::function<std::shared_ptr<platform::App>()> app_of,
                                            rt::Executor executor);

}  // namespace vesk::app
