// Engine snapshots for the tray tables: a counting member with consent, in UTC, at a
// fixed instant, changed by each case.
#pragma once

#include "base/time.h"
#include "engine/engine_view.h"

#include <functional>

namespace vesk::traytest {

// 2024-01-15T09:05:00Z.
inline constexpr std::int64_t kNow = 1705309500000;

inline std::int64_t ms_at(const char* rfc3339) { return to_unix_millis(*parse_rfc3339(rfc3339)); }

inline engine::EngineView counting_view(const std::function<void(engine::EngineView&)>& edit = {}) {
  engine::EngineView v;
  v.running = true;
  v.consentOk = true;
  v.timezone = "UTC";
  v.todayDate = "2024-01-15";
  v.nowMs = kNow;
  v.scheduleMode = "shift";
  v.onePerson = false;
  if (edit) edit(v);
  return v;
}

}  // namespace vesk::traytest
