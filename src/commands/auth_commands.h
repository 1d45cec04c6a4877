// The sign-in commands of the web interface other than `auth_connect` (commands/sign_in.h).
#pragma once

#include "base/runtime.h"
#include "commands/external_url.h"
#include "commands/sign_in_state.h"
#include "engine/engine.h"
#include "platform/app_handle.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::commands {

inline constexpr std::string_view kNoSignInWaiting = "No sign-in is waiting.";
inline constexpr std::string_view kSignInStateUnavailable = "sign-in state unavailable";

// `build_auth_snapshot` as JSON; its error rejects.
rt::awaitable<std::expected<std::string, std::string>> auth_snapshot(std::shared_ptr<engine::AppHandle> app,
                                                                     std::shared_ptr<engine::Engine> engine);

// True while a sign-in page is pending.
bool auth_waiting(LastConnectUrl& last_url);

// Cancels the waiting listener, when there is one.
void auth_cancel(LastConnectUrl& last_url);

// Opens the pending sign-in page again. Errors: "No sign-in is waiting.", "sign-in state
// unavailable", "could not open the browser"; the first and the last are also written
// after "sign-in: ".
[[nodiscard]] std::expected<void, std::string> auth_reopen(LastConnectUrl& last_url, const UrlOpener& open_browser);

// Signs the member out, one sign-out at a time: the session ends, the tokens of the
// engine's member and of identity.json are retired, identity.json is removed. The reply
// is the `disconnected` snapshot as JSON; the error "identity not removable: {}".
// `wake_tray` wakes the menu-bar refresh.
rt::awaitable<std::expected<std::string, std::string>> auth_disconnect(std::shared_ptr<engine::AppHandle> app,
                                                                       std::shared_ptr<engine::Engine> engine,
                                                                       SignOutGuard& guard,
                                                                       std::function<void()> wake_tray = {});

}  // namespace vesk::commands
