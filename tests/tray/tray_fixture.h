// The desktop frame with a real engine in its temporary data folder, on the frame's
// driven clock: a member signed in and counting, consent given, in UTC.
#pragma once

#include "base/runtime.h"
#include "engine/engine.h"
#include "shell/shell_fixture.h"
#include "support/engine_frame.h"
#include "support/engine_harness.h"
#include "support/fake_capture.h"
#include "support/test_base_url.h"

#include <boost/asio/post.hpp>

#include <future>
#include <memory>

namespace vesk::traytest {

using namespace std::chrono_literals;

class TrayFrame : public shelltest::DesktopFrame {
 protected:
  void SetUp() override {
    shelltest::DesktopFrame::SetUp();
    test::set_base_url("https://app.vesk.test");
    auto loaded =
        engine::load_engine(app, std::make_shared<testing::FakeCapture>(), engine::EngineEnv{clock.get(), &entropy});
    ASSERT_TRUE(loaded) << loaded.error();
    engine = tasks_.keep(*loaded);
    ASSERT_TRUE(app->manage(engine));
    sign_in();
  }

  // After the suite's own loops have been stopped: the frame's run time takes no more work
  // (its one thread waits here), the engine's tasks end, the App lets go of the engine, the
  // run time goes with what waited on it, and nothing may hold the engine any more before
  // the clock goes.
  ~TrayFrame() override {
    engine.reset();
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::post(runtime_->executor(), [&held, released] {
      held.set_value();
      released.wait();
    });
    held.get_future().wait();
    tasks_.end(*clock);
    app->forget_states();
    runtime_->stop();
    release.set_value();
    runtime_.reset();
    tasks_.wait_released();
  }

  // A run time of the frame's own, for tasks that run as long as their run time does.
  rt::Executor executor() { return runtime_->executor(); }

  void sign_in(bool counting = true) {
    const Instant now = clock->wall_now();
    {
      auto st = engine->state.lock();
      st->member_id = "m-1";
      st->today_date = local_date(now, "UTC");
      if (counting) {
        st->today_active_seconds = 125;
        st->last_active_tick_at = now - 10s;
        st->resumed_at = now - 10s;
      }
    }
    engine::StatusRules rules;
    rules.consent_ok = true;
    rules.scheduleMode = api::ScheduleMode::shift;
    engine->status.lock()->rules = rules;
    engine->session_live = true;
  }

  // Runs the main-thread queue until `pred` holds, for up to 10 s of real time.
  bool main_until(const std::function<bool()>& pred) {
    return test::eventually([&] {
      app->drain_main();
      return pred();
    });
  }

  test::FakeEntropy entropy;
  std::shared_ptr<engine::Engine> engine;

 private:
  test::EngineTasks tasks_;
  std::unique_ptr<rt::Runtime> runtime_ = std::make_unique<rt::Runtime>(1);
};

}  // namespace vesk::traytest
