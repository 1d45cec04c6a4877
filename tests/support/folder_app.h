// The smallest app handle: only the app's data folder, or the error of finding none.
#pragma once

#include "platform/app_handle.h"

#include <expected>
#include <filesystem>
#include <string>

namespace vesk::test {

class FolderApp : public engine::AppHandle {
 public:
  explicit FolderApp(std::expected<std::filesystem::path, std::string> dir) : dir_(std::move(dir)) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return dir_; }

 private:
  std::expected<std::filesystem::path, std::string> dir_;
};

}  // namespace vesk::test
