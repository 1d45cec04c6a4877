// The native host manifests the agent writes for the browsers, in real folders.
#include "linux/native_host_manifests.h"
#include "support/temp_folder.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::platform::linux_impl {
namespace {

using vesk::test::file_text;

namespace fs = std::filesystem;

constexpr const char* kOrigin = "chrome-extension://ecoamiephlpnnmallgapeplibakkciho/";

TEST(NativeHostManifests, EachBrowserFolderGetsOneNamingTheHostAndOurOrigin) {
  test::TempFolder config("vesk-nmh");
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const fs::path host = "/opt/Vesk.app/Contents/MacOS/vesk-browser-host";

  auto written = register_native_host(host, kOrigin);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 10);
  for (const char* data :
       {"google-chrome", "google-chrome-beta", "google-chrome-unstable", "BraveSoftware/Brave-Browser",
        "BraveSoftware/Brave-Browser-Beta", "BraveSoftware/Brave-Browser-Nightly", "microsoft-edge",
        "microsoft-edge-beta", "microsoft-edge-dev", "chromium"}) {
    SCOPED_TRACE(data);
    const auto m = nlohmann::json::parse(file_text(config / data / "NativeMessagingHosts" / "ai.vesk.desktop.json"),
                                         nullptr, false);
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
  EXPECT_EQ(register_native_host("/elsewhere/vesk-browser-host", kOrigin).value_or(-1), 10);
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

}  // namespace
}  // namespace vesk::platform::linux_impl
