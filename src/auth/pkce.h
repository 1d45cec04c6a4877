// The sign-in's random values: the state sent through the browser and the PKCE pair.
#pragma once

#include "base/clock.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vesk::auth {

// The unreserved characters of RFC 3986, from which the state is drawn.
inline constexpr std::string_view kStateAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~-";
inline constexpr std::size_t kStateLength = 43;
inline constexpr std::string_view kChallengeMethod = "S256";
inline constexpr std::string_view kEntropyUnavailable = "OS entropy source unavailable";

enum class Base64Encoding {
  UrlNoPadding,    // RFC 4648 section 5, no "="
  StandardPadded,  // RFC 4648 section 4, with "="
};

std::string encode_base64(Base64Encoding encoding, std::span<const std::uint8_t> bytes);

// 43 characters of the alphabet. Bytes of 198 and above are skipped so that every
// character is equally likely (198 is three times 66).
[[nodiscard]] std::expected<std::string, std::string> make_state(Entropy& entropy);

// 32 random bytes in Base64url without padding: 43 characters.
[[nodiscard]] std::expected<std::string, std::string> make_code_verifier(Entropy& entropy);

// S256: Base64url without padding of the SHA-256 of the verifier's characters.
std::string code_challenge(std::string_view verifier);

// "/desktop-auth?port=..&state=..&code_challenge=..&code_challenge_method=S256&focus=1".
// The state and the challenge are URL-safe by construction, so they go in as they are.
std::string sign_in_path(std::uint16_t port, std::string_view state, std::string_view challenge);

}  // namespace vesk::auth
