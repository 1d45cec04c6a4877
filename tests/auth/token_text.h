// Token texts for tests: claims as the service writes them.
#pragma once

#include <sodium.h>

#include <cstring>
#include <string>
#include <string_view>

namespace vesk::testing {

// `json` in base64url without padding, the form of a token's claims.
inline std::string b64url(std::string_view json) {
  std::string out(sodium_base64_ENCODED_LEN(json.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(json.data()), json.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace vesk::testing
