// The value of one key in a URL's query, as the sign-in tests read the browser's address.
#pragma once

#include <string>
#include <string_view>

namespace vesk::test {

// The value of `key` in the query of `url`, as written; empty when it is absent.
inline std::string query_value(std::string_view url, std::string_view key) {
  std::size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    if (piece.substr(0, eq) == key) return std::string(eq == std::string_view::npos ? "" : piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace vesk::test
