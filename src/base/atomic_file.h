// Crash-safe file replacement: a temporary sibling is written and flushed, renamed over
// the target, and the folder is flushed, so a power cut leaves the old or the new file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

struct AtomicWriteError {
  enum class Step { Create, Write, Sync, Rename, SyncDir } step;
  std::string message;  // strerror text of the failing call
};

// Writes `bytes` to `tmp` (a sibling of `target`), flushes it, renames it over `target`
// and flushes the folder. On failure the temporary file is removed.
[[nodiscard]] std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        const std::filesystem::path& tmp,
                                                        std::string_view bytes);

// Reads a whole file; the error is the strerror text (ENOENT included).
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace vesk
