#include "commands/auth_commands.h"

#include "api/base_url.h"
#include "auth/auth_snapshot.h"
#include "auth/identity.h"
#include "auth/stale_tokens.h"
#include "base/log.h"
#include "commands/sign_in_snapshot.h"
#include "counting/member_session.h"
#include "sync/member_sign_out.h"
#include "sync/tokens.h"

#include <filesystem>
#include <system_error>
#include <vector>

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's sized delete and
// warns falsely; Asio frees those frames with the matching call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::commands {

rt::awaitable<std::expected<std::string, std::string>> auth_snapshot(std::shared_ptr<engine::AppHandle> app,
                                                                     std::shared_ptr<engine::Engine> engine) {
  auto snapshot = co_await build_auth_snapshot(std::move(app), std::move(engine));
  if (!snapshot) co_return std::unexpected(snapshot.error());
  co_return auth::write_auth_snapshot(*snapshot);
}

bool auth_waiting(LastConnectUrl& last_url) {
  bool waiting = false;
  last_url.pending_path.with([&](const std::optional<std::string>& path) { waiting = path.has_value(); });
  return waiting;
}

void auth_cancel(LastConnectUrl& last_url) {
  std::shared_ptr<auth::SignInSignal> signal;
  last_url.waiter.with([&](const std::shared_ptr<auth::SignInSignal>& held) { signal = held; });
  if (signal) auth::cancel_sign_in(*signal);
}

std::expected<void, std::string> auth_reopen(LastConnectUrl& last_url, const UrlOpener& open_browser) {
  std::optional<std::string> path;
  if (!last_url.pending_path.with([&](const std::optional<std::string>& held) { path = held; }))
    return std::unexpected(std::string(kSignInStateUnavailable));
  if (!path) {
    logf("sign-in: {}", kNoSignInWaiting);
    return std::unexpected(std::string(kNoSignInWaiting));
  }
  if (auto opened = open_browser(api::base_url() + *path); !opened) {
    logf("sign-in: {}", kBrowserUnavailable);
    return std::unexpected(std::string(kBrowserUnavailable));
  }
  return {};
}

rt::awaitable<std::expected<std::string, std::string>> auth_disconnect(std::shared_ptr<engine::AppHandle> app,
                                                                       std::shared_ptr<engine::Engine> engine,
                                                                       SignOutGuard& guard,
                                                                       std::function<void()> wake_tray) {
  auto held = co_await guard.mutex.lock();
  const std::optional<std::string> member = sync::read_member_id(*engine);
  engine->session_live.store(false);
  *engine->since.lock() = std::nullopt;
  if (wake_tray) wake_tray();
  sync::clear_member_status(*engine);
  co_await counting::finish_member_session(engine);

  const auth::AppDataDir dir = app->app_data_dir();
  // An unreadable identity.json names no account; it is removed all the same.
  auto identity = auth::load_identity(dir);
  if (!identity) logf("sign out: {}", identity.error());
  std::vector<std::string> accounts;
  if (member) accounts.push_back(*member);
  if (identity && *identity && (*identity)->member_id != member) accounts.push_back((*identity)->member_id);
  platform::SecretStore& store = sync::token_store(*engine);
  for (const std::string& account : accounts)
    co_await rt::run_blocking([&] { auth::retire_token(dir, account, store); });

  std::optional<std::string> failure;
  if (auto path = auth::identity_path(dir); !path) {
    failure = path.error();
  } else {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (ec) failure = fmt::format("identity not removable: {}", ec.message());
  }
  // A status step that ended after the first clear brought the member's name back.
  sync::clear_member_status(*engine);
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return auth::write_auth_snapshot(auth::AuthSnapshot{auth::AuthSnapshot::Disconnected{}});
}

}  // namespace vesk::commands
