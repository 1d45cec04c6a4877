#include "notify/notice.h"

#include "support/fake_app.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vesk::notify {
namespace {

TEST(NoticeTest, DebugTexts) {
  EXPECT_EQ(notice_debug_text(StoppedCounting{}), "StoppedCounting");
  EXPECT_EQ(notice_debug_text(Recap{300}), "Recap { counted_seconds: 300 }");
  EXPECT_EQ(notice_debug_text(Recap{0}), "Recap { counted_seconds: 0 }");
  EXPECT_EQ(notice_debug_text(NoMenuBar{}), "NoMenuBar");
}

TEST(NoticeTest, StoppedCountingHasTitleBodyAndSound) {
  auto n = notice_content(StoppedCounting{});
  EXPECT_EQ(n.identifier, "ai.vesk.desktop.stopped");
  EXPECT_EQ(n.title, "Vesk stopped counting");
  EXPECT_EQ(n.body, "You were signed out on this computer. Sign in to keep counting.");
  EXPECT_TRUE(n.sound);
}

TEST(NoticeTest, RecapBodyByCountedSeconds) {
  struct Case {
    std::uint64_t seconds;
    const char* body;
  };
  for (auto c : {Case{27000, "Your recap is ready. 7h 30m today."}, Case{300, "Your recap is ready. 0h 05m today."},
                 Case{0, "Your recap is ready. 0h 00m today."}, Case{3659, "Your recap is ready. 1h 00m today."},
                 Case{43200, "Your recap is ready. 12h 00m today."},
                 Case{18446744073709551615ull, "Your recap is ready. 5124095576030431h 00m today."}}) {
    auto n = notice_content(Recap{c.seconds});
    EXPECT_EQ(n.body, c.body) << c.seconds;
    EXPECT_EQ(n.identifier, "ai.vesk.desktop.recap");
    EXPECT_FALSE(n.title.has_value());
    EXPECT_FALSE(n.sound);
  }
}

// With no watcher the member reads why the item is missing on this desktop and what to do.
TEST(NoticeTest, NoMenuBarSaysWhatThisDesktopLacks) {
  const char* top_bar =
      "The top bar shows no app icons without the AppIndicator extension. Open Vesk from your applications, or turn "
      "the extension on to see it there.";
  const char* panel =
      "The panel shows no app icons without a Status Tray. Open Vesk from your applications, or add one to the panel "
      "to see it there.";
  const char* tray = "This desktop has no system tray. Open Vesk from your applications to see your day.";
  struct Case {
    const char* desktop;
    const char* body;
  };
  for (auto c : {Case{"GNOME", top_bar}, Case{"ubuntu:GNOME", top_bar}, Case{"XFCE", panel}, Case{"KDE", tray},
                 Case{"X-Cinnamon", tray}, Case{"", tray}}) {
    auto n = notice_content(NoMenuBar{}, platform_words_for(c.desktop));
    EXPECT_EQ(n.body, c.body) << c.desktop;
    EXPECT_EQ(n.title, "Vesk is running") << c.desktop;
    EXPECT_EQ(n.identifier, "ai.vesk.desktop.no-menu-bar");
    EXPECT_FALSE(n.sound);
  }
}

TEST(NoticeTest, BundleOfTheExecutable) {
  struct Case {
    const char* executable;
    const char* bundle;
    bool in_bundle;
  };
  for (auto c : {
           Case{"/opt/Vesk.app/Contents/MacOS/vesk", "/opt/Vesk.app", true},
           Case{"/home/m/build/Vesk.app/Contents/MacOS/vesk", "/home/m/build/Vesk.app", true},
           Case{"/home/m/build/default/app/vesk", "/home/m/build/default/app", false},
           // Only the folder named by the layout counts, not any ".app" above it.
           Case{"/x/Vesk.app/bin/vesk", "/x/Vesk.app/bin", false},
           Case{"/x/Vesk.app/vesk", "/x/Vesk.app", true},
           Case{"/x/Vesk.APP/Contents/MacOS/vesk", "/x/Vesk.APP", false},
           Case{"/.app/Contents/MacOS/vesk", "/.app", true},
           Case{"/x/Vesk.app.d/Contents/MacOS/vesk", "/x/Vesk.app.d", false},
       }) {
    EXPECT_EQ(main_bundle_path(c.executable), c.bundle) << c.executable;
    EXPECT_EQ(in_app_bundle(std::filesystem::path(c.executable)), c.in_bundle) << c.executable;
  }
}

class RecordingNotifier : public platform::Notifier {
 public:
  void post(const platform::Notice& notice) override { posted.push_back(notice); }
  void set_click_handler(std::function<void(std::string_view)>) override {}
  std::vector<platform::Notice> posted;
};

TEST(NoticeTest, OutsideABundleOnlyTheLine) {
  test::FakeApp app("/tmp/unused");
  app.set_executable("/home/m/build/default/app/vesk");
  auto notifier = std::make_shared<RecordingNotifier>();
  app.manage<platform::Notifier>(notifier);
  test::LogCapture log;
  post_notice(app, Recap{300});
  post_notice(app, StoppedCounting{});
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"notification skipped outside an app bundle: Recap { counted_seconds: 300 }",
                                      "notification skipped outside an app bundle: StoppedCounting"}));
  EXPECT_TRUE(notifier->posted.empty());
}

TEST(NoticeTest, InsideABundleThroughTheNotifierWithoutALine) {
  test::FakeApp app("/tmp/unused");
  app.set_executable("/opt/Vesk.app/Contents/MacOS/vesk");
  auto notifier = std::make_shared<RecordingNotifier>();
  app.manage<platform::Notifier>(notifier);
  test::LogCapture log;
  post_notice(app, Recap{27000});
  EXPECT_TRUE(log.lines().empty());
  ASSERT_EQ(notifier->posted.size(), 1u);
  EXPECT_EQ(notifier->posted[0].body, "Your recap is ready. 7h 30m today.");
}

TEST(NoticeTest, WithoutANotifierNothingHappens) {
  test::FakeApp app("/tmp/unused");
  app.set_executable("/opt/Vesk.app/Contents/MacOS/vesk");
  test::LogCapture log;
  post_notice(app, StoppedCounting{});
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vesk::notify
