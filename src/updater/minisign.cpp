#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace vesk::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64_bytes(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The file's lines, a final line end allowed, "\r\n" read as a line end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> decoded_text(std::string_view base64_file) {
  auto bytes = base64_bytes(base64_file);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<MinisignKey, std::string> decode_minisign_key(std::string_view base64_file) {
  auto text = decoded_text(base64_file);
  if (!text) return std::unexpected(std::string("the public key is not Base64"));
  auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the public key is not a minisign public-key file"));
  auto key = base64_bytes(lines[1]);
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return std::unexpected(std::string("the public key line is not an Ed25519 key"));
  MinisignKey out;
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.public_key.begin());
  return out;
}

std::expected<MinisignSignature, std::string> decode_minisign_signature(std::string_view base64_file) {
  auto text = decoded_text(base64_file);
  if (!text) return std::unexpected(std::string("the signature is not Base64"));
  auto lines = lines_of(*text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  auto sig = base64_bytes(lines[1]);
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd'))
    return std::unexpected(std::string("the signature line is not an Ed25519 signature"));
  auto global = base64_bytes(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the global signature is malformed"));
  MinisignSignature out;
  out.prehashed = (*sig)[1] == 'D';
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  if (key.key_id != sig.key_id) return std::unexpected(std::string("the signature was made with another key"));
  int rc = 0;
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.public_key.data());
  }
  if (rc != 0) return std::unexpected(std::string("the signature does not match the archive"));
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.public_key.data()) !=
      0)
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  return {};
}

std::optional<std::string_view> trusted_comment_file(std::string_view comment) {
  while (!comment.empty()) {
    auto tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with("file:")) return field.substr(5);
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

}  // namespace vesk::updater
