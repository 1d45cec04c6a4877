#include "support/child_process.h"
#include "update_fixture.h"
#include "updater/bundle_install.h"
#include "updater/manifest.h"
#include "updater/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::updater {
namespace {

namespace fs = std::filesystem;

// The files scripts/bundle-files says the agent needs, below Vesk.app/.
std::vector<std::string> needed_files() {
  std::vector<std::string> out;
  std::istringstream lines(test::file_text(VESK_BUNDLE_FILES));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.front() != '#') out.push_back(line);
  return out;
}

// An installed bundle with its executable saying `marker` and every other needed file
// present; the version file says `version`.
fs::path make_whole_bundle(const fs::path& install, const std::string& marker, const std::string& version) {
  fs::path exe = test::make_installed_bundle(install, marker);
  for (const auto& file : needed_files()) {
    const fs::path path = install / "Vesk.app" / file;
    if (!fs::exists(path)) test::spit(path, file == "Contents/Resources/version" ? version + "\n" : file);
  }
  return exe;
}

// What scripts/package makes is what the updater accepts: the manifest reads, the
// signature verifies, and the archive installs.
TEST(Package, TheArchiveTheManifestAndTheSignatureFitTheUpdater) {
  auto dir = test::TempFolder("vesk-updater");
  const fs::path root = dir.path();
  test::KeyPair keys(root / "keys");
  test::set_updater_public_key(keys.public_key());
  fs::path exe = make_whole_bundle(root / "install", "packaged", "0.9.1-rc.1");
  test::spit(root / "install" / "Vesk.app" / "Contents" / "Resources" / "icon.png", "png");

  ASSERT_EQ(test::run_program({VESK_PACKAGE_SCRIPT, (root / "install").string(), "0.9.1-rc.1", keys.key_path(),
                               (root / "out").string(), "https://downloads.example/desktop/mac/"}),
            0);
  auto manifest = json::parse(test::file_text(root / "out" / "latest.json"));
  ASSERT_TRUE(manifest);
  auto offered = read_manifest(*manifest, "0.8.0");
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "0.9.1-rc.1");
  EXPECT_EQ((*offered)->url, "https://downloads.example/desktop/mac/Vesk_0.9.1-rc.1.app.tar.gz");

  std::string bytes = test::file_text(root / "out" / "Vesk_0.9.1-rc.1.app.tar.gz");
  EXPECT_TRUE(check_update_signature(byte_view(bytes), **offered));

  fs::path target = test::make_installed_bundle(root / "Apps", "old");
  auto installed = install_bundle(bytes, root / "Apps" / "Vesk.app", "vesk");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::file_text(target), test::file_text(exe));
  EXPECT_EQ(test::file_text(root / "Apps" / "Vesk.app" / "Contents" / "Resources" / "icon.png"), "png");
}

// The version is the one the bundle holds: an argument that says another, or a bundle
// that says none, makes no archive.
TEST(Package, RefusesAVersionThatIsNotTheBundles) {
  auto dir = test::TempFolder("vesk-updater");
  test::KeyPair keys(dir.path() / "keys");
  const fs::path install = dir.path() / "install";
  make_whole_bundle(install, "x", "0.8.0");
  const fs::path version = install / "Vesk.app" / "Contents" / "Resources" / "version";
  fs::remove(version);
  auto package = [&](const char* v) {
    return test::run_program(
        {VESK_PACKAGE_SCRIPT, install.string(), v, keys.key_path(), (dir.path() / "out").string()});
  };
  EXPECT_EQ(package("0.8.0"), 2) << "no version in the bundle";
  test::spit(version, "0.8.0\n");
  EXPECT_EQ(package("0.9.0"), 2);
  EXPECT_EQ(package("0.8.0-rc.1"), 2);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  EXPECT_EQ(package("0.8.0"), 0);
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "Vesk_0.8.0.app.tar.gz"));
}

