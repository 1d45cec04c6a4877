// The frame of the status, polling, worker and session suites: the engine frame with the
// loopback fake service, whose engines keep the member's token in the session's Secret
// Service.
#pragma once

#include "auth/token_store.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/runtime.h"
#include "engine/engine.h"
#include "support/engine_frame.h"
#include "support/engine_harness.h"
#include "support/fake_capture.h"
#include "support/fake_service.h"
#include "support/status_fixture.h"
#include "support/test_base_url.h"
#include "sync/sync_worker.h"
#include "sync/tokens.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::synctest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::at;
using test::await;
using test::eventually;
using test::RecordingApp;
using test::test_runtime;

// Why the session's Secret Service cannot hold the test tokens, or nullopt.
inline std::optional<std::string> secret_service_missing() {
  auto probe = auth::keychain_read_token(platform::system_secret_store(), "vesk-probe-" + std::to_string(::getpid()));
  if (!probe && probe.error().rfind("keyring unavailable: ", 0) == 0)
    return "no Secret Service on the session bus (" + probe.error() + "); run under scripts/with-test-session";
  return std::nullopt;
}

inline std::string status_body(const std::function<void(nlohmann::ordered_json&)>& edit = {}) {
  auto j = nlohmann::ordered_json::parse(test::kFullStatusReply);
  auto& d = j["data"];
  d.erase("trackingPaused");
  d["consentVersion"] = "3.1";
  if (edit) edit(d);
  return j.dump();
}
inline test::FakeReply status_reply(const std::function<void(nlohmann::ordered_json&)>& edit = {}) {
  return test::json_reply(status_body(edit));
}
inline test::FakeReply consent_reply(bool current = true) {
  return test::json_reply(
      std::string(R"({"data":{"consentCurrent":)") + (current ? "true" : "false") +
      R"(,"consentGiven":true,"consentVersion":"3.1","observationsConsented":true,"requiredConsentVersion":"3.1"},"success":true})");
}
inline test::FakeReply sync_ok(const std::string& data = R"({"observationsStored":0})") {
  return test::json_reply(R"({"data":)" + data + R"(,"success":true})");
}

inline constexpr const char* kStatus = "/api/v1/status";
inline constexpr const char* kConsent = "/api/v1/consent";
inline constexpr const char* kSync = "/api/v1/sync";
inline constexpr const char* kDay = "/api/v1/day";

class SyncFrame : public test::ServiceEngineFrame {
 protected:
  SyncFrame() : ServiceEngineFrame({"2026-01-05T09:20:00Z"}, "vesk-sync") {}

  void SetUp() override {
    if (auto why = secret_service_missing()) GTEST_SKIP() << *why;
    fs::create_directories(dir_);
    member = "member-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  }

  void TearDown() override {
    ServiceEngineFrame::TearDown();
    if (member.empty()) return;
    (void)auth::keychain_remove_token(platform::system_secret_store(), member);
    for (const auto& other : other_accounts_) (void)auth::keychain_remove_token(platform::system_secret_store(), other);
  }

  // An engine on this frame's folder and clock that keeps its tokens in the session's
  // Secret Service.
  std::shared_ptr<engine::Engine> make_engine() {
    return ServiceEngineFrame::make_engine(nullptr, &platform::system_secret_store());
  }

  // The member signed in with a token and a live session; the state holds `state`.
  void sign_in(engine::Engine& e, std::string token = "token-1") {
    ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, token));
    {
      auto st = e.state.lock();
      st->member_id = member;
      st->org_id = "org-1";
    }
    e.session_live = true;
  }
  // Another account whose token the test stores; removed at the end.
  void store_other_token(const std::string& account, const std::string& token) {
    other_accounts_.push_back(account);
    ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), account, token));
  }

  std::string member;

 private:
  std::vector<std::string> other_accounts_;
};

}  // namespace vesk::synctest
