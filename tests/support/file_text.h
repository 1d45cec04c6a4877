// A file's bytes, read whole, for tests that look at what was written.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vesk::test {

// Nothing when the file cannot be opened.
inline std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty when the file cannot be opened.
inline std::string file_text(const std::filesystem::path& path) { return read_whole(path).value_or(std::string()); }

}  // namespace vesk::test
