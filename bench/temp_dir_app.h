// An application handle whose data folder is a fresh temporary folder, removed at the end.
#pragma once

#include "platform/app_handle.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <string>

namespace vesk::bench {

class TempDirApp : public engine::AppHandle {
 public:
  // `parent` holds the folder (a memory file system for runs that measure no disk).
  explicit TempDirApp(const char* parent = "/tmp") : folder_("vesk-bench", parent) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    return folder_.path() / "ai.vesk.desktop";
  }

 private:
  test::TempFolder folder_;
};

}  // namespace vesk::bench
