// A member signed in on this machine whose day has begun, for the end-to-end tests of the
// installed agent: the identity, the token in the session's Secret Service, the engine's
// state of today with 1h 30m counted, and the service's status of a shift that runs now.
#pragma once

#include "auth/token_store.h"
#include "installed_agent.h"
#include "support/status_fixture.h"

#include <chrono>
#include <ctime>

namespace vesk::test::e2e {

inline constexpr const char* kCountingMember = "m-e2e";

inline std::string utc_text(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Expects the identity and the marker of a finished welcome flow written already
// (`write_signed_in_member`); the caller removes the token when it is done.
inline void write_counting_state(FakeService& service, const fs::path& data_dir) {
  auto stored = vesk::auth::keychain_store_token(vesk::platform::system_secret_store(), kCountingMember, "tok-e2e");
  ASSERT_TRUE(stored) << stored.error();
  const auto now = std::chrono::system_clock::now();
  std::ofstream(data_dir / "engine-state.json") << nlohmann::json{
      {"member_id", kCountingMember},
      {"org_id", "o-e2e"},
      {"today_date", utc_text(now, "%Y-%m-%d")},
      {"today_active_seconds", 5400}}.dump();
  auto status = nlohmann::json::parse(vesk::test::kFullStatusReply);
  auto& d = status["data"];
  d.erase("trackingPaused");
  d["memberId"] = kCountingMember;
  d["orgId"] = "o-e2e";
  d["consentVersion"] = "3.1";
  d["minimumDesktopVersion"] = "0.1.0";
  d["timezone"] = "UTC";
  d["activeBrowserSession"] = nullptr;
  d["todayActiveSeconds"] = 5400;
  d["currentShift"]["timezone"] = "UTC";
  d["currentShift"]["startUtc"] = utc_text(now - std::chrono::hours(2), "%Y-%m-%dT%H:%M:%S.000Z");
  d["currentShift"]["endUtc"] = utc_text(now + std::chrono::hours(8), "%Y-%m-%dT%H:%M:%S.000Z");
  d["nextShiftStartUtc"] = utc_text(now + std::chrono::hours(24), "%Y-%m-%dT%H:%M:%S.000Z");
  service.on("GET", "/api/v1/status", vesk::test::json_reply(status.dump()));
  service.on(
      "GET", "/api/v1/consent",
      vesk::test::json_reply(
          R"({"data":{"consentCurrent":true,"consentGiven":true,"consentVersion":"3.1","observationsConsented":true,"requiredConsentVersion":"3.1"},"success":true})"));
  service.on("POST", "/api/v1/sync", vesk::test::json_reply(R"({"data":{"observationsStored":0},"success":true})"));
}

}  // namespace vesk::test::e2e
