#include "sync/tokens.h"

#include "auth/token_store.h"
#include "base/async.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <variant>

namespace vesk::sync {
namespace {

// An engine built without a store keeps no token, as a machine without a secret service.
class NoSecretStore final : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, platform::SecretStoreError> read(std::string_view,
                                                                             std::string_view) override {
    return std::unexpected(missing());
  }
  std::expected<void, platform::SecretStoreError> store(std::string_view, std::string_view, std::string_view) override {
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

rt::awaitable<std::expected<std::optional<std::string>, std::string>> await_member_token(const engine::Engine& engine,
                                                                                         std::string member_id) {
  using namespace boost::asio::experimental::awaitable_operators;
  constexpr std::chrono::seconds kNoAnswer{25};
  platform::SecretStore& store = token_store(engine);
  auto [tx, rx] = async::make_channel<std::optional<platform::SecretRead>>();
  if (store.start_read(
          auth::keychain_service, member_id,
          [tx = std::move(tx)](std::optional<platform::SecretRead> read) { (void)tx.send(std::move(read)); })) {
    auto got = co_await (rx.recv() || rt::sleep_for(engine.clock, kNoAnswer));
    if (got.index() == 1) {
      store.abandon_reads();
      co_return auth::keychain_read_result(std::unexpected(platform::SecretStoreError{false, "Timeout was reached"}));
    }
    // A read the store could not finish by itself is made in full.
    if (auto& read = std::get<0>(got); read && *read) co_return auth::keychain_read_result(std::move(**read));
  }
  co_return co_await rt::run_blocking([&] { return read_member_token(engine, member_id); });
}

}  // namespace vesk::sync
