// The sign-in state as the web interface sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::auth {

inline constexpr std::string_view kSignInAgain = "Sign in again to continue.";
inline constexpr std::string_view kStatusNotLoaded = "status not loaded yet";

struct AuthSnapshot {
  struct Disconnected {
    bool operator==(const Disconnected&) const = default;
  };
  struct ReauthRequired {
    std::string member_id;
    std::string message;
    bool operator==(const ReauthRequired&) const = default;
  };
  struct Unreachable {
    std::string member_id;
    std::string message;
    bool operator==(const Unreachable&) const = default;
  };
  struct Connected {
    std::string member_id;
    std::string org_id;
    std::optional<std::string> member_name;
    std::optional<std::string> org_name;
    std::optional<std::string> consent_version;
    std::string timezone;
    bool operator==(const Connected&) const = default;
  };
  std::variant<Disconnected, ReauthRequired, Unreachable, Connected> value;
  bool operator==(const AuthSnapshot&) const = default;
};

// One compact JSON object: `state` first, then the variant's keys; absent texts as null.
std::string write_auth_snapshot(const AuthSnapshot& snapshot);

}  // namespace vesk::auth
