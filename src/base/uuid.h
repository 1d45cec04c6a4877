// Random (version 4) UUIDs.
#pragma once

#include "base/clock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk {

// The lower-case hyphenated text of a version 4 UUID made from `bytes` (version and
// variant bits are set here).
std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes);
// A fresh UUID from `entropy`; nullopt when the source failed.
std::optional<std::string> new_uuid_v4(Entropy& entropy = system_entropy());

}  // namespace vesk
