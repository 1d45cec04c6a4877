// Generic-password items kept by the desktop's secret store, found by service and account.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

struct SecretStoreError {
  // The store itself could not be reached (no bus, no service, no session).
  bool unavailable = false;
  // The store's own text.
  std::string message;
};

using SecretRead = std::expected<std::optional<std::string>, SecretStoreError>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret of the item, or nullopt when there is none.
  [[nodiscard]] virtual SecretRead read(std::string_view service, std::string_view account) = 0;
  // A read that keeps no thread waiting, for a caller that reads often. `done` runs once, on
  // a thread of the store's own, so it only hands the result on: the secret, or nullopt
  // where only `read` can tell (the item is gone or locked, the store refused). False when
  // the store has no such read for the item now; `done` is then dropped unrun.
  [[nodiscard]] virtual bool start_read(std::string_view /*service*/, std::string_view /*account*/,
                                        std::move_only_function<void(std::optional<SecretRead>)> /*done*/) {
    return false;
  }
  // Gives up the started reads that have not finished (the store did not answer in time):
  // their `done` never runs, and the next read sets the store up afresh.
  virtual void abandon_reads() {}
  // Creates the item or replaces its secret.
  [[nodiscard]] virtual std::expected<void, SecretStoreError> store(std::string_view service, std::string_view account,
                                                                    std::string_view secret) = 0;
  // Deletes the item; no item is not an error.
  [[nodiscard]] virtual std::expected<void, SecretStoreError> remove(std::string_view service,
                                                                     std::string_view account) = 0;
};

// The session's Secret Service. There is no fallback store: without the service every
// operation fails as unavailable.
SecretStore& system_secret_store();

}  // namespace vesk::platform
