// Minisign signatures checked with libsodium: the public-key and signature files as the
// manifest and the build carry them (Base64 of the whole file text), the prehashed ("ED")
// and legacy ("Ed") forms, and the global signature over the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the Base64 text of a two-line public-key file.
[[nodiscard]] std::expected<MinisignKey, std::string> decode_minisign_key(std::string_view base64_file);
// Reads the Base64 text of a four-line signature file.
[[nodiscard]] std::expected<MinisignSignature, std::string> decode_minisign_signature(std::string_view base64_file);

// Checks the key id, the signature of `data` and the global signature of the trusted
// comment.
[[nodiscard]] std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                               std::span<const std::uint8_t> data);

// The value of the trusted comment's "file:" field (fields are separated by tabs), or
// nullopt when it names no file.
std::optional<std::string_view> trusted_comment_file(std::string_view trusted_comment);

}  // namespace vesk::updater
