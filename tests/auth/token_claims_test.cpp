// The expiry read from a token's claims.
#include "auth/token_claims.h"

#include "auth/token_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace vesk::auth {
namespace {

using testing::b64url;

TEST(TokenExpiry, Claims) {
  struct Case {
    std::string token;
    std::optional<std::int64_t> exp;
  } cases[] = {
      {b64url(R"({"exp":1741082400000})") + ".sig", 1741082400000},
      {b64url(R"({"exp":0})") + ".x.y", 0},
      {b64url(R"({"sub":"m","exp":-5})"), -5},  // no "." at all: the whole token
      {b64url(R"({"exp":9223372036854775807})") + ".s", std::numeric_limits<std::int64_t>::max()},
      {b64url(R"({"exp":9223372036854775808})") + ".s", std::nullopt},
      {b64url(R"({"exp":1741082400000.5})") + ".s", std::nullopt},
      {b64url(R"({"exp":1.0})") + ".s", std::nullopt},
      {b64url(R"({"exp":"1741082400000"})") + ".s", std::nullopt},
      {b64url(R"({"iat":1})") + ".s", std::nullopt},
      {b64url(R"([1,2])") + ".s", std::nullopt},
      {b64url("not json") + ".s", std::nullopt},
      {b64url(R"({"exp":5})") + "=.s", std::nullopt},  // padding is not base64url
      {"@@@.s", std::nullopt},
      {".s", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(token_expiry_ms(c.token), c.exp) << c.token;
}

}  // namespace
}  // namespace vesk::auth
