#include "auth/pkce.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>

namespace vesk::auth {

std::string encode_base64(Base64Encoding encoding, std::span<const std::uint8_t> bytes) {
  const int variant = encoding == Base64Encoding::UrlNoPadding ? sodium_base64_VARIANT_URLSAFE_NO_PADDING
                                                               : sodium_base64_VARIANT_ORIGINAL;
  const std::size_t capacity = sodium_base64_encoded_len(bytes.size(), variant);
  std::string out(capacity, '\0');
  sodium_bin2base64(out.data(), capacity, bytes.data(), bytes.size(), variant);
  out.resize(capacity - 1);  // the encoder's terminating NUL
  return out;
}

std::expected<std::string, std::string> make_state(Entropy& entropy) {
  static_assert(kStateAlphabet.size() == 66);
  constexpr unsigned kLimit = 3 * 66;
  std::string state;
  state.reserve(kStateLength);
  std::array<std::uint8_t, 64> bytes{};
  while (state.size() < kStateLength) {
    if (!entropy.fill(bytes)) return std::unexpected(std::string(kEntropyUnavailable));
    for (std::uint8_t b : bytes) {
      if (state.size() >= kStateLength) break;
      if (b >= kLimit) continue;
      state.push_back(kStateAlphabet[b % kStateAlphabet.size()]);
    }
  }
  return state;
}

std::expected<std::string, std::string> make_code_verifier(Entropy& entropy) {
  std::array<std::uint8_t, 32> bytes{};
  if (!entropy.fill(bytes)) return std::unexpected(std::string(kEntropyUnavailable));
  std::string verifier = encode_base64(Base64Encoding::UrlNoPadding, bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return verifier;
}

std::string code_challenge(std::string_view verifier) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return encode_base64(Base64Encoding::UrlNoPadding, digest);
}

std::string sign_in_path(std::uint16_t port, std::string_view state, std::string_view challenge) {
  return fmt::format("/desktop-auth?port={}&state={}&code_challenge={}&code_challenge_method={}&focus=1", port, state,
                     challenge, kChallengeMethod);
}

}  // namespace vesk::auth
