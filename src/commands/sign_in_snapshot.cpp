#include "commands/sign_in_snapshot.h"

#include "auth/identity.h"
#include "auth/token_store.h"
#include "sync/member_sign_out.h"
#include "sync/status_refresh.h"
#include "sync/tokens.h"

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's sized delete and
// warns falsely; Asio frees those frames with the matching call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::commands {

std::uint64_t auth_epoch(engine::Engine& engine) { return engine.status.lock()->sign_in_generation; }

std::optional<MemberDetails> cached_member_details(engine::Engine& engine) {
  auto status = engine.status.lock();
  if (!status->timezone) return std::nullopt;
  return MemberDetails{*status->timezone, status->memberName, status->orgName, status->consentVersion};
}

bool sign_in_ended(engine::Engine& engine) { return engine.state.lock()->token_expired; }

AuthSnapshot compose_auth_snapshot(const std::string& member_id, const std::string& org_id,
                                   const std::optional<engine::ConnectionState>& state,
                                   const std::optional<MemberDetails>& details, bool token_expired) {
  auto again = [&](std::string message) {
    return AuthSnapshot{AuthSnapshot::ReauthRequired{member_id, std::move(message)}};
  };
  if (token_expired || !state) return again(std::string(auth::kSignInAgain));
  if (const auto* out = std::get_if<engine::SignedOut>(&*state)) return again(out->message);
  if (details) {
    return AuthSnapshot{AuthSnapshot::Connected{member_id, org_id, details->member_name, details->org_name,
                                                details->consent_version, details->timezone}};
  }
  if (const auto* down = std::get_if<engine::Unreachable>(&*state))
    return AuthSnapshot{AuthSnapshot::Unreachable{member_id, down->reason}};
  return AuthSnapshot{AuthSnapshot::Unreachable{member_id, std::string(auth::kStatusNotLoaded)}};
}

namespace {

// The stored member with a token, or the answer (or error) that ends the call early.
struct Stored {
  std::optional<auth::Identity> identity;
  std::optional<std::expected<AuthSnapshot, std::string>> early;
};

rt::awaitable<Stored> read_stored(const engine::AppHandle& app, engine::Engine& engine) {
  Stored out;
  auto loaded = auth::load_identity(app.app_data_dir());
  if (!loaded) {
    out.early = std::unexpected(loaded.error());
    co_return out;
  }
  if (!*loaded) {
    out.early = AuthSnapshot{AuthSnapshot::Disconnected{}};
    co_return out;
  }
  const std::string account = (*loaded)->member_id;
  auto token = co_await rt::run_blocking([&] { return auth::keychain_read_token(sync::token_store(engine), account); });
  if (!token) {
    out.early = std::unexpected(token.error());
    co_return out;
  }
  if (!*token) {
    out.early = AuthSnapshot{AuthSnapshot::ReauthRequired{account, std::string(auth::kSignInAgain)}};
    co_return out;
  }
  // Only the token's presence counts; its value goes no further.
  out.identity = std::move(**loaded);
  co_return out;
}

}  // namespace

rt::awaitable<std::expected<AuthSnapshot, std::string>> build_auth_snapshot(std::shared_ptr<engine::AppHandle> app,
                                                                            std::shared_ptr<engine::Engine> engine) {
  for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
    const std::uint64_t g0 = auth_epoch(*engine);
    Stored stored = co_await read_stored(*app, *engine);
    if (stored.early) co_return std::move(*stored.early);
    const auth::Identity& identity = *stored.identity;

    std::optional<AuthSnapshot> candidate;
    if (sign_in_ended(*engine)) {
      candidate = AuthSnapshot{AuthSnapshot::ReauthRequired{identity.member_id, std::string(auth::kSignInAgain)}};
    } else {
      engine::SignInStamp stamp = sync::snapshot_sign_in(*engine);
      std::optional<engine::ConnectionState> state;
      if (stamp.member_id == identity.member_id) state = co_await sync::refresh_status(engine, std::move(stamp), true);
      candidate = compose_auth_snapshot(identity.member_id, identity.org_id, state, cached_member_details(*engine),
                                        sign_in_ended(*engine));
    }
    if (auth_epoch(*engine) == g0 && sync::read_member_id(*engine) == identity.member_id)
      co_return std::move(*candidate);
  }

  Stored stored = co_await read_stored(*app, *engine);
  if (stored.early) co_return std::move(*stored.early);
  const auth::Identity& identity = *stored.identity;
  const bool same = sync::read_member_id(*engine) == identity.member_id;
  std::optional<MemberDetails> details = same ? cached_member_details(*engine) : std::nullopt;
  const bool expired = same && sign_in_ended(*engine);
  co_return compose_auth_snapshot(
      identity.member_id, identity.org_id,
      engine::ConnectionState{engine::Unreachable{std::string(auth::kStatusNotLoaded), false}}, details, expired);
}

}  // namespace vesk::commands
