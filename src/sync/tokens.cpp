#include "sync/tokens.h"

#include "auth/token_store.h"

namespace vesk::sync {
namespace {

// An engine built without a store keeps no token, as a machine without a secret service.
class NoSecretStore final : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, platform::SecretStoreError> read(std::string_view,
                                                                              std::string_view) override {
    return std::unexpected(missing());
  }
  std::expected<void, platform::SecretStoreError> store(std::string_view, std::string_view,
                                                        std::string_view) override {
    return std::unexpected(missing());
  }
  std::expected<void, platform::SecretStoreError> remove(std::string_view, std::string_view) override {
    return std::unexpected(missing());
  }

 private:
  static platform::SecretStoreError missing() { return {true, "no secret store"}; }
};

}  // namespace

platform::SecretStore& token_store(const engine::Engine& engine) {
  // Never destroyed: the blocking pool's threads outlive main and may still read a token
  // while the exit handlers run.
  static auto* none = new NoSecretStore;
  return engine.secrets ? *engine.secrets : *none;
}

std::expected<std::optional<std::string>, std::string> read_member_token(const engine::Engine& engine,
                                                                         std::string_view member_id) {
  return auth::keychain_read_token(token_store(engine), member_id);
}

}  // namespace vesk::sync
