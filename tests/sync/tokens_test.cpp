// The token store an engine reads: the one of its environment, never another engine's.
#include "sync/tokens.h"

#include "support/fake_secret_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vesk::sync {
namespace {

std::unique_ptr<engine::Engine> engine_with(platform::SecretStore* store) {
  return std::make_unique<engine::Engine>(nullptr, "/nonexistent", nullptr, engine::EngineEnv{.secrets = store});
}

TEST(Tokens, EachEngineReadsItsOwnStore) {
  testing::FakeSecretStore a, b;
  a.items[{"ai.vesk.desktop", "m"}] = "token-a";
  b.items[{"ai.vesk.desktop", "m"}] = "token-b";
  auto first = engine_with(&a);
  EXPECT_EQ(read_member_token(*first, "m").value(), std::optional<std::string>("token-a"));
  first.reset();
  // A new engine, maybe where the old one lived, keeps nothing of it.
  auto second = engine_with(&b);
  EXPECT_EQ(read_member_token(*second, "m").value(), std::optional<std::string>("token-b"));
}

TEST(Tokens, AnEngineWithoutAStoreHasNoTokenAsWithoutASecretService) {
  auto e = engine_with(nullptr);
  auto read = read_member_token(*e, "m");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "keychain unavailable: no secret store");
}

}  // namespace
}  // namespace vesk::sync
