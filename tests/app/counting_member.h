// A member signed in on this machine whose day has begun, for the suites that watch the
// agent count: the identity, the token in the session's Secret Service, the engine's state of
// today with 1h 30m counted, and the service's status of a shift that runs now.
#pragma once

#include "installed_agent.h"

#include "auth/token_store.h"
#include "platform/secret_store.h"
#include "support/status_fixture.h"

#include <chrono>
#include <ctime>
#include <string>

namespace vesk::test::e2e {

inline std::string utc_text(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

class CountingMember {
 public:
  static constexpr const char* kMember = "m-e2e";
  static constexpr std::uint64_t kCountedBefore = 5400;

  ~CountingMember() {
    if (token_stored_) (void)vesk::auth::keychain_remove_token(vesk::platform::system_secret_store(), kMember);
  }

  // Writes the member into `data_dir` and scripts `service`; an error text when the token
  // could not be stored.
  std::optional<std::string> write(const fs::path& data_dir, vesk::test::FakeService& service) {
    using nlohmann::json;
    fs::create_directories(data_dir);
    std::ofstream(data_dir / "welcome-done") << "1";
    std::ofstream(data_dir / "identity.json") << R"({"member_id":"m-e2e","org_id":"o-e2e"})";
    auto stored = vesk::auth::keychain_store_token(vesk::platform::system_secret_store(), kMember, "tok-e2e");
    if (!stored) return stored.error();
    token_stored_ = true;
    const auto now = std::chrono::system_clock::now();
    std::ofstream(data_dir / "engine-state.json") << json{
        {"member_id", kMember},
        {"org_id", "o-e2e"},
        {"today_date", utc_text(now, "%Y-%m-%d")},
        {"today_active_seconds", kCountedBefore}}.dump();
    auto status = json::parse(vesk::test::kFullStatusReply);
    auto& d = status["data"];
    d.erase("trackingPaused");
    d["memberId"] = kMember;
    d["orgId"] = "o-e2e";
    d["consentVersion"] = "3.1";
    d["minimumDesktopVersion"] = "0.1.0";
    d["timezone"] = "UTC";
    d["activeBrowserSession"] = nullptr;
    d["todayActiveSeconds"] = kCountedBefore;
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
    return std::nullopt;
  }

 private:
  bool token_stored_ = false;
};

}  // namespace vesk::test::e2e
