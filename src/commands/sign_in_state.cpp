#include "commands/sign_in_state.h"

namespace vesk::commands {

void clear_pending_sign_in(LastConnectUrl& last_url) {
  last_url.pending_path.with([](std::optional<std::string>& path) { path.reset(); });
  std::shared_ptr<auth::SignInSignal> dropped;
  last_url.waiter.with([&](std::shared_ptr<auth::SignInSignal>& signal) { dropped = std::move(signal); });
}

}  // namespace vesk::commands
