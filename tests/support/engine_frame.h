// The ladder of the suites that run an engine, each rung on the one below:
//   TempFolder          a real temporary folder (support/temp_folder.h)
//   EngineFrame         the app's data folder in it, the driven clock, the fake entropy,
//                       the fake secret store, the log capture, the scripted capture, the
//                       events sent to the web views, and the engines made on them
//   ServiceEngineFrame  the same with the loopback fake service as the base URL
// The command frame (commands/commands_fixture.h) stands on ServiceEngineFrame.
//
// The frame owns what it makes. At the end it first ends the tasks of its engines (their
// sync channels are closed and the sleepers on its clock let go, so every task unwinds),
// waits until nothing holds an engine any more, and only then lets the rest go, in
// reverse order: nothing is left for the leak checker.
#pragma once

#include "base/atomic_file.h"
#include "base/runtime.h"
#include "base/time.h"
#include "engine/engine.h"
#include "support/engine_harness.h"
#include "support/fake_capture.h"
#include "support/fake_entropy.h"
#include "support/fake_secret_store.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/test_base_url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

// Ends the tasks of a frame's engines: their sync channels close and the sleepers on the
// frame's clock are let go, so that every suspended task unwinds and lets go of them.
class EngineTasks {
 public:
  std::shared_ptr<engine::Engine> keep(std::shared_ptr<engine::Engine> e) {
    if (e) kept_.push_back(e);
    return e;
  }
  void end(rt::DrivenClock& clock) {
    for (auto& e : kept_) {
      e->sync_tx = {};
      ended_.emplace_back(e);
    }
    kept_.clear();
    clock_ = &clock;
    clock.drop_sleepers();
  }
  // Waits until nothing holds an ended engine any more; the frame lets go of its own
  // references first. A task that was running at the end may go to sleep once more: its
  // sleep is let go too.
  void wait_released() {
    auto released = [&] {
      if (clock_) clock_->drop_sleepers();
      return std::all_of(ended_.begin(), ended_.end(), [](const auto& w) { return w.expired(); });
    };
    EXPECT_TRUE(eventually(released, std::chrono::seconds(60)))
        << "a task still holds an engine at the end of the test";
  }

 private:
  std::vector<std::shared_ptr<engine::Engine>> kept_;
  std::vector<std::weak_ptr<engine::Engine>> ended_;
  rt::DrivenClock* clock_ = nullptr;
};

// Where a frame's clock starts.
struct FrameStart {
  const char* wall = "2026-01-05T09:20:00Z";
  // Moves the monotonic clock away from its epoch first, as a machine that has been up
  // for a while.
  bool up_for_a_while = true;
};

class EngineFrame : public ::testing::Test {
 public:
  using Start = FrameStart;

  // `parent` holds the temporary folder (a memory file system makes long runs cheap).
  explicit EngineFrame(Start start = {}, std::string_view prefix = "vesk-engine",
                       const std::filesystem::path& parent = "/tmp")
      : folder_(prefix, parent),
        root_(folder_.path()),
        dir_(root_ / "ai.vesk.desktop"),
        clock(std::make_unique<rt::DrivenClock>(at(start.wall))),
        app(std::make_shared<RecordingApp>(dir_)),
        capture(std::make_shared<vesk::testing::FakeCapture>()) {
    if (start.up_for_a_while) {
      clock->advance(std::chrono::hours(1000));
      clock->set_wall(at(start.wall));
    }
  }

  // The tasks are ended in TearDown; what still holds an engine then is let go with the
  // suite's own members, before the frame's go.
  void TearDown() override { tasks_.end(*clock); }
  ~EngineFrame() override { tasks_.wait_released(); }

  // An engine on this frame's folder, clock and capture; `entropy` and `secrets` default
  // to the frame's fakes. The frame ends it with the others.
  std::shared_ptr<engine::Engine> make_engine(Entropy* with_entropy = nullptr,
                                              platform::SecretStore* secrets = nullptr) {
    auto e = engine::load_engine(app, capture, env(with_entropy, secrets));
    EXPECT_TRUE(e) << (e ? "" : e.error());
    if (!e) return nullptr;
    return keep(*e);
  }
  std::shared_ptr<engine::Engine> make_engine(platform::SecretStore* secrets) { return make_engine(nullptr, secrets); }
  engine::EngineEnv env(Entropy* with_entropy = nullptr, platform::SecretStore* secrets = nullptr) {
    return engine::EngineEnv{clock.get(), with_entropy ? with_entropy : &entropy, secrets ? secrets : &store};
  }
  // Ends `e` with the frame's own engines.
  std::shared_ptr<engine::Engine> keep(std::shared_ptr<engine::Engine> e) { return tasks_.keep(std::move(e)); }

  // Files in the data folder.
  void put(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(write_file_atomic(dir_ / name, dir_ / (name + ".t"), bytes));
  }
  std::string read(const std::string& name) const { return read_file(dir_ / name).value_or(""); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> lines() const { return log_.lines(); }
  bool logged(std::string_view line) const { return log_.logged(line); }
  std::size_t count_logged(std::string_view line) const { return log_.count(line); }

 private:
  TempFolder folder_;

 protected:
  std::filesystem::path root_;
  std::filesystem::path dir_;
  LogCapture log_;

 public:
  std::unique_ptr<rt::DrivenClock> clock;
  FakeEntropy entropy;
  vesk::testing::FakeSecretStore store;
  std::shared_ptr<RecordingApp> app;
  std::shared_ptr<vesk::testing::FakeCapture> capture;

 private:
  EngineTasks tasks_;
};

// The engine frame with the loopback fake service as the base URL.
class ServiceEngineFrame : public EngineFrame {
 public:
  explicit ServiceEngineFrame(Start start = {}, std::string_view prefix = "vesk-engine",
                              const std::filesystem::path& parent = "/tmp")
      : EngineFrame(start, prefix, parent) {
    set_base_url(service.url());
  }

  std::size_t count(const char* method, const char* path) const { return service.requests(method, path).size(); }

  FakeService service;
};

}  // namespace vesk::test
