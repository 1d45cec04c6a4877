// The frame of the updater task and "Update now" suites: a real Engine in a temporary
// folder on a driven clock, a loopback download host, a bundle-shaped install, the two
// sign-in guards, and a stand-in sync worker that answers flush requests as told.
#pragma once

#include "base/runtime.h"
#include "engine/engine.h"
#include "support/engine_frame.h"
#include "support/engine_harness.h"
#include "support/fake_capture.h"
#include "support/log_capture.h"
#include "update_fixture.h"
#include "updater/updater_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace vesk::test {

using namespace std::chrono_literals;

// Reads the engine's sync channel. A Flush runs `on_flush` first, then is answered,
// dropped or kept unanswered as `mode` says.
class StandInWorker {
 public:
  enum class Mode { answer, drop, hold };

  void start(engine::SyncReceiver rx) { rt::spawn(test_runtime().executor(), loop(std::move(rx), shared_)); }
  void set_mode(Mode m) { shared_->mode = m; }
  void on_flush(std::function<void()> fn) {
    std::lock_guard g(shared_->mu);
    shared_->hook = std::move(fn);
  }
  std::size_t flushes() const { return shared_->flushes; }

 private:
  struct Shared {
    std::atomic<Mode> mode{Mode::answer};
    std::atomic<std::size_t> flushes{0};
    std::mutex mu;
    std::function<void()> hook;
    std::vector<engine::Flush> held;
  };
  static rt::awaitable<void> loop(engine::SyncReceiver rx, std::shared_ptr<Shared> s) {
    while (auto message = co_await rx.recv()) {
      auto* flush = std::get_if<engine::Flush>(&*message);
      if (!flush) continue;
      std::function<void()> hook;
      {
        std::lock_guard g(s->mu);
        hook = s->hook;
      }
      if (hook) hook();
      ++s->flushes;
      switch (s->mode.load()) {
        case Mode::answer: flush->reply.complete(); break;
        case Mode::drop: break;
        case Mode::hold: {
          std::lock_guard g(s->mu);
          s->held.push_back(std::move(*flush));
          break;
        }
      }
    }
  }
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class UpdaterFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = make_installed_bundle(dir_.path() / "Apps", "old");
    app_->set_executable(exe_);
    std::filesystem::create_directories(app_->data_dir());
    engine_ = tasks_.keep(std::make_shared<engine::Engine>(app_, app_->data_dir(),
                                                           std::make_shared<vesk::testing::FakeCapture>(),
                                                           engine::EngineEnv{clock_.get(), &entropy_}));
    auto rx = std::move(*engine_->sync_rx.lock());
    worker_.start(std::move(*rx));
    ctx_ = updater::UpdaterContext{app_, engine_, state_, {connect_, sign_out_}};
  }

  // The tasks end first; what they held goes with the frame's own references.
  void TearDown() override { tasks_.end(*clock_); }
  ~UpdaterFrame() override {
    ctx_ = {};
    engine_.reset();
    tasks_.wait_released();
  }

  // Offers 0.9.0 with a proper bundle.
  updater::UpdateRecord offer() { return host_.offer("0.9.0", make_archive(bundle_entries("#!/bin/sh\necho new\n"))); }

  // The log lines that begin with "updater: ".
  std::vector<std::string> updater_lines() const {
    std::vector<std::string> out;
    for (const auto& l : lines_.lines())
      if (l.starts_with("updater: ")) out.push_back(l);
    return out;
  }
  std::string marker() const { return file_text(app_->data_dir() / "relaunch-after-update"); }

  void sign_in(bool ticked_now = true) {
    auto st = engine_->state.lock();
    st->member_id = "m1";
    st->last_pause_reason = engine::PauseReason::outside_shift;
    if (ticked_now) st->last_tick_at = clock_->wall_now();
    engine_->session_live = true;
  }
  void tick() { engine_->state.lock()->last_tick_at = clock_->wall_now(); }

  TempFolder dir_{"vesk-updater"};
  DownloadHost host_{dir_.path() / "keys"};
  std::shared_ptr<UpdaterApp> app_ = std::make_shared<UpdaterApp>(dir_.path());
  std::unique_ptr<rt::DrivenClock> clock_ = std::make_unique<rt::DrivenClock>(at("2026-03-04T10:00:00Z"));
  FakeEntropy entropy_;
  std::shared_ptr<engine::Engine> engine_;
  std::shared_ptr<updater::UpdaterState> state_ = std::make_shared<updater::UpdaterState>();
  std::shared_ptr<async::AsyncMutex> connect_ = std::make_shared<async::AsyncMutex>();
  std::shared_ptr<async::AsyncMutex> sign_out_ = std::make_shared<async::AsyncMutex>();
  StandInWorker worker_;
  updater::UpdaterContext ctx_;
  LogCapture lines_;
  std::filesystem::path exe_;
  EngineTasks tasks_;
};

}  // namespace vesk::test
