#include "commands/sign_in.h"

#include "api/base_url.h"
#include "api/token_exchange.h"
#include "auth/identity.h"
#include "auth/pkce.h"
#include "auth/stale_tokens.h"
#include "auth/token_store.h"
#include "base/log.h"
#include "commands/sign_in_snapshot.h"
#include "counting/member_session.h"
#include "engine/session.h"
#include "sync/tokens.h"

#include <date/date.h>
#include <date/tz.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <boost/asio/this_coro.hpp>

#include <exception>

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's sized delete and
// warns falsely; Asio frees those frames with the matching call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::commands {

std::string twelve_hour_time(Instant t, std::string_view zone) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  std::string text;
  if (const date::time_zone* z = find_zone(zone))
    text = date::format("%I:%M %p", date::make_zoned(z, seconds));
  else
    text = date::format("%I:%M %p", seconds);
  // The pattern's hour has no leading zero ("9:05 AM"); date has no "%-I".
  if (text.size() > 1 && text.front() == '0') text.erase(0, 1);
  return text;
}

std::optional<std::string> first_word(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  std::int32_t start = -1;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const bool blank = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (blank && start >= 0) return std::string(text.substr(start, at - start));
    if (!blank && start < 0) start = at;
  }
  if (start >= 0) return std::string(text.substr(start));
  return std::nullopt;
}

auth::PageData connected_page_data(engine::Engine& engine, std::string dashboard) {
  const Instant now = engine.clock.wall_now();
  auth::PageData data;
  data.dashboard = std::move(dashboard);
  auto state = engine.state.lock();
  auto status = engine.status.lock();
  if (!status->rules) return data;
  const engine::StatusRules& rules = *status->rules;
  data.counting = engine.session_live.load() && !state->token_expired && rules.consent_ok &&
                  engine::in_counting_window(*state, status->rules, now);
  if (state->last_synced_at && state->resumed_at && *state->last_synced_at >= *state->resumed_at)
    data.saved_at = twelve_hour_time(*state->last_synced_at, rules.zone);
  if (status->memberName) data.first_name = first_word(*status->memberName);
  return data;
}

namespace {

using Result = std::expected<auth::AuthSnapshot, std::string>;

Result fail(std::string text) { return std::unexpected(std::move(text)); }

// Every way out from the wait on: the interface no longer sees a sign-in waiting.
class PendingSignIn {
 public:
  explicit PendingSignIn(LastConnectUrl& url) : url_(url) {}
  PendingSignIn(const PendingSignIn&) = delete;
  PendingSignIn& operator=(const PendingSignIn&) = delete;
  ~PendingSignIn() { clear_pending_sign_in(url_); }

 private:
  LastConnectUrl& url_;
};

std::string exchange_failure(const api::ApiError& error) {
  if (const auto* refused = std::get_if<api::Unauthorized>(&error)) return refused->message + ". Try connecting again.";
  return api::api_error_text(error);
}

}  // namespace

