// The frame of the engine suites: the engine frame with XDG_DATA_HOME pointing at its
// temporary folder, engines that keep no tokens, and counting entropy, so ids differ.
#pragma once

#include "base/atomic_file.h"
#include "base/log.h"
#include "engine/engine.h"
#include "support/engine_frame.h"
#include "support/fake_entropy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vesk::engine::testing {

namespace fs = std::filesystem;

// The name of the next temporary file with zero entropy.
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

class EngineTest : public vesk::test::EngineFrame {
 protected:
  EngineTest() : EngineFrame({"2025-03-04T10:00:00Z", false}) {
    entropy = vesk::test::FakeEntropy(vesk::test::FakeEntropy::counting);
  }

  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) old_xdg_ = old;
    had_xdg_ = old != nullptr;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    EngineFrame::TearDown();
    if (had_xdg_)
      ::setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

  // An engine of the app's own data folder under XDG_DATA_HOME.
  std::shared_ptr<Engine> load(Entropy* with_entropy = nullptr) {
    auto e = load_engine(std::make_shared<AppHandle>(), capture,
                         EngineEnv{clock.get(), with_entropy ? with_entropy : &entropy});
    EXPECT_TRUE(e) << (e ? "" : e.error());
    return e ? keep(*e) : nullptr;
  }

  std::string get(const std::string& name) {
    auto r = read_file(dir_ / name);
    EXPECT_TRUE(r) << name;
    return r.value_or("");
  }

 private:
  std::string old_xdg_;
  bool had_xdg_ = false;
};

}  // namespace vesk::engine::testing
