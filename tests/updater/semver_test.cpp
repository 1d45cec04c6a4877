#include "updater/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::updater {
namespace {

TEST(SemVer, ReadsTheThreeNumbersAndBothTails) {
  auto v = parse_semver("1.22.333-rc.1.x-y+build.007");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
  EXPECT_TRUE(parse_semver("18446744073709551615.0.0"));
}

TEST(SemVer, RefusesEverythingThatIsNotExactlyAVersion) {
  for (const char* text : {"",           "1",        "1.2",       "1.2.3.4",    "v1.2.3",   " 1.2.3",
                           "1.2.3 ",     "01.2.3",   "1.02.3",    "1.2.03",     "1.2.3-",   "1.2.3+",
                           "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b", "1.2.3+a..b", "../1.2.3", "1.2.3/..",
                           "1.2.3-a/b",  "1.2.3\\x", "1.2.3-\n",  "-1.2.3",     "+1.2.3",   "18446744073709551616.0.0",
                           "1.2.3-é"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
  EXPECT_FALSE(parse_semver(std::string("1.2.3\0", 6)));
}

// Each version is below the next one: the precedence example of SemVer 2.0 and a few more.
TEST(SemVer, PrecedenceFollowsTheOrderOfTheStandard) {
  const std::vector<const char*> ascending{"0.8.0-alpha", "0.8.0",         "0.9.0",
                                           "1.0.0-0",     "1.0.0-9",       "1.0.0-10",
                                           "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                           "1.1.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(semver_order(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(semver_order(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemVer, BuildMetadataIsNoPartOfTheOrder) {
  EXPECT_TRUE(semver_order(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
  EXPECT_FALSE(is_newer_version("0.8.0+build.5", "0.8.0"));
}

TEST(SemVer, OnlyAGreaterValidVersionIsNewer) {
  struct Row {
    const char* offered;
    bool newer;
  };
  for (auto [offered, newer] : std::vector<Row>{{"0.8.1", true},
                                                {"0.9.0-beta.1", true},
                                                {"0.8.0", false},
                                                {"0.8.0-rc.1", false},
                                                {"0.7.9", false},
                                                {"1.0", false},
                                                {"../../1.0.0", false}}) {
    EXPECT_EQ(is_newer_version(offered, "0.8.0"), newer) << offered;
  }
}

}  // namespace
}  // namespace vesk::updater
