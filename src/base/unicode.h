// Unicode text helpers on UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view text);
// Drops leading and trailing characters with the White_Space property.
std::string trim_unicode(std::string_view text);
// Full Unicode lower-casing (not ASCII only).
std::string to_lower_unicode(std::string_view text);

}  // namespace vesk
