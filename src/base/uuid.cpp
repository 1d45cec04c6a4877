#include "base/uuid.h"

#include <span>

namespace vesk {

std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

std::optional<std::string> new_uuid_v4(Entropy& entropy) {
  std::array<std::uint8_t, 16> bytes{};
  if (!entropy.fill(std::span<std::uint8_t>(bytes))) return std::nullopt;
  return uuid_v4_from_bytes(bytes);
}

}  // namespace vesk
