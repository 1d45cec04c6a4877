#include "tray/tray_menu.h"
#include "shell/panel.h"
#include "support/test_base_url.h"
#include "view_builder.h"

#include <gtest/gtest.h>

namespace vesk::traytest {
namespace {

using engine::EngineView;

// The menu written as its ids; a separator is "-".
std::vector<std::string> ids(const platform::Menu& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.separator ? "-" : e.id);
  return out;
}

using Ids = std::vector<std::string>;

class TrayMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::set_base_url("https://app.vesk.test");
    shell::PANEL_PINNED = false;
  }
  void TearDown() override { shell::PANEL_PINNED = false; }
};

TEST_F(TrayMenuTest, EveryRow) {
  const Ids tail = {"-", "settings", "quit", "-", "privacy", "privacy2", "privacy3"};
  auto with_tail = [&](Ids head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* name;
    std::function<void(EngineView&)> edit;
    Ids menu;
  } cases[] = {
      {"signed out",
       [](EngineView& v) { v.running = false; },
       {"hdr", "hdr2", "-", "connect", "-", "settings", "quit"}},
      {"consent null",
       [](EngineView& v) { v.consentOk = std::nullopt; },
       {"hdr", "hdr2", "-", "open_app", "consent", "-", "settings", "quit"}},
      {"consent false",
       [](EngineView& v) { v.consentOk = false; },
       {"hdr", "hdr2", "-", "open_app", "consent", "-", "settings", "quit"}},
      {"update hides the offer", [](EngineView& v) { v.updateRequired = true, v.reclaimMinutes = 12; },
       with_tail({"hdr", "-", "open_app", "update"})},
      {"offer", [](EngineView& v) { v.reclaimMinutes = 12, v.awaitingStart = true; },
       with_tail({"hdr", "hdr2", "-", "reclaim", "dash"})},
      {"awaiting, start known", [](EngineView& v) { v.awaitingStart = true, v.readyAfterMs = kNow + 1; },
       with_tail({"hdr", "hdr2", "-", "open_app", "dash"})},
      {"awaiting, no start", [](EngineView& v) { v.awaitingStart = true; },
       with_tail({"hdr", "hdr2", "-", "open_app", "start_my_day", "dash"})},
      {"break hides the day over", [](EngineView& v) { v.breakActive = true, v.isOnAutoStopped = true; },
       with_tail({"hdr", "-", "open_app", "break_end", "dash"})},
      {"break while the team is paused", [](EngineView& v) { v.breakActive = true, v.pauseReason = "team_paused"; },
       with_tail({"hdr", "-", "open_app", "break_end", "dash"})},
      {"manual day ended", [](EngineView& v) { v.dayEndedToday = true, v.scheduleMode = "manual"; },
       with_tail({"hdr", "-", "open_app", "recap", "start_day", "dash"})},
      {"shift day ended", [](EngineView& v) { v.dayEndedToday = true; },
       with_tail({"hdr", "-", "open_app", "recap", "dash"})},
      {"outside shift with time counted",
       [](EngineView& v) { v.pauseReason = "outside_shift", v.todayActiveSeconds = 5; },
       with_tail({"hdr", "-", "open_app", "recap", "dash"})},
      {"team paused", [](EngineView& v) { v.pauseReason = "team_paused"; },
       with_tail({"hdr", "hdr2", "-", "open_app", "dash"})},
      {"other app counts", [](EngineView& v) { v.pauseReason = "other_app_counts"; },
       with_tail({"hdr", "hdr2", "-", "open_app", "dash"})},
      {"outside shift, nothing counted", [](EngineView& v) { v.pauseReason = "outside_shift"; },
       with_tail({"hdr", "hdr2", "-", "open_app", "dash"})},
      {"no shifts, member", [](EngineView& v) { v.pauseReason = "outside_shift", v.noShifts = true; },
       with_tail({"hdr", "hdr2", "-", "open_app", "schedule_mine", "dash"})},
      {"no shifts, manager",
       [](EngineView& v) { v.pauseReason = "outside_shift", v.noShifts = true, v.role = "manager"; },
       with_tail({"hdr", "-", "open_app", "schedule_team", "dash"})},
      {"manual, not auto", [](EngineView& v) { v.pauseReason = "manual_not_started"; },
       with_tail({"hdr", "-", "open_app", "start_day", "dash"})},
      {"manual, auto start", [](EngineView& v) { v.pauseReason = "manual_not_started", v.dayStartAuto = true; },
       with_tail({"hdr", "-", "open_app", "start_now", "dash"})},
      {"manual, auto start but ended by the member",
       [](EngineView& v) { v.pauseReason = "manual_not_started", v.dayStartAuto = true, v.endedByMemberToday = true; },
       with_tail({"hdr", "-", "open_app", "start_day", "dash"})},
      {"counting", [](EngineView&) {}, with_tail({"hdr", "-", "open_app", "break_start", "end_day", "dash"})},
      {"idle", [](EngineView& v) { v.pauseReason = "idle"; },
       with_tail({"hdr", "hdr2", "-", "open_app", "break_start", "end_day", "dash"})},
      {"one person",
       [](EngineView& v) { v.onePerson = true; },
       {"hdr", "-", "open_app", "break_start", "end_day", "dash", "-", "settings", "quit", "-", "privacy3"}},
      {"team size unknown",
       [](EngineView& v) { v.onePerson = std::nullopt; },
       {"hdr", "-", "open_app", "break_start", "end_day", "dash", "-", "settings", "quit", "-", "privacy3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(tray::build_tray_menu(counting_view(c.edit))), c.menu) << c.name;
}

TEST_F(TrayMenuTest, LabelsAndEnabledFlags) {
  auto menu = tray::build_tray_menu(counting_view([](EngineView& v) {
    v.dayEndedToday = true;
    v.scheduleMode = "manual";
  }));
  auto find = [&](std::string_view id) {
    for (const auto& e : menu)
      if (e.id == id) return e;
    ADD_FAILURE() << id;
    return platform::MenuEntry{};
  };
  EXPECT_EQ(find("hdr").label, "Your day is done. 0m counted.");
  EXPECT_FALSE(find("hdr").enabled);
  EXPECT_EQ(find("open_app").label, "Open Vesk");
  EXPECT_EQ(find("recap").label, "Recap my day ↗");
  EXPECT_EQ(find("start_day").label, "Start again");
  EXPECT_EQ(find("dash").label, "app.vesk.test ↗");
  EXPECT_TRUE(find("dash").enabled);
  EXPECT_EQ(find("settings").label, "Settings\u2026");
  EXPECT_EQ(find("quit").label, "Quit Vesk");
  EXPECT_EQ(find("privacy").label, "On a team, your team always sees your hours.");
  EXPECT_FALSE(find("privacy").enabled);
  EXPECT_EQ(find("privacy2").label, "Your Logbook shows who sees your sites and apps.");
  EXPECT_EQ(find("privacy3").label, "Never your screen, keys, or files.");

  auto signed_out = tray::build_tray_menu(counting_view([](EngineView& v) { v.running = false; }));
  EXPECT_EQ(signed_out[3].label, "Sign in\u2026");
  auto manual = tray::build_tray_menu(counting_view([](EngineView& v) { v.pauseReason = "manual_not_started"; }));
  EXPECT_EQ(manual[3].label, "Start my day");
}

TEST_F(TrayMenuTest, UnpinWhilePinned) {
  shell::PANEL_PINNED = true;
  auto menu = tray::build_tray_menu(counting_view([](EngineView& v) { v.running = false; }));
  EXPECT_EQ(ids(menu), (Ids{"hdr", "hdr2", "-", "connect", "-", "settings", "unpin", "quit"}));
  EXPECT_EQ(menu[6].label, "Reset panel position");
}

TEST_F(TrayMenuTest, DashLabelIsTheHost) {
  EXPECT_EQ(tray::dash_label("https://app.vesk.ai"), "app.vesk.ai ↗");
  EXPECT_EQ(tray::dash_label("http://127.0.0.1:40123"), "127.0.0.1 ↗");
  EXPECT_FALSE(tray::again_menu_item(counting_view()));
  EXPECT_TRUE(tray::again_menu_item(counting_view([](EngineView& v) { v.scheduleMode = "manual"; })));
}

}  // namespace
}  // namespace vesk::traytest
