// The frame of the tick driver suites: the engine frame with the loopback fake service,
// a member signed in and typing, and the sync channel read by the test.
#pragma once

#include "counting/tick_loop.h"
#include "engine/engine_view.h"
#include "engine/tick.h"
#include "platform/secret_store.h"
#include "support/engine_frame.h"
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

class TickDriverTest : public test::ServiceEngineFrame {
 public:
  explicit TickDriverTest(const std::filesystem::path& parent = "/tmp")
      : ServiceEngineFrame({"2025-03-04T10:00:00Z"}, "vesk-tick", parent) {}

  void SetUp() override {
    fs::create_directories(dir_);
    capture->set_default_sample(typing(kEditor));
    engine = make_engine();
    ASSERT_TRUE(engine);
    rx = std::move(*engine->sync_rx.lock());
    sign_in();
  }

  // Member m-1 signed in with a token, consent in order, an open manual day.
  void sign_in() {
    (void)store.store(auth::keychain_service, "m-1", "plain-token");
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

  static date::year_month_day day(const char* text) { return *parse_date(text); }

  std::shared_ptr<engine::Engine> engine;
  std::optional<engine::SyncReceiver> rx;
  std::vector<engine::SessionPayload> finalized;
};

}  // namespace vesk::ticktest
