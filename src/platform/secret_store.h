// Generic-password items kept by the desktop's secret store, found by service and account.
#pragma once

#include <expected>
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

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret of the item, or nullopt when there is none.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, SecretStoreError> read(
      std::string_view service, std::string_view account) = 0;
  // Creates the item or replaces its secret.
  [[nodiscard]] virtual std::expected<void, SecretStoreError> store(std::string_view service,
                                                      std::string_view account,
                                                      std::string_view secret) = 0;
  // Deletes the item; no item is not an error.
  [[nodiscard]] virtual std::expected<void, SecretStoreError> remove(std::string_view service,
                                                       std::string_view account) = 0;
};

// The session's Secret Service. There is no fallback store: without the service every
// operation fails as unavailable.
SecretStore& system_secret_store();

}  // namespace vesk::platform
