#include "engine/app_settings.h"

#include "base/record.h"

namespace vesk::engine {

namespace {

constexpr auto kSettings =
    json::record<AppSettings>("struct AppSettings", {json::ArrayForm::none},  //
                              json::Field<&AppSettings::includePrivateWindows>{"includePrivateWindows"},
                              json::Field<&AppSettings::browserExplainerAcknowledged>{"browserExplainerAcknowledged"},
                              json::Field<&AppSettings::hideMenuBarTime>{"hideMenuBarTime"});

}  // namespace

json::Result<AppSettings> read_app_settings(const json::Value& v) { return json::read_record(v, kSettings); }

json::Result<AppSettings> parse_app_settings(std::string_view text) {
  return json::parse_record(text, read_app_settings);
}

void write_app_settings(json::Sink& w, const AppSettings& s) { json::write_record(w, s, kSettings); }

std::string write_app_settings(const AppSettings& s) {
  return json::write_text(
      s, [](json::Sink& w, const AppSettings& x) { write_app_settings(w, x); }, json::Layout::pretty);
}

}  // namespace vesk::engine
