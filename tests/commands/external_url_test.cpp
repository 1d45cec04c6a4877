// The end of the welcome flow: the marker, then the shell's part.
#include "commands/external_url.h"

#include "base/atomic_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;

class Welcome : public ::testing::Test {
 protected:
  test::TempFolder folder_{"vesk-welcome"};
  fs::path root_ = folder_.path();
};

class MarkerApp : public engine::AppHandle {
 public:
  explicit MarkerApp(std::expected<fs::path, std::string> dir) : dir_(std::move(dir)) {}
  std::expected<fs::path, std::string> app_data_dir() const override { return dir_; }

 private:
  std::expected<fs::path, std::string> dir_;
};

TEST_F(Welcome, FinishWritesTheMarkerThenShowsTheApp) {
  MarkerApp app(root_ / "data" / "ai.vesk.desktop");
  int shown = 0;
  welcome_finish(app, [&] { ++shown; });
  EXPECT_EQ(read_file(root_ / "data" / "ai.vesk.desktop" / "welcome-done").value_or(""), "1");
  EXPECT_EQ(shown, 1);
  // The agent's own data, private whatever the umask lets others read.
  const mode_t umask_before = ::umask(022);
  welcome_finish(app, [&] { ++shown; });
  ::umask(umask_before);
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "data" / "ai.vesk.desktop" / "welcome-done").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  shown = 1;

  // No folder: the marker is skipped, the window part still runs.
  MarkerApp nowhere(std::unexpected(std::string("no home")));
  welcome_finish(nowhere, [&] { ++shown; });
  EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace vesk::commands
