// The member's three settings and the reading and writing of settings.json.
#pragma once

#include "base/json.h"
#include "base/json_writer.h"

#include <string>
#include <string_view>

namespace vesk::engine {

struct AppSettings {
  bool includePrivateWindows = false;
  bool browserExplainerAcknowledged = false;
  bool hideMenuBarTime = false;
  bool operator==(const AppSettings&) const = default;
};

// An object with the three boolean keys; unknown keys are skipped, a missing key is
// false, a key given twice or a non-boolean value fails. Also the command's argument.
[[nodiscard]] json::Result<AppSettings> read_app_settings(const json::Value& v);
// The whole text of settings.json; only white space may follow the object.
[[nodiscard]] json::Result<AppSettings> parse_app_settings(std::string_view text);

// The record written into `w`.
void write_app_settings(json::Sink& w, const AppSettings& s);
// The bytes of settings.json: two-space indentation, no final line feed.
std::string write_app_settings(const AppSettings& s);

}  // namespace vesk::engine
