// The browser sign-in: state and PKCE pair, the loopback listener, the browser, the token
// exchange, the stored credentials, the session start and the page shown to the browser.
#pragma once

#include "auth/auth_snapshot.h"
#include "auth/loopback.h"
#include "auth/result_page.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "commands/external_url.h"
#include "commands/sign_in_state.h"
#include "engine/engine.h"
#include "platform/app_handle.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk::commands {

inline constexpr std::string_view kConnectInProgress = "A connection attempt is already in progress.";
inline constexpr std::string_view kSignInCancelled = "sign-in cancelled";
inline constexpr std::string_view kSignInTimedOut = "timed out waiting for the browser confirmation";

// What the shell and the tests may change about one sign-in; the defaults are the
// product's.
struct SignInOptions {
  // The composition root's `platform::UrlOpener`; empty: the browser cannot be opened.
  UrlOpener open_browser;
  // Null: the system's source.
  Entropy* entropy = nullptr;
  auth::ListenerLimits limits{};
  std::chrono::milliseconds saved_window = auth::kSavedWindow;
  // The window part of `welcome_finish`.
  std::function<void()> show_app;
};

// The success page's data once the session has started: the dashboard link, whether the
// day counts now, the last sync on the 12-hour clock in the member's zone and the first
// word of the member's name. Takes "state lock", then "status lock".
auth::PageData connected_page_data(engine::Engine& engine, std::string dashboard);

// "9:05 AM": `t` in the IANA zone `zone` (UTC when unknown) on the 12-hour clock.
std::string twelve_hour_time(Instant t, std::string_view zone);
// The first word, words being separated by Unicode white space; none for blank text.
std::optional<std::string> first_word(std::string_view text);

// One browser sign-in from start to end; `guard` is held throughout and every way out
// releases it and empties `last_url`.
rt::awaitable<std::expected<auth::AuthSnapshot, std::string>> sign_in(std::shared_ptr<engine::AppHandle> app,
                                                                      ConnectGuard& guard, LastConnectUrl& last_url,
                                                                      std::shared_ptr<engine::Engine> engine,
                                                                      SignInOptions options = {});

// The command: the snapshot as JSON, or the failure text, which is also written as
// "sign-in: {}".
rt::awaitable<std::expected<std::string, std::string>> auth_connect(std::shared_ptr<engine::AppHandle> app,
                                                                    ConnectGuard& guard, LastConnectUrl& last_url,
                                                                    std::shared_ptr<engine::Engine> engine,
                                                                    SignInOptions options = {});

}  // namespace vesk::commands
