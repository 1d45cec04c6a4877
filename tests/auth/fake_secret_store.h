// An in-memory secret store whose operations can be made to fail, for the paths the real
// Secret Service cannot be made to take on demand.
#pragma once

#include "platform/secret_store.h"

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::testing {

class FakeSecretStore : public platform::SecretStore {
 public:
  std::map<std::pair<std::string, std::string>, std::string> items;
  // Remove calls for these accounts fail while their count lasts (-1: always).
  std::map<std::string, int> failing_removes;
  bool unavailable = false;
  std::vector<std::string> remove_calls;

  std::expected<std::optional<std::string>, platform::SecretStoreError> read(
      std::string_view service, std::string_view account) override {
    if (unavailable) return std::unexpected(platform::SecretStoreError{true, "no bus"});
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }

  std::expected<void, platform::SecretStoreError> store(std::string_view service,
                                                        std::string_view account,
                                                        std::string_view secret) override {
    if (unavailable) return std::unexpected(platform::SecretStoreError{true, "no bus"});
    items[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }

  std::expected<void, platform::SecretStoreError> remove(std::string_view service,
                                                         std::string_view account) override {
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
};

}  // namespace vesk::testing
