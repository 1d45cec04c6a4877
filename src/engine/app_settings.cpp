#include "engine/app_settings.h"

#include "engine/json_read.h"

#include <array>

namespace vesk::engine {

namespace {
constexpr std::array<std::string_view, 3> kKeys{"includePrivateWindows", "browserExplainerAcknowledged",
                                                "hideMenuBarTime"};
}

json::Result<AppSettings> read_app_settings(const json::Value& v) {
  auto f = json::Fields::read(v, kKeys, "struct AppSettings", false);
  if (!f) return std::unexpected(std::move(f.error()));
  AppSettings s;
  detail::RecordReader r(*f);
  r.maybe("includePrivateWindows", s.includePrivateWindows, json::read_flag);
  r.maybe("browserExplainerAcknowledged", s.browserExplainerAcknowledged, json::read_flag);
  r.maybe("hideMenuBarTime", s.hideMenuBarTime, json::read_flag);
  if (r.error()) return std::unexpected(*r.error());
  return s;
}

json::Result<AppSettings> parse_app_settings(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return read_app_settings(*v);
}

nlohmann::ordered_json app_settings_json(const AppSettings& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["includePrivateWindows"] = s.includePrivateWindows;
  j["browserExplainerAcknowledged"] = s.browserExplainerAcknowledged;
  j["hideMenuBarTime"] = s.hideMenuBarTime;
  return j;
}

std::string write_app_settings(const AppSettings& s) { return json::write_pretty(app_settings_json(s)); }

}  // namespace vesk::engine
