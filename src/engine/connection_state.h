// How the last exchange with the service went.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace vesk::engine {

struct Online {
  bool operator==(const Online&) const = default;
};
struct SignedOut {
  std::string message;
  bool operator==(const SignedOut&) const = default;
};
struct Unreachable {
  std::string reason;
  bool rate_limited = false;
  bool operator==(const Unreachable&) const = default;
};

using ConnectionState = std::variant<Online, SignedOut, Unreachable>;

// The text of the "connection-changed" event: "online", "signedOut", "unreachable".
inline std::string_view connection_event_text(const ConnectionState& s) {
  switch (s.index()) {
    case 0: return "online";
    case 1: return "signedOut";
    default: return "unreachable";
  }
}

// Same variant; the message, reason and flag do not count.
inline bool same_kind(const ConnectionState& a, const ConnectionState& b) { return a.index() == b.index(); }

}  // namespace vesk::engine