TEST(Package, RefusesAVersionThatIsNoSemanticVersion) {
  auto dir = test::TempFolder("vesk-updater");
  test::KeyPair keys(dir.path() / "keys");
  make_whole_bundle(dir.path() / "install", "x", "1.0.0");
  for (const char* version : {"../1.0.0", "1.0", "v1.0.0", "1.0.0 "})
    EXPECT_EQ(test::run_program({VESK_PACKAGE_SCRIPT, (dir.path() / "install").string(), version, keys.key_path(),
                                 (dir.path() / "out").string()}),
              2)
        << version;
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// With the extension's key, the bundle's browser extension comes packed beside the archive
// with its update manifest, for installs by the browsers' policy; a key that is not the
// manifest's makes nothing.
TEST(Package, WithTheExtensionsKeyThePackedExtensionAndItsUpdateManifestComeBeside) {
  auto dir = test::TempFolder("vesk-updater");
  const fs::path root = dir.path();
  test::KeyPair keys(root / "keys");
  make_whole_bundle(root / "install", "packaged", "0.9.1");
  const fs::path resources = root / "install" / "Vesk.app" / "Contents" / "Resources";
  fs::remove_all(resources / "browser-extension");
  fs::copy(VESK_TEST_EXTENSION_DIR, resources / "browser-extension", fs::copy_options::recursive);
  auto package = [&](const char* key) {
    setenv("VESK_EXTENSION_KEY", key, 1);
    const int rc = test::run_program({VESK_PACKAGE_SCRIPT, (root / "install").string(), "0.9.1", keys.key_path(),
                                      (root / "out").string(), "https://downloads.example/desktop/linux"});
    unsetenv("VESK_EXTENSION_KEY");
    return rc;
  };
  ASSERT_EQ(package(VESK_TEST_EXTENSION_PRIVATE_KEY), 0);
  const std::string crx = test::file_text(root / "out" / "vesk-browser-extension.crx");
  ASSERT_GT(crx.size(), 16u);
  EXPECT_EQ(crx.substr(0, 8), std::string("Cr24\x03\0\0\0", 8));
  const std::string xml = test::file_text(root / "out" / "vesk-browser-extension.xml");
  EXPECT_NE(xml.find("appid='ecoamiephlpnnmallgapeplibakkciho'"), std::string::npos) << xml;
  EXPECT_NE(xml.find("codebase='https://downloads.example/desktop/linux/vesk-browser-extension.crx'"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("version='0.8.0'"), std::string::npos) << xml;

  fs::remove_all(root / "out");
  const fs::path other = root / "other.pem";
  ASSERT_EQ(test::run_program({"openssl", "genrsa", "-out", other.string(), "2048"}), 0);
  EXPECT_NE(package(other.c_str()), 0);
  EXPECT_FALSE(fs::exists(root / "out" / "vesk-browser-extension.crx"));
}

// A bundle built without a file the agent reads (the GNOME Shell extension's compiled
// settings, say) would reach every member through the update: no archive is made.
TEST(Package, RefusesABundleThatLacksAFileTheAgentNeeds) {
  auto dir = test::TempFolder("vesk-updater");
  test::KeyPair keys(dir.path() / "keys");
  const fs::path install = dir.path() / "install";
  const auto needed = needed_files();
  ASSERT_NE(std::find(needed.begin(), needed.end(), "Contents/Resources/gnome-shell/legacy/schemas/gschemas.compiled"),
            needed.end());
  for (const auto& file : needed) {
    fs::remove_all(install);
    make_whole_bundle(install, "x", "1.0.0");
    fs::remove(install / "Vesk.app" / file);
    // What the script says on its error stream, read through a shell that joins it to the output.
    auto [rc, out] = test::run({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", VESK_PACKAGE_SCRIPT, install.string(),
                                "1.0.0", keys.key_path(), (dir.path() / "out").string()});
    EXPECT_EQ(rc, 2) << file;
    EXPECT_NE(out.find(file), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << file;
  }
  // An empty file is as good as none.
  fs::remove_all(install);
  make_whole_bundle(install, "x", "1.0.0");
  test::spit(install / "Vesk.app" / "Contents" / "Resources" / "gnome-shell" / "modules" / "extension.js", "");
  EXPECT_EQ(test::run_program(
                {VESK_PACKAGE_SCRIPT, install.string(), "1.0.0", keys.key_path(), (dir.path() / "out").string()}),
            2);
  fs::remove_all(install);
  make_whole_bundle(install, "x", "1.0.0");
  EXPECT_EQ(test::run_program(
                {VESK_PACKAGE_SCRIPT, install.string(), "1.0.0", keys.key_path(), (dir.path() / "out").string()}),
            0);
}

}  // namespace
}  // namespace vesk::updater
