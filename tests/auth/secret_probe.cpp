// Runs the three token operations once and prints one result line each; the Secret
// Service test starts it with an environment that has no reachable bus.
#include "auth/token_store.h"

#include <cstdio>
#include <string>

int main() {
  using namespace vesk::auth;
  namespace platform = vesk::platform;
  auto read = keychain_read_token(platform::system_secret_store(), "probe-member");
  std::printf("%s\n", read ? "read ok" : read.error().c_str());
  auto stored = keychain_store_token(platform::system_secret_store(), "probe-member", "probe-token");
  std::printf("%s\n", stored ? "store ok" : stored.error().c_str());
  auto removed = keychain_remove_token(platform::system_secret_store(), "probe-member");
  std::printf("%s\n", removed ? "remove ok" : removed.error().c_str());
  return 0;
}
