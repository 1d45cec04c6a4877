#include "base/memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Blocks well under glibc's mmap threshold, so that they live in the arena.
constexpr std::size_t kBlock = 1024;

// Allocates `bytes` in small blocks, touches them, and frees them again, leaving one block
// allocated after them so that the freed space cannot simply shrink off the arena's top.
std::unique_ptr<char[]> churn(std::size_t bytes) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t done = 0; done < bytes; done += kBlock) {
    blocks.push_back(std::make_unique<char[]>(kBlock));
    for (std::size_t i = 0; i < kBlock; i += 512) blocks.back()[i] = 1;
  }
  auto pin = std::make_unique<char[]>(kBlock);
  pin[0] = 1;
  return pin;
}

TEST(ReleaseFreeMemory, GivesPagesBackOnlyOnceEnoughWasFreed) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator stands in for glibc's arenas, which this gives back";
#endif
  vesk::release_free_memory();
  // A quiet minute's garbage stays for the next minute.
  auto small = churn(vesk::kReleaseAfterFreed / 8);
  EXPECT_FALSE(vesk::release_free_memory());
  auto small_again = churn(vesk::kReleaseAfterFreed / 8);
  EXPECT_FALSE(vesk::release_free_memory());

  // Much more goes back, and the process's resident size shows it.
  auto large = churn(16 * 1024 * 1024);
  const std::size_t before = vesk::resident_bytes();
  EXPECT_TRUE(vesk::release_free_memory());
  const std::size_t after = vesk::resident_bytes();
  ASSERT_GT(before, 0u);
  EXPECT_LT(after + 8 * 1024 * 1024, before) << "before " << before << ", after " << after;

  // Measured from what was given back: the same small garbage stays again.
  auto small_later = churn(vesk::kReleaseAfterFreed / 8);
  EXPECT_FALSE(vesk::release_free_memory());
}

}  // namespace
