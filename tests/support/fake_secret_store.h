// The one in-memory secret store of the suites, for the paths the real Secret Service
// cannot be made to take on demand: operations that fail, and something that happens in
// the middle of a read.
#pragma once

#include "platform/secret_store.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vesk::testing {

class FakeSecretStore : public platform::SecretStore {
 public:
  // A test sets these while nothing else runs on the store.
  std::map<std::pair<std::string, std::string>, std::string> items;
  // Remove calls for these accounts fail while their count lasts (-1: always).
  std::map<std::string, int> failing_removes;
  bool unavailable = false;
  std::vector<std::string> remove_calls;

  std::expected<std::optional<std::string>, platform::SecretStoreError> read(std::string_view service,
                                                                             std::string_view account) override {
    std::function<void()> hook;
    std::optional<std::string> value;
    bool down = false;
    {
      std::lock_guard g(mu_);
      hook = std::exchange(on_read_, {});
      down = unavailable;
      ++reads_;
      if (auto it = items.find({std::string(service), std::string(account)}); it != items.end()) value = it->second;
    }
    if (hook) hook();
    if (down) return std::unexpected(platform::SecretStoreError{true, "no bus"});
    return value;
  }

  std::expected<void, platform::SecretStoreError> store(std::string_view service, std::string_view account,
                                                        std::string_view secret) override {
    std::lock_guard g(mu_);
    if (unavailable) return std::unexpected(platform::SecretStoreError{true, "no bus"});
    items[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }

  std::expected<void, platform::SecretStoreError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard g(mu_);
    remove_calls.emplace_back(account);
    if (unavailable) return std::unexpected(platform::SecretStoreError{true, "no bus"});
    if (auto it = failing_removes.find(std::string(account)); it != failing_removes.end()) {
      if (it->second != 0) {
        if (it->second > 0) --it->second;
        return std::unexpected(platform::SecretStoreError{false, "item is busy"});
      }
    }
    items.erase({std::string(service), std::string(account)});
    return {};
  }

  // `hook` runs once, inside the next read, with no lock of the store held: it stands for
  // whatever happens while a caller waits for the store.
  void on_read(std::function<void()> hook) {
    std::lock_guard g(mu_);
    on_read_ = std::move(hook);
  }
  std::size_t reads() const {
    std::lock_guard g(mu_);
    return reads_;
  }

 private:
  mutable std::mutex mu_;
  std::function<void()> on_read_;
  std::size_t reads_ = 0;
};

}  // namespace vesk::testing
