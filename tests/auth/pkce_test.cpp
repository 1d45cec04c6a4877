#include "auth/pkce.h"
#include "auth/auth_snapshot.h"
#include "support/fake_entropy.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <vector>

namespace vesk::auth {
namespace {

// Hands out the given fills in order; fails once they are used up.
test::FakeEntropy fills_of(std::deque<std::vector<std::uint8_t>> fills) {
  return test::FakeEntropy(test::FakeEntropy::Fills{std::move(fills)});
}

TEST(Pkce, MatchesTheRfc7636TestVector) {
  auto entropy = fills_of({{116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                            22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121}});
  auto verifier = make_code_verifier(entropy);
  ASSERT_TRUE(verifier.has_value());
  EXPECT_EQ(*verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(code_challenge(*verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, SystemVerifiersAreFortyThreeUrlSafeCharacters) {
  for (int i = 0; i < 50; ++i) {
    auto verifier = make_code_verifier(system_entropy());
    ASSERT_TRUE(verifier.has_value());
    EXPECT_EQ(verifier->size(), 43u);
    EXPECT_EQ(verifier->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    std::string challenge = code_challenge(*verifier);
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find('='), std::string::npos);
  }
}

TEST(State, SkipsBytesOf198AndAboveAndReadsMoreWhenShort) {
  // First fill: one usable byte among 63 that must be skipped.
  std::vector<std::uint8_t> first(64, 200);
  first[10] = 0;
  // Second fill: the edges of the usable range, then the skipped ones, then a run.
  std::vector<std::uint8_t> second = {197, 198, 255, 65, 66, 131, 132};
  for (std::uint8_t b = 1; second.size() < 64; ++b) second.push_back(b);
  auto entropy = fills_of({first, second});
  auto state = make_state(entropy);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, "A--A-ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijkl");
  EXPECT_EQ(entropy.calls(), 2u);
}

TEST(State, UsesEveryCharacterOfTheAlphabetAndNothingElse) {
  // Bytes 0..197 cover each of the 66 characters exactly three times.
  std::deque<std::vector<std::uint8_t>> fills;
  for (int start = 0; start < 198; start += 43) {
    std::vector<std::uint8_t> fill;
    for (int b = start; b < start + 43 && b < 198; ++b) fill.push_back(static_cast<std::uint8_t>(b));
    fill.resize(64, 255);
    fills.push_back(fill);
  }
  auto entropy = fills_of(fills);
  std::string seen;
  while (auto state = make_state(entropy)) seen += *state;
  EXPECT_EQ(std::set<char>(seen.begin(), seen.end()), std::set<char>(kStateAlphabet.begin(), kStateAlphabet.end()));
  for (int i = 0; i < 200; ++i) {
    auto state = make_state(system_entropy());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->size(), 43u);
    EXPECT_EQ(state->find_first_not_of(kStateAlphabet), std::string::npos);
  }
}

TEST(State, ReportsAFailingEntropySource) {
  auto none = fills_of({});
  EXPECT_EQ(make_state(none).error(), "OS entropy source unavailable");
  auto none_again = fills_of({});
  EXPECT_EQ(make_code_verifier(none_again).error(), "OS entropy source unavailable");
}

TEST(Base64, BothVariants) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string standard;
    std::string url;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{'f'}, "Zg==", "Zg"},
      {{'f', 'o'}, "Zm8=", "Zm8"},
      {{'f', 'o', 'o'}, "Zm9v", "Zm9v"},
      {{0xfb, 0xff}, "+/8=", "-_8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_base64(Base64Encoding::StandardPadded, c.bytes), c.standard);
    EXPECT_EQ(encode_base64(Base64Encoding::UrlNoPadding, c.bytes), c.url);
  }
}

TEST(SignInPath, PutsTheValuesInTheirOrder) {
  EXPECT_EQ(sign_in_path(54321, "st~a.te-_", "chal-lenge_"),
            "/desktop-auth?port=54321&state=st~a.te-_&code_challenge=chal-lenge_"
            "&code_challenge_method=S256&focus=1");
}

TEST(AuthSnapshotJson, StateComesFirstAndMissingTextsAreNull) {
  struct Case {
    AuthSnapshot snapshot;
    std::string json;
  };
  const Case cases[] = {
      {{AuthSnapshot::Disconnected{}}, R"({"state":"disconnected"})"},
      {{AuthSnapshot::ReauthRequired{"m1", std::string(kSignInAgain)}},
       R"({"state":"reauthRequired","memberId":"m1","message":"Sign in again to continue."})"},
      {{AuthSnapshot::Unreachable{"m1", std::string(kStatusNotLoaded)}},
       R"({"state":"unreachable","memberId":"m1","message":"status not loaded yet"})"},
      {{AuthSnapshot::Connected{"m1", "o1", "Ada L\u00f6w", "Acme", "v3", "Europe/Berlin"}},
       R"({"state":"connected","memberId":"m1","orgId":"o1","memberName":"Ada Löw",)"
       R"("orgName":"Acme","consentVersion":"v3","timezone":"Europe/Berlin"})"},
      {{AuthSnapshot::Connected{"m1", "o1", std::nullopt, std::nullopt, std::nullopt, "UTC"}},
       R"({"state":"connected","memberId":"m1","orgId":"o1","memberName":null,)"
       R"("orgName":null,"consentVersion":null,"timezone":"UTC"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_auth_snapshot(c.snapshot), c.json);
}

}  // namespace
}  // namespace vesk::auth
