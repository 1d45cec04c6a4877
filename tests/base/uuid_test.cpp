#include "base/uuid.h"
#include "support/fake_entropy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

bool is_v4_text(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST(Uuid, SetsVersionAndVariantBits) {
  struct Case {
    std::uint8_t fill;
    const char* want;
  };
  const Case cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0xa5, "a5a5a5a5-a5a5-45a5-a5a5-a5a5a5a5a5a5"},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 16> bytes;
    bytes.fill(c.fill);
    EXPECT_EQ(vesk::uuid_v4_from_bytes(bytes), c.want);
  }
  std::array<std::uint8_t, 16> seq{};
  for (std::size_t i = 0; i < seq.size(); ++i) seq[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(vesk::uuid_v4_from_bytes(seq), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(Uuid, FromEntropySource) {
  vesk::test::FakeEntropy fixed(0x3c);
  EXPECT_EQ(vesk::new_uuid_v4(fixed), "3c3c3c3c-3c3c-4c3c-bc3c-3c3c3c3c3c3c");

  vesk::test::FakeEntropy broken;
  broken.set_failing(true);
  EXPECT_EQ(vesk::new_uuid_v4(broken), std::nullopt);

  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = vesk::new_uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_v4_text(*id)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
