// The notices through libnotify against a stand-in notification server on the test
// session's bus.
#include "platform/notifier.h"
#include "notify/notice.h"
#include "notify/notice_delegate.h"

#include "support/fake_app.h"
#include "support/fake_notification_server.h"
#include "support/private_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace vesk::notify {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBundled = "/opt/Vesk.app/Contents/MacOS/vesk";

// An App whose executable is `executable`.
std::shared_ptr<test::FakeApp> bundled_app(const char* executable) {
  auto app = std::make_shared<test::FakeApp>("/tmp/unused");
  app->set_executable(executable);
  return app;
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrivateSessionBus::ensure()) << "dbus-daemon did not start";
    ASSERT_TRUE(server.start());
    notifier = platform::make_notifier();
    app->manage<platform::Notifier>(notifier);
  }

  test::FakeNotificationServer server;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<test::FakeApp> app = bundled_app(kBundled);
};

TEST_F(NotifierTest, RecapIsTheBodyUnderTheAppNameWithoutSound) {
  post_notice(*app, Recap{27000});
  ASSERT_TRUE(server.wait_for_calls(1));
  auto call = server.calls()[0];
  EXPECT_EQ(call.app_name, "Vesk");
  EXPECT_EQ(call.summary, "Vesk");
  EXPECT_EQ(call.body, "Your recap is ready. 7h 30m today.");
  EXPECT_EQ(call.hints["suppress-sound"], "true");
  EXPECT_FALSE(call.hints.contains("sound-name"));
  EXPECT_EQ(call.replaces_id, 0u);
  // The default action is the click on the notice itself.
  ASSERT_GE(call.actions.size(), 2u);
  EXPECT_EQ(call.actions[0], "default");
}

// GNOME's banner shows the notice's app icon or image, never the desktop entry's icon: the
// mark goes with every notice, a replaced one too.
TEST_F(NotifierTest, EveryNoticeCarriesTheBundlesMark) {
  EXPECT_EQ(notify::bundle_icon_path(kBundled), "/opt/Vesk.app/Contents/Resources/vesk.png");
  auto marked = bundled_app(kBundled);
  marked->manage<platform::Notifier>(platform::make_notifier("Vesk", notify::bundle_icon_path(kBundled)));
  post_notice(*marked, StoppedCounting{});
  post_notice(*marked, StoppedCounting{});
  post_notice(*marked, Recap{300});
  ASSERT_TRUE(server.wait_for_calls(3));
  for (const auto& call : server.calls()) EXPECT_EQ(call.app_icon, "/opt/Vesk.app/Contents/Resources/vesk.png");
  // Without a mark the server picks its own.
  post_notice(*app, Recap{60});
  ASSERT_TRUE(server.wait_for_calls(4));
  EXPECT_EQ(server.calls()[3].app_icon, "");
}

TEST_F(NotifierTest, TwoStoppedNoticesShareOneIdAndTheRecapHasItsOwn) {
  post_notice(*app, StoppedCounting{});
  post_notice(*app, StoppedCounting{});
  post_notice(*app, Recap{300});
  ASSERT_TRUE(server.wait_for_calls(3));
  auto calls = server.calls();
  EXPECT_EQ(calls[0].summary, "Vesk stopped counting");
  EXPECT_EQ(calls[0].body, "You were signed out on this computer. Sign in to keep counting.");
  EXPECT_EQ(calls[0].hints["sound-name"], "'message-new-instant'");
  EXPECT_FALSE(calls[0].hints.contains("suppress-sound"));
  EXPECT_EQ(calls[1].replaces_id, calls[0].id);
  EXPECT_EQ(calls[1].id, calls[0].id);
  EXPECT_EQ(calls[2].replaces_id, 0u);
  EXPECT_NE(calls[2].id, calls[0].id);
}

TEST_F(NotifierTest, OutsideABundleNoNotifyReachesTheServer) {
  auto build_tree = bundled_app("/work/build/default/app/vesk");
  build_tree->manage<platform::Notifier>(notifier);
  post_notice(*build_tree, Recap{300});
  // The notifier keeps order: once the bundled notice arrives, the other would have too.
  post_notice(*app, StoppedCounting{});
  ASSERT_TRUE(server.wait_for_calls(1));
  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Vesk stopped counting");
}

TEST_F(NotifierTest, AClickOnEitherNoticeShowsThePanelOnTheMainThread) {
  std::atomic<int> shown{0};
  install_notice_delegate(app, [&](platform::App& which) {
    EXPECT_EQ(&which, app.get());
    ++shown;
  });
  post_notice(*app, StoppedCounting{});
  post_notice(*app, Recap{60});
  ASSERT_TRUE(server.wait_for_calls(2));
  auto calls = server.calls();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(server.invoke_action(calls[i].id));
    EXPECT_EQ(app->drain_main(20s), 1u) << i;
    EXPECT_EQ(shown.load(), i + 1);
  }
}

TEST_F(NotifierTest, ARefusingOrAbsentServerShowsNothingAndTheNextNoticeTriesAgain) {
  server.set_refusing(true);
  post_notice(*app, Recap{60});
  ASSERT_TRUE(server.wait_for_refused(1));
  server.set_refusing(false);
  post_notice(*app, Recap{120});
  ASSERT_TRUE(server.wait_for_calls(1));
  EXPECT_EQ(server.calls()[0].body, "Your recap is ready. 0h 02m today.");

  server.stop();
  post_notice(*app, Recap{180});
  ASSERT_TRUE(server.start());
  // The notice of the absent server may still be on its way and land now; what matters is
  // that the notifier was not left stuck by the failure.
  post_notice(*app, Recap{240});
  ASSERT_TRUE(server.wait_until([](const std::vector<test::NotifyCall>& calls) {
    return calls.back().body == "Your recap is ready. 0h 04m today.";
  }));
}

}  // namespace
}  // namespace vesk::notify
