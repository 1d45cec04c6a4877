// Semantic versions (SemVer 2.0): a strict reader and the precedence order that decides
// whether an offered version is newer than the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build metadata; no part of the order
  // The same parts, build metadata included; semver_order is the precedence.
  bool operator==(const SemVer&) const = default;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: no leading "v", no white space, no
// leading zeros in numbers, no empty identifiers, identifiers of [0-9A-Za-z-] only. A text
// that passes can therefore never hold "/", "\", "..", NUL or a control character.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers in order, a pre-release below its release, identifiers compared
// numerically when both are numeric, numeric below alphanumeric, a longer list above its
// prefix. Build metadata is ignored, so 1.0.0+a and 1.0.0+b are equal.
std::strong_ordering semver_order(const SemVer& a, const SemVer& b);

// Whether `offered` is a valid version strictly greater than `running`.
bool is_newer_version(std::string_view offered, std::string_view running);

}  // namespace vesk::updater