rt::awaitable<Result> sign_in(std::shared_ptr<engine::AppHandle> app, ConnectGuard& guard, LastConnectUrl& last_url,
                              std::shared_ptr<engine::Engine> engine, SignInOptions options) {
  // 1. One sign-in at a time; a second is refused, never queued.
  async::AsyncMutex::Guard held = guard.mutex.try_lock();
  if (!held.owns()) co_return fail(std::string(kConnectInProgress));

  // 2, 3. State, verifier and challenge.
  Entropy& entropy = options.entropy ? *options.entropy : system_entropy();
  auto state = auth::make_state(entropy);
  if (!state) co_return fail(state.error());
  auto verifier = auth::make_code_verifier(entropy);
  if (!verifier) co_return fail(verifier.error());
  const std::string challenge = auth::code_challenge(*verifier);

  // 4, 5. The listener and the page that sends the browser back to it.
  auto listener = auth::open_loopback_listener();
  if (!listener) co_return fail(listener.error());
  const std::uint16_t port = listener->port;
  const std::string path = auth::sign_in_path(port, *state, challenge);
  const std::string url = api::base_url() + path;

  // 6. The browser; on failure the listening socket closes with `listener`.
  // Without an opener there is no browser to open.
  if (!options.open_browser) co_return fail(std::string(kBrowserUnavailable));
  const UrlOpener& open = options.open_browser;
  auto opened = co_await rt::run_blocking([&] { return open(url); });
  if (!opened) co_return fail(opened.error());

  // 7. From here the interface can reopen the page or cancel.
  auto signal = std::make_shared<auth::SignInSignal>();
  last_url.pending_path.with([&](std::optional<std::string>& slot) { slot = path; });
  last_url.waiter.with([&](std::shared_ptr<auth::SignInSignal>& slot) { slot = signal; });
  PendingSignIn pending(last_url);

  // 8. Wait for the browser on the blocking pool.
  auth::LoopbackOutcome outcome;
  try {
    auth::UniqueFd socket = std::move(listener->socket);
    outcome = co_await rt::run_blocking(
        [&] { return auth::run_loopback_server(std::move(socket), port, *state, signal, options.limits); });
  } catch (const std::exception& error) {
    co_return fail(fmt::format("listener task failed: {}", error.what()));
  }
  signal.reset();
  if (auto* broken = std::get_if<auth::LoopbackOutcome::ListenerFailed>(&outcome.value))
    co_return fail(fmt::format("loopback listener failed: {}", broken->error.message()));
  if (std::holds_alternative<auth::LoopbackOutcome::TimedOut>(outcome.value))
    co_return fail(std::string(kSignInTimedOut));
  if (std::holds_alternative<auth::LoopbackOutcome::Cancelled>(outcome.value))
    co_return fail(std::string(kSignInCancelled));
  auto& callback = std::get<auth::LoopbackOutcome::Callback>(outcome.value);

  // 9. The page task holds the browser; dropping `page` on any way out closes its
  // channel, so the browser always gets an answer.
  const std::string dashboard = api::base_url() + "/dashboard";
  // Named first: g++ 12 destroys a co_await result inside a braced initialiser twice,
  // which drops a reference of this task's strand.
  const rt::Executor tasks = co_await boost::asio::this_coro::executor;
  auth::ResultPageRuntime page_runtime{tasks, rt::blocking_pool().get_executor()};
  auth::PageSender page =
      auth::spawn_result_page_task(page_runtime, std::move(callback.connection), dashboard, options.saved_window);

  // 10. The exchange.
  const std::string code = std::move(callback.code);
  auto exchanged = co_await rt::run_blocking([&] { return api::exchange_desktop_token(code, *verifier); });
  if (!exchanged) co_return fail(exchange_failure(exchanged.error()));
  const api::DesktopTokenExchangeData& data = *exchanged;

  // 11, 12. The token, in the store the engine reads.
  const auth::AppDataDir dir = app->app_data_dir();
  platform::SecretStore& store = sync::token_store(*engine);
  auto stored = co_await rt::run_blocking([&]() -> std::expected<void, std::string> {
    if (auto purged = auth::purge_stale_tokens(dir, std::nullopt, store); !purged)
      logf("stale tokens: {}", purged.error());
    return auth::keychain_store_token(store, data.memberId, data.token);
  });
  if (!stored) co_return fail(stored.error());

  // 13. identity.json.
  if (auto saved = auth::save_identity(dir, auth::Identity{data.memberId, data.orgId}); !saved)
    co_return fail(saved.error());

  // 14, 15.
  auth::send_page_message(page, {auth::ResultPageMessage::Saved{}});
  co_await counting::start_session(engine);

  // 16. What the browser page shows.
  if (sign_in_ended(*engine)) {
    auth::send_page_message(page, {auth::ResultPageMessage::Ended{}});
  } else {
    auth::send_page_message(page, {auth::ResultPageMessage::Connected{connected_page_data(*engine, dashboard)}});
  }

  // 17. The answer.
  auto snapshot = co_await build_auth_snapshot(app, engine);
  if (!snapshot) co_return fail(snapshot.error());
  app->emit("auth-changed", auth::write_auth_snapshot(*snapshot));
  welcome_finish(*app, options.show_app);
  page.close();
  co_return std::move(*snapshot);
}

rt::awaitable<std::expected<std::string, std::string>> auth_connect(std::shared_ptr<engine::AppHandle> app,
                                                                    ConnectGuard& guard, LastConnectUrl& last_url,
                                                                    std::shared_ptr<engine::Engine> engine,
                                                                    SignInOptions options) {
  auto result = co_await sign_in(std::move(app), guard, last_url, std::move(engine), std::move(options));
  if (!result) {
    logf("sign-in: {}", result.error());
    co_return std::unexpected(result.error());
  }
  co_return auth::write_auth_snapshot(*result);
}

}  // namespace vesk::commands
