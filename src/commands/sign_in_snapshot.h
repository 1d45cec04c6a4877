// The sign-in state given to the web interface, computed anew from identity.json, the
// secret store and the engine on every call.
#pragma once

#include "auth/auth_snapshot.h"
#include "base/runtime.h"
#include "engine/connection_state.h"
#include "engine/engine.h"
#include "platform/app_handle.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vesk::commands {

using auth::AuthSnapshot;

// What the engine knows of the member from the last status; there are details only when
// the status named a time zone.
struct MemberDetails {
  std::string timezone;
  std::optional<std::string> member_name;
  std::optional<std::string> org_name;
  std::optional<std::string> consent_version;
  bool operator==(const MemberDetails&) const = default;
};

// Full attempts before the answer without a refresh.
inline constexpr int kSnapshotAttempts = 3;

// `sign_in_generation`, under "status lock".
std::uint64_t auth_epoch(engine::Engine& engine);
// Under "status lock".
std::optional<MemberDetails> cached_member_details(engine::Engine& engine);
// Whether the service has refused the member's token (`token_expired`), under "state lock".
bool sign_in_ended(engine::Engine& engine);

// The first rule that applies: an expired token or no connection state asks to sign in
// again, a signed-out state with its message; known details make `connected` whether the
// service answers or not; otherwise `unreachable` with the reason.
AuthSnapshot compose_auth_snapshot(const std::string& member_id, const std::string& org_id,
                                   const std::optional<engine::ConnectionState>& state,
                                   const std::optional<MemberDetails>& details, bool token_expired);

// Refreshes the status (forced) on the way; an answer is kept only when no sign-in or
// sign-out changed the engine meanwhile, else it starts over, and after three attempts
// answers without a refresh. Errors: the texts of `load_identity` and
// `keychain_read_token`.
rt::awaitable<std::expected<AuthSnapshot, std::string>> build_auth_snapshot(std::shared_ptr<engine::AppHandle> app,
                                                                            std::shared_ptr<engine::Engine> engine);

}  // namespace vesk::commands
