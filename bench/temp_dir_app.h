// An application handle whose data folder is a fresh temporary folder, removed at the end.
#pragma once

#include "engine/app_handle.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vesk::bench {

class TempDirApp : public engine::AppHandle {
 public:
  // `parent` holds the folder (a memory file system for runs that measure no disk).
  explicit TempDirApp(const char* parent = "/tmp") {
    std::string tmpl = std::string(parent) + "/vesk-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    root_ = tmpl;
  }
  ~TempDirApp() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    return root_ / "ai.vesk.desktop";
  }

 private:
  std::filesystem::path root_;
};

}  // namespace vesk::bench
