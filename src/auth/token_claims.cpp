#include "auth/token_claims.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace vesk::auth {

std::optional<std::int64_t> token_expiry_ms(std::string_view token) {
  std::string_view claims = token.substr(0, token.find('.'));
  if (claims.empty()) return std::nullopt;
  std::string bytes(claims.size() * 3 / 4 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), claims.data(), claims.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  bytes.resize(len);
  auto j = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("exp");
  if (it == j.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace vesk::auth
