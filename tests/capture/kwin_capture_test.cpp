// The Linux capture inside KDE's KWin on Wayland (scripts/with-desktop-session kde-wayland),
// with the KWin script of the source tree: what the script reports is the front app, and its
// activations are the capture's app-activation events, once per window.
#include "capture/activity_capture.h"
#include "capture/event_recorder.h"
#include "platform/capture.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using test::Child;

constexpr const char* kNativeId = "ai.vesk.test.native";
constexpr const char* kXId = "ai.vesk.test.xwindow";

std::unique_ptr<Child> open_window(const std::string& id, const std::string& backend) {
  return std::make_unique<Child>(std::vector<std::string>{"env", "GDK_BACKEND=" + backend, VESK_TEST_WINDOW, id, id});
}

std::vector<std::string> activated_ids(const std::vector<SystemEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(std::holds_alternative<AppActivated>(e) ? std::get<AppActivated>(e).app.id
                                                          : std::string(system_event_name(e)));
  return out;
}

TEST(KWinCapture, TheScriptsActivationsAreTheEventsOncePerWindow) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/with-desktop-session kde-wayland";
  platform::CaptureOptions options;
  options.kwin_script = VESK_KWIN_SCRIPT;
  auto capture = platform::make_activity_capture(options);
  Recorder recorder;
  capture->watch_system_events(recorder.handler());

  auto native = open_window(kNativeId, "wayland");
  EXPECT_EQ(activated_ids(recorder.settle(1, 60s)), (Names{kNativeId}));
  ASSERT_TRUE(capture->sample_activity().front_app);
  EXPECT_EQ(capture->sample_activity().front_app->id, kNativeId);

  // Xwayland names the X window as active too; that is not a second activation.
  auto x_window = open_window(kXId, "x11");
  EXPECT_EQ(activated_ids(recorder.settle(2, 60s)), (Names{kNativeId, kXId}));
  ASSERT_TRUE(capture->sample_activity().front_app);
  EXPECT_EQ(capture->sample_activity().front_app->id, kXId);

  x_window.reset();
  EXPECT_EQ(activated_ids(recorder.settle(3, 60s)), (Names{kNativeId, kXId, kNativeId}));
}

}  // namespace
}  // namespace vesk::capture
