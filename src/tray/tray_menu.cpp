#include "tray/tray_menu.h"

#include "api/base_url.h"
#include "shell/panel.h"
#include "tray/status_texts.h"

#include <boost/url/parse.hpp>

namespace vesk::tray {

namespace {

platform::MenuEntry item(std::string id, std::string label, bool enabled = true) {
  return platform::MenuEntry{false, std::move(id), std::move(label), enabled};
}
platform::MenuEntry separator() { return platform::MenuEntry{true, "", "", true}; }

void day_items(const engine::EngineView& v, platform::Menu& m) {
  if (v.breakActive) {
    m.push_back(item("break_end", "End my break"));
  } else if (day_is_over(v)) {
    m.push_back(item("recap", "Recap my day ↗"));
    if (auto again = again_menu_item(v)) m.push_back(*again);
  } else if (pause_is(v, "team_paused") || pause_is(v, "other_app_counts")) {
  } else if (pause_is(v, "outside_shift")) {
    if (v.noShifts) {
      if (v.role == "member")
        m.push_back(item("schedule_mine", "See the schedule ↗"));
      else
        m.push_back(item("schedule_team", "Open the schedule ↗"));
    }
  } else if (pause_is(v, "manual_not_started")) {
    if (!v.dayStartAuto || v.endedByMemberToday)
      m.push_back(item("start_day", "Start my day"));
    else
      m.push_back(item("start_now", "Start now"));
  } else {
    m.push_back(item("break_start", "Take a break"));
    m.push_back(item("end_day", "End my day"));
  }
}

void state_items(const engine::EngineView& v, platform::Menu& m) {
  const auto open_app = item("open_app", "Open Vesk");
  const auto dash = item("dash", dash_label(api::base_url()));
  if (!v.running) {
    m.push_back(item("connect", "Sign in…"));
  } else if (v.consentOk != true) {
    m.insert(m.end(), {open_app, item("consent", "Review and agree ↗")});
  } else if (v.updateRequired) {
    m.insert(m.end(), {open_app, item("update", "Update now")});
  } else if (v.reclaimMinutes) {
    m.insert(m.end(), {item("reclaim", "Answer in Vesk"), dash});
  } else if (v.awaitingStart) {
    m.push_back(open_app);
    if (!v.readyAfterMs) m.push_back(item("start_my_day", "Start my day"));
    m.push_back(dash);
  } else {
    m.push_back(open_app);
    day_items(v, m);
    m.push_back(dash);
  }
}

}  // namespace

std::string dash_label(std::string_view base_url) {
  std::string host;
  if (auto u = boost::urls::parse_uri(base_url)) host = u->encoded_host();
  return host + " ↗";
}

std::optional<platform::MenuEntry> again_menu_item(const engine::EngineView& view) {
  if (view.scheduleMode == "manual") return item("start_day", "Start again");
  return std::nullopt;
}

platform::Menu privacy_lines(std::optional<bool> one_person) {
  platform::Menu m;
  if (one_person == false) {
    m.push_back(item("privacy", "On a team, your team always sees your hours.", false));
    m.push_back(item("privacy2", "Your Logbook shows who sees your sites and apps.", false));
  }
  m.push_back(item("privacy3", "Never your screen, keys, or files.", false));
  return m;
}

platform::Menu build_tray_menu(const engine::EngineView& view) {
  static constexpr const char* kHeaderIds[] = {"hdr", "hdr2", "hdr3"};
  platform::Menu m;
  auto lines = tray_header_lines(view);
  for (std::size_t i = 0; i < lines.size() && i < 3; ++i) m.push_back(item(kHeaderIds[i], lines[i], false));
  m.push_back(separator());
  state_items(view, m);
  m.push_back(separator());
  m.push_back(item("settings", "Settings…"));
  if (shell::PANEL_PINNED.load()) m.push_back(item("unpin", "Reset panel position"));
  m.push_back(item("quit", "Quit Vesk"));
  if (view.running && view.consentOk == true) {
    m.push_back(separator());
    auto privacy = privacy_lines(view.onePerson);
    m.insert(m.end(), privacy.begin(), privacy.end());
  }
  return m;
}

}  // namespace vesk::tray
