#include "shell/run_events.h"

#include "auth/result_page.h"
#include "shell/welcome.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace vesk::shell {

namespace {

bool equals_ascii_nocase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

bool is_focus_link(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const auto& u = *parsed;
  if (!equals_ascii_nocase(u.scheme(), "vesk")) return false;
  // The host as written: a percent-encoded letter does not spell "focus".
  if (!u.has_authority() || !equals_ascii_nocase(u.encoded_host(), "focus")) return false;
  if (u.encoded_path() != "" && u.encoded_path() != "/") return false;
  if (u.has_query() || u.has_fragment()) return false;
  if (u.has_password() || !u.encoded_user().empty()) return false;
  // "focus:" names no port, as the URL Standard reads it.
  if (!u.port().empty()) return false;
  return true;
}

void on_run_event(platform::App& app, const platform::RunEvent& event) {
  using Kind = platform::RunEvent::Kind;
  if (event.kind == Kind::reopen) {
    bring_forward(app);
    return;
  }
  if (event.kind != Kind::opened) return;
  if (std::none_of(event.urls.begin(), event.urls.end(), [](const std::string& u) { return is_focus_link(u); }))
    return;  // the arming stays for a later, correct link
  if (auth::take_focus_link(app.clock().mono_now())) bring_forward(app);
}

void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  (void)args;
  (void)cwd;
  bring_forward(app);
}

}  // namespace vesk::shell
