// The frame of the command suites: the engine frame with the loopback fake service, and a
// scripted browser that follows the sign-in page to the loopback listener.
#pragma once

#include "auth/loopback_client.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/runtime.h"
#include "commands/sign_in.h"
#include "commands/sign_in_state.h"
#include "engine/engine.h"
#include "support/engine_frame.h"
#include "support/engine_harness.h"
#include "support/fake_capture.h"
#include "support/fake_secret_store.h"
#include "support/fake_service.h"
#include "support/status_fixture.h"
#include "support/test_base_url.h"
#include "support/url_query.h"
#include "sync/tokens.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::commandtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::at;
using test::await;
using test::eventually;
using test::finish;
using test::RecordingApp;
using test::start;
using test::test_runtime;

using test::query_value;

inline std::string status_body() {
  auto j = nlohmann::ordered_json::parse(test::kFullStatusReply);
  auto& d = j["data"];
  d.erase("trackingPaused");
  d["consentVersion"] = "3.1";
  return j.dump();
}
inline test::FakeReply consent_reply() {
  return test::json_reply(
      R"({"data":{"consentCurrent":true,"consentGiven":true,"consentVersion":"3.1","observationsConsented":true,"requiredConsentVersion":"3.1"},"success":true})");
}
inline test::FakeReply exchange_reply(const std::string& member, const std::string& org, const std::string& token) {
  nlohmann::ordered_json j;
  j["data"] = {{"memberId", member}, {"orgId", org}, {"token", token}};
  j["success"] = true;
  return test::json_reply(j.dump());
}

inline constexpr const char* kExchange = "/api/v1/desktop/token";

// Plays the browser: every URL it is asked to open is recorded; with a callback planned
// it requests the listener's "/callback" from a thread of its own and keeps the answer.
class ScriptedBrowser {
 public:
  // What the browser sends back: the code, and the state (empty: the one in the URL).
  void plan_callback(std::string code, std::string state = {}) {
    std::lock_guard g(mu_);
    code_ = std::move(code);
    state_ = std::move(state);
    planned_ = true;
  }
  void fail_to_open() { fail_ = true; }

  commands::UrlOpener opener() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      {
        std::lock_guard g(mu_);
        urls_.push_back(url);
        if (fail_) return std::unexpected(std::string("could not open the browser"));
        if (!planned_) return {};
      }
      auto port = static_cast<std::uint16_t>(std::stoi(query_value(url, "port")));
      std::string state = state_.empty() ? query_value(url, "state") : state_;
      std::string target = "/callback?code=" + code_ + "&state=" + state;
      answer_ = std::async(std::launch::async, [port, target] {
        auth::testing::LoopbackClient client(port);
        client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return client.read_all(30s).value_or("");
      });
      return {};
    };
  }

  std::vector<std::string> urls() const {
    std::lock_guard g(mu_);
    return urls_;
  }
  // The whole answer the listener or the result page sent.
  std::string answer() { return answer_.valid() ? answer_.get() : std::string(); }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
  std::string code_;
  std::string state_;
  bool planned_ = false;
  bool fail_ = false;
  std::future<std::string> answer_;
};

class CommandsFrame : public test::ServiceEngineFrame {
 protected:
  CommandsFrame() : ServiceEngineFrame({"2026-03-02T10:00:00Z"}, "vesk-commands") {}

  // The service's answers to the status refresh of a fresh session.
  void serve_status() {
    service.on("GET", "/api/v1/status", test::json_reply(status_body()));
    service.on("GET", "/api/v1/consent", consent_reply());
  }

  commands::SignInOptions options() {
    commands::SignInOptions o;
    o.open_browser = browser.opener();
    o.show_app = [this] { ++show_app_calls; };
    return o;
  }

  ScriptedBrowser browser;
  commands::ConnectGuard guard;
  commands::LastConnectUrl last_url;
  std::atomic<int> show_app_calls{0};
};

}  // namespace vesk::commandtest
