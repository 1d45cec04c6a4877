// The frame of the tick driver suites: an engine in a private data folder on a clock the
// test drives, the scripted capture, an in-memory token store that can act in the middle
// of a read, the loopback fake service, and the sync channel read by the test.
#pragma once

#include "engine/engine_view.h"
#include "engine/tick.h"
#include "counting/tick_loop.h"
#include "platform/secret_store.h"
#include "sync/sync_worker.h"
#include "sync/tokens.h"
#include "sync/worker_fixture.h"

#include <sodium.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace vesk::ticktest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using synctest::at;
using synctest::await;
using synctest::eventually;

// Tokens in memory. `on_read` runs once, inside the next read, with no lock of ours held:
// it stands for whatever happens while the tick waits for the store.
class TokenStore : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, platform::SecretStoreError> read(std::string_view service,
                                                                             std::string_view account) override {
    std::function<void()> hook;
    std::optional<std::string> value;
    bool down = false;
    {
      std::lock_guard g(mu_);
      hook = std::exchange(on_read_, {});
      down = unavailable_;
      if (auto it = items_.find({std::string(service), std::string(account)}); it != items_.end()) value = it->second;
      ++reads_;
    }
    if (hook) hook();
    if (down) return std::unexpected(platform::SecretStoreError{true, "no bus"});
    return value;
  }
  std::expected<void, platform::SecretStoreError> store(std::string_view service, std::string_view account,
                                                        std::string_view secret) override {
    std::lock_guard g(mu_);
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }
  std::expected<void, platform::SecretStoreError> remove(std::string_view service,
                                                         std::string_view account) override {
    std::lock_guard g(mu_);
    items_.erase({std::string(service), std::string(account)});
    return {};
  }

  void on_read(std::function<void()> hook) {
    std::lock_guard g(mu_);
    on_read_ = std::move(hook);
  }
  void set_unavailable(bool down) {
    std::lock_guard g(mu_);
    unavailable_ = down;
  }
  std::size_t reads() const {
    std::lock_guard g(mu_);
    return reads_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::function<void()> on_read_;
  bool unavailable_ = false;
  std::size_t reads_ = 0;
};

// A token whose claims say "exp" (milliseconds since the epoch), as the service issues it.
inline std::string token_with_exp(std::int64_t exp_ms) {
  std::string json = R"({"sub":"m-1","exp":)" + std::to_string(exp_ms) + "}";
  std::string out(sodium_base64_ENCODED_LEN(json.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(json.data()), json.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out + ".signature";
}

inline const capture::AppIdentity kEditor{"com.example.editor", "Editor"};
inline const capture::AppIdentity kChrome{"com.google.chrome", "Google Chrome"};

inline capture::ActivitySample typing(const capture::AppIdentity& app, double idle = 2) {
  capture::ActivitySample s;
  s.front_app = app;
  s.idle_seconds = idle;
  s.on_console = true;
  return s;
}

class TickDriverTest : public ::testing::Test {
 public:
  void SetUp() override { set_up_in("/tmp"); }

  // `parent` holds the data folder (a memory file system makes long runs cheap).
  void set_up_in(const char* parent) {
    std::string tmpl = std::string(parent) + "/vesk-tick-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dir_ = root_ / "ai.vesk.desktop";
    fs::create_directories(dir_);
    test::set_base_url(service.url());
    log_.start();
    // Never destroyed: a task left suspended at the end of a test must not touch freed memory.
    clock = new rt::DrivenClock(at("2025-03-04T10:00:00Z"));
    clock->advance(std::chrono::hours(1000));
    clock->set_wall(at("2025-03-04T10:00:00Z"));
    store = new TokenStore;
    app = std::make_shared<synctest::RecordingApp>(dir_);
    capture = std::make_shared<vesk::testing::FakeCapture>();
    capture->set_default_sample(typing(kEditor));
    auto e = engine::load_engine(app, capture, engine::EngineEnv{clock, new synctest::ZeroEntropy, store});
    ASSERT_TRUE(e);
    engine = *e;
    rx = std::move(*engine->sync_rx.lock());
    sign_in();
  }

  void TearDown() override {
    if (!log_.started()) return;
    log_.stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Member m-1 signed in with a token, consent in order, an open manual day.
  void sign_in() {
    (void)store->store(auth::keychain_service, "m-1", "plain-token");
    {
      auto st = engine->state.lock();
      st->member_id = "m-1";
      st->manual_work_day_active = true;
      st->work_day_started_at = at("2025-03-04T08:00:00Z");
      st->resumed_at = at("2025-03-04T08:00:00Z");
      st->last_activity_at = at("2025-03-04T09:59:00Z");
      st->today_date = day("2025-03-04");
    }
    engine::StatusRules r;
    r.consent_ok = true;
    r.scheduleMode = api::ScheduleMode::manual;
    engine->status.lock()->rules = r;
    engine->session_live = true;
  }

  engine::SignInStamp stamp() {
    auto st = engine->state.lock();
    return engine::capture_sign_in(*st, engine->status);
  }
  void tick() { await(counting::run_tick(engine, stamp())); }

  // The messages sent so far, by name; the payloads of Finalize kept in `finalized`.
  std::vector<std::string> sent() {
    std::vector<std::string> names;
    while (auto m = rx->try_recv()) {
      if (auto* f = std::get_if<engine::Finalize>(&*m)) {
        finalized.push_back(f->payload);
        names.push_back("Finalize");
      } else if (std::holds_alternative<engine::SyncNow>(*m)) {
        names.push_back("SyncNow");
      } else {
        names.push_back("other");
      }
    }
    return names;
  }

  engine::TrackingState saved() {
    auto st = engine::parse_tracking_state(read_file(dir_ / "engine-state.json").value_or(""));
    EXPECT_TRUE(st) << (st ? "" : st.error().message);
    return st.value_or(engine::TrackingState{});
  }
  bool state_saved() const { return fs::exists(dir_ / "engine-state.json"); }

  std::vector<std::string> lines() const {
    return log_.all();
  }
  bool logged(std::string_view line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  static date::year_month_day day(const char* text) { return *parse_date(text); }

  test::FakeService service;
  rt::DrivenClock* clock = nullptr;
  TokenStore* store = nullptr;
  std::shared_ptr<synctest::RecordingApp> app;
  std::shared_ptr<vesk::testing::FakeCapture> capture;
  std::shared_ptr<engine::Engine> engine;
  std::optional<engine::SyncReceiver> rx;
  std::vector<engine::SessionPayload> finalized;
  fs::path root_;
  fs::path dir_;

 private:
  test::LogLines log_;
};

}  // namespace vesk::ticktest
