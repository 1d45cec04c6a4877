// The engine view record as the panel polls it every second: our writer against
// nlohmann's dump of the same record already built as a tree, which is the floor.
#include "commands/engine_view_json.h"
#include "paired.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

vesk::engine::EngineView realistic_view() {
  vesk::engine::EngineView v;
  v.todayDate = "2026-03-02";
  v.todayActiveSeconds = 20100;
  v.todayIdleSeconds = 1260;
  v.todayBreakSeconds = 1800;
  v.sessionOpen = true;
  v.scheduleMode = "shift";
  v.consentOk = true;
  v.memberId = "mem_8f2c1a9e4b7d";
  v.timezone = "Europe/Berlin";
  v.shiftStartMs = 1772438400000;
  v.shiftEndMs = 1772467200000;
  v.lastDomain = "docs.example.com";
  v.lastAppName = "Firefox";
  v.lastSyncedAtMs = 1772455800000;
  v.running = true;
  v.memberName = "Ada Lovelace";
  v.orgName = "Analytical Engines Ltd";
  v.onePerson = false;
  v.lastActiveTickAtMs = 1772456100000;
  v.resumedAtMs = 1772449200000;
  v.nowMs = 1772456123456;
  v.appVersion = "0.8.0";
  v.projects = {{"prj_1", "Website relaunch"}, {"prj_2", "Support"}, {"prj_3", "Internal \"tools\""}};
  v.currentProjectId = "prj_1";
  v.countingSinceMs = 1772438400000;
  v.role = "member";
  v.reviewAfterMinutes = 600;
  return v;
}

nlohmann::ordered_json as_tree(const std::string& text) { return nlohmann::ordered_json::parse(text); }

}  // namespace

int main() {
  const auto view = realistic_view();
  const auto tree = as_tree(vesk::commands::write_engine_view(view));
  std::size_t sink = 0;
  auto ours = [&] { sink += vesk::commands::write_engine_view(view).size(); };
  auto floor = [&] { sink += tree.dump().size(); };
  auto spread = vesk::bench::paired(41, 2000, ours, floor);
  vesk::bench::print_ratio("write_engine_view / nlohmann dump of the same record", spread);
  std::printf("target: within 2x of the floor (%zu bytes written)\n", sink);
  return 0;
}
