// The frame of the status, polling, worker and session suites: an engine in a private data
// folder, a clock the test drives, the loopback fake service, the session's Secret Service
// holding the member's token, and the events sent to the web views.
//
// The run time, the clock and the entropy source are never destroyed: a task left suspended
// at the end of a test must not touch freed memory.
#pragma once

#include "auth/token_store.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/runtime.h"
#include "engine/engine.h"
#include "sync/sync_worker.h"
#include "sync/tokens.h"
#include "support/fake_capture.h"
#include "support/engine_harness.h"
#include "support/fake_service.h"
#include "support/status_fixture.h"
#include "support/test_base_url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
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
using test::ZeroEntropy;

// Entropy that gives a set 16-bit value first (the sync loop's first delay), then zeros.
class ScriptedEntropy : public Entropy {
 public:
  explicit ScriptedEntropy(std::vector<std::uint8_t> first) : bytes_(std::move(first)) {}
  bool fill(std::span<std::uint8_t> out) override {
    std::lock_guard g(mu_);
    for (auto& b : out) {
      b = next_ < bytes_.size() ? bytes_[next_] : 0;
      ++next_;
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

// Why the session's Secret Service cannot hold the test tokens, or nullopt.
inline std::optional<std::string> secret_service_missing() {
  auto probe = auth::keychain_read_token(platform::system_secret_store(), "vesk-probe-" + std::to_string(::getpid()));
  if (!probe && probe.error().rfind("keychain unavailable: ", 0) == 0)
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
  return test::json_reply(std::string(R"({"data":{"consentCurrent":)") + (current ? "true" : "false") +
                          R"(,"consentGiven":true,"consentVersion":"3.1","observationsConsented":true,"requiredConsentVersion":"3.1"},"success":true})");
}
inline test::FakeReply sync_ok(const std::string& data = R"({"observationsStored":0})") {
  return test::json_reply(R"({"data":)" + data + R"(,"success":true})");
}

inline constexpr const char* kStatus = "/api/v1/status";
inline constexpr const char* kConsent = "/api/v1/consent";
inline constexpr const char* kSync = "/api/v1/sync";
inline constexpr const char* kDay = "/api/v1/day";

class EngineFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = secret_service_missing()) GTEST_SKIP() << *why;
    char tmpl[] = "/tmp/vesk-sync-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ / "ai.vesk.desktop";
    fs::create_directories(dir_);
    test::set_base_url(service.url());
    member = "member-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    log_.start();
    clock = new rt::DrivenClock(at("2026-01-05T09:20:00Z"));
    clock->advance(std::chrono::hours(1000));  // away from the epoch of the monotonic clock
    clock->set_wall(at("2026-01-05T09:20:00Z"));
    app = std::make_shared<RecordingApp>(dir_);
  }

  void TearDown() override {
    if (!log_.started()) return;
    log_.stop();
    (void)auth::keychain_remove_token(platform::system_secret_store(), member);
    for (const auto& other : other_accounts_) (void)auth::keychain_remove_token(platform::system_secret_store(), other);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // An engine on this frame's folder and clock; `entropy` defaults to zeros.
  std::shared_ptr<engine::Engine> make_engine(Entropy* entropy = nullptr) {
    if (!entropy) entropy = new ZeroEntropy;
    auto e = engine::load_engine(app, std::make_shared<testing::FakeCapture>(), engine::EngineEnv{clock, entropy, &platform::system_secret_store()});
    EXPECT_TRUE(e);
    return *e;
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

  std::vector<std::string> lines() const {
    return log_.all();
  }
  bool logged(std::string_view line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::size_t count_logged(std::string_view line) const {
    auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }

  std::size_t count(const char* method, const char* path) const { return service.requests(method, path).size(); }

  std::string read(const std::string& name) const { return read_file(dir_ / name).value_or(""); }

  test::FakeService service;
  std::string member;
  rt::DrivenClock* clock = nullptr;
  std::shared_ptr<RecordingApp> app;
  fs::path root_;
  fs::path dir_;

 private:
  test::LogLines log_;
  std::vector<std::string> other_accounts_;
};

}  // namespace vesk::synctest
