// The capture's browser read of windows that are no browser of ours to read: nothing is
// started for them and nothing is said, minute after minute.
#include "capture/activity_capture.h"
#include "platform/capture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

namespace vesk::capture {
namespace {

int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

TEST(BrowserReader, FlatpakBrowsersAndOtherAppsStartNothingAndSayNothing) {
  struct Case {
    const char* window_id;  // the window's class or application id, as the desktop gives it
    BrowserRead want;
  };
  const Case cases[] = {
      // The Flatpak ids of Chrome, Brave and Edge: browsers, but sandboxed ones that start no
      // host of ours; their minutes count without a site.
      {"com.google.Chrome", Failed{}},          {"com.brave.Browser", Failed{}},
      {"com.microsoft.Edge", NotBrowser{}},     {"com.apple.Safari", Failed{}},
      {"company.thebrowser.Browser", Failed{}}, {"chromium", NotBrowser{}},
      {"org.gnome.Nautilus", NotBrowser{}},
  };
  auto cap = platform::make_activity_capture();
  const int descriptors = open_descriptors();
  test::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window_id);
    auto app = make_app_identity(c.window_id, "Front window");
    ASSERT_TRUE(app);
    app->pid = 4242;
    // The tick asks once a minute while the window stays in front.
    for (int minute = 0; minute < 3; ++minute) EXPECT_EQ(cap->read_browser_tab(*app, false), c.want);
  }
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
  EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
}  // namespace vesk::capture
