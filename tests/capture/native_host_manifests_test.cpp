// The native host manifests the agent writes for the browsers, in real folders.
#include "linux/browser/native_host_manifests.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vesk::platform::linux_impl {
namespace {

using vesk::test::file_text;

namespace fs = std::filesystem;

constexpr const char* kOrigin = "chrome-extension://ecoamiephlpnnmallgapeplibakkciho/";

constexpr const char* kReadBrowsers[] = {"google-chrome",
                                         "google-chrome-beta",
                                         "google-chrome-unstable",
                                         "BraveSoftware/Brave-Browser",
                                         "BraveSoftware/Brave-Browser-Beta",
                                         "BraveSoftware/Brave-Browser-Nightly",
                                         "microsoft-edge",
                                         "microsoft-edge-beta",
                                         "microsoft-edge-dev"};

fs::path manifest_in(const fs::path& data) { return data / "NativeMessagingHosts" / "ai.vesk.desktop.json"; }

TEST(NativeHostManifests, EachBrowserFolderGetsOneNamingTheHostAndOurOrigin) {
  test::TempFolder config("vesk-nmh");
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const fs::path host = "/opt/Vesk.app/Contents/MacOS/vesk-browser-host";
  // Every browser has run once; chromium too, which is not read.
  for (const char* data : kReadBrowsers) fs::create_directories(config / data);
  fs::create_directories(config / "chromium");

  auto written = register_native_host(host, kOrigin);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 9);
  EXPECT_FALSE(fs::exists(config / "chromium" / "NativeMessagingHosts"));
  for (const char* data : kReadBrowsers) {
    SCOPED_TRACE(data);
    const auto m = nlohmann::json::parse(file_text(manifest_in(config / data)), nullptr, false);
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m, nlohmann::json::parse(R"({"name":"ai.vesk.desktop","description":"Vesk","type":"stdio",
      "path":"/opt/Vesk.app/Contents/MacOS/vesk-browser-host",
      "allowed_origins":["chrome-extension://ecoamiephlpnnmallgapeplibakkciho/"]})"));
  }

  // Nothing differs: nothing is written. One changed (a moved bundle, an edit): that one.
  EXPECT_EQ(register_native_host(host, kOrigin).value_or(-1), 0);
  const fs::path edge = config / "microsoft-edge" / "NativeMessagingHosts" / "ai.vesk.desktop.json";
  std::ofstream(edge, std::ios::trunc) << "{}";
  EXPECT_EQ(register_native_host(host, kOrigin).value_or(-1), 1);
  EXPECT_EQ(file_text(edge), native_host_manifest(host, kOrigin));
  EXPECT_EQ(register_native_host("/elsewhere/vesk-browser-host", kOrigin).value_or(-1), 9);
}

TEST(NativeHostManifests, ARelativeHostOrAFolderInTheWayFails) {
  test::TempFolder config("vesk-nmh");
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  EXPECT_FALSE(register_native_host("vesk-browser-host", kOrigin));
  fs::create_directories(config / "google-chrome");
  std::ofstream(config / "google-chrome" / "NativeMessagingHosts") << "a file";
  auto written = register_native_host("/opt/vesk-browser-host", kOrigin);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("NativeMessagingHosts"), std::string::npos) << written.error();
}

TEST(NativeHostManifests, OnlyABrowserThatIsThereGetsOneAndOneThatComesLaterGetsItThen) {
  test::TempFolder config("vesk-nmh");
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const fs::path host = "/opt/Vesk.app/Contents/MacOS/vesk-browser-host";
  fs::create_directories(config / "google-chrome");
  fs::create_directories(config / "BraveSoftware");  // Brave's holder, without a browser in it
  const auto made_by_us = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(config.path()))
      if (e.path().filename() == "NativeMessagingHosts")
        out.push_back(e.path().lexically_relative(config.path()).string());
    return out;
  };
  ASSERT_EQ(register_native_host(host, kOrigin).value_or(-1), 1);
  EXPECT_EQ(made_by_us(), std::vector<std::string>{"google-chrome/NativeMessagingHosts"});

  // The agent watches on its main context; each new folder registers again, as the agent does.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  int calls = 0;
  auto watch = watch_browser_folders(config.path(), [&] {
    ++calls;
    (void)register_native_host(host, kOrigin);
  });
  const auto appears = [&](const fs::path& data) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(manifest_in(data)) && std::chrono::steady_clock::now() < deadline)
      if (!g_main_context_iteration(ctx, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(manifest_in(data));
  };
  struct Case {
    const char* label;
    std::function<void()> make;
    fs::path data;
  };
  const Case cases[] = {
      {"made", [&] { fs::create_directory(config / "microsoft-edge"); }, config / "microsoft-edge"},
      {"made inside the holder there", [&] { fs::create_directory(config / "BraveSoftware" / "Brave-Browser"); },
       config / "BraveSoftware" / "Brave-Browser"},
      {"moved into place",
       [&] {
         fs::create_directories(config / "unpacking" / "google-chrome-beta");
         fs::rename(config / "unpacking" / "google-chrome-beta", config / "google-chrome-beta");
       },
       config / "google-chrome-beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.make();
    EXPECT_TRUE(appears(c.data));
  }
  // A holder made with its browser at once, as a browser's first run does.
  fs::remove_all(config / "BraveSoftware");
  fs::create_directories(config / "BraveSoftware" / "Brave-Browser-Beta");
  EXPECT_TRUE(appears(config / "BraveSoftware" / "Brave-Browser-Beta"));

  // Anything else in the folder asks for nothing.
  const int before = calls;
  fs::create_directories(config / "chromium");
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\n";
  for (int i = 0; i < 50; ++i) {
    while (g_main_context_iteration(ctx, FALSE)) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(calls, before);
  EXPECT_FALSE(fs::exists(config / "chromium" / "NativeMessagingHosts"));

  watch.reset();
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

}  // namespace
}  // namespace vesk::platform::linux_impl
