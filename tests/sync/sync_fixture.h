// Small builders of sync requests, payloads and tracking states for the sync suites.
#pragma once

#include "api/sync_records.h"
#include "base/time.h"
#include "engine/session.h"
#include "engine/tracking_state.h"
#include "support/engine_harness.h"

#include <string>

namespace vesk::testing {

using test::at;

// A session id of the engine's form whose first 8 characters carry `n`.
inline std::string sid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08d-0000-4000-8000-000000000000", n);
  return buf;
}

inline api::SyncObservation observation(int n) {
  api::SyncObservation o;
  o.app_name = "App " + std::to_string(n);
  o.started_at = "2026-01-05T09:00:00.000Z";
  o.ended_at = "2026-01-05T09:01:00.000Z";
  return o;
}

inline api::SyncRequest request(int session, double active, int observations = 0) {
  api::SyncRequest r;
  r.session_id = sid(session);
  r.started_at = "2026-01-05T09:00:00.000Z";
  r.synced_at = "2026-01-05T09:30:00.000Z";
  r.active_seconds = active;
  for (int i = 0; i < observations; ++i) r.observations.push_back(observation(i));
  return r;
}

inline engine::ClosedObservation hint(int n, const char* start = "2026-01-05T09:00:00Z") {
  engine::ClosedObservation o;
  o.app_name = "App " + std::to_string(n);
  o.started_at = at(start) + std::chrono::minutes(n);
  o.ended_at = o.started_at + std::chrono::minutes(1);
  return o;
}

// A signed-in member with an open session that counted 10 active minutes since 09:00,
// none of it reported yet.
inline engine::TrackingState open_session_state() {
  engine::TrackingState s;
  s.member_id = "member-1";
  s.org_id = "org-1";
  s.session_id = sid(7);
  s.session_started_at = at("2026-01-05T09:00:00Z");
  s.session_active_seconds = 600;
  s.active_seconds_delta = 600;
  s.today_active_seconds = 600;
  s.last_app = engine::AppIdentity{"org.mozilla.firefox", "Firefox"};
  s.last_domain = "docs.example.com";
  s.current_project = "proj-1";
  return s;
}

inline engine::SessionPayload payload(int session) {
  engine::SessionPayload p;
  p.session_id = sid(session);
  p.member_id = "member-1";
  p.started_at = at("2026-01-05T08:00:00Z");
  p.ended_at = at("2026-01-05T08:45:30.123456Z");
  p.active_seconds = 2400;
  p.idle_seconds = 300;
  p.break_seconds = 0;
  p.last_app = engine::AppIdentity{"org.gnome.Terminal", "Terminal"};
  return p;
}

}  // namespace vesk::testing
