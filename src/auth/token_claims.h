// What the agent reads from a member's access token without checking it: its expiry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::auth {

// The integer "exp" claim of the token (milliseconds since the epoch); none when the
// claims cannot be read.
std::optional<std::int64_t> token_expiry_ms(std::string_view token);

}  // namespace vesk::auth
