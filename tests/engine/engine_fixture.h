// Shared pieces of the engine tests: a private data folder under XDG_DATA_HOME, captured
// diagnostic lines, a settable clock and fixed entropy.
#pragma once

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/log.h"
#include "engine/engine.h"
#include "support/fake_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::engine::testing {

namespace fs = std::filesystem;

class SetClock : public Clock {
 public:
  MonoTime mono_now() const override {
    std::lock_guard g(mu_);
    return mono_;
  }
  Instant wall_now() const override {
    std::lock_guard g(mu_);
    return wall_;
  }
  void set_wall(Instant t) {
    std::lock_guard g(mu_);
    wall_ = t;
  }

 private:
  mutable std::mutex mu_;
  MonoTime mono_{};
  Instant wall_{};
};

// Counts up from a seed, so ids differ and are reproducible.
class CountingEntropy : public Entropy {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    std::lock_guard g(mu_);
    for (auto& b : out) b = static_cast<std::uint8_t>(next_++ * 37 + 11);
    return true;
  }

 private:
  std::mutex mu_;
  std::uint64_t next_ = 1;
};

// The same bytes every time, so the next temporary name is known.
class FixedEntropy : public Entropy {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = 0;
    return true;
  }
};
inline constexpr const char* kZeroUuid = "00000000-0000-4000-8000-000000000000";

inline Instant at(const char* rfc3339) {
  auto t = parse_rfc3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(Instant{});
}

inline Date day(const char* text) {
  auto d = parse_date(text);
  EXPECT_TRUE(d) << text;
  return d.value_or(Date{});
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) old_xdg_ = old;
    had_xdg_ = old != nullptr;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    dir_ = root_ / "ai.vesk.desktop";
    old_sink_ = set_log_sink([this](std::string_view line) {
      std::lock_guard g(lines_mu_);
      lines_.emplace_back(line);
    });
    clock_.set_wall(at("2025-03-04T10:00:00Z"));
  }
  void TearDown() override {
    set_log_sink(old_sink_);
    if (had_xdg_) ::setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    if (fs::exists(dir_)) fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  std::shared_ptr<Engine> load(Entropy* entropy = nullptr) {
    auto e = load_engine(std::make_shared<AppHandle>(), capture_, EngineEnv{&clock_, entropy ? entropy : &entropy_});
    EXPECT_TRUE(e) << (e ? "" : e.error());
    return e ? *e : nullptr;
  }

  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir_);
    auto w = write_file_atomic(dir_ / name, dir_ / (name + ".t"), bytes);
    ASSERT_TRUE(w);
  }
  std::string get(const std::string& name) {
    auto r = read_file(dir_ / name);
    EXPECT_TRUE(r) << name;
    return r.value_or("");
  }
  std::vector<std::string> lines() {
    std::lock_guard g(lines_mu_);
    return lines_;
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    if (!fs::exists(dir_)) return out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
  fs::path dir_;
  SetClock clock_;
  CountingEntropy entropy_;
  std::shared_ptr<vesk::testing::FakeCapture> capture_ = std::make_shared<vesk::testing::FakeCapture>();

 private:
  std::string old_xdg_;
  bool had_xdg_ = false;
  LogSink old_sink_;
  std::mutex lines_mu_;
  std::vector<std::string> lines_;
};

}  // namespace vesk::engine::testing
