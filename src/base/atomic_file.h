// Crash-safe file replacement: a temporary sibling is written and flushed, renamed over
// the target, and the folder is flushed, so a power cut leaves the old or the new file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The temporary sibling every writer of the program uses: the file name of `target`, a
// point, `tag` (a fresh UUID where two writers may race) and ".tmp"; without a tag just
// the file name and ".tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& target, std::string_view tag = {});

// A file a writer replaces through temporary_sibling: with a UUID tag or without one.
struct TemporaryOf {
  std::string target;  // file name inside the folder
  bool tagged = true;
};

// Removes the temporaries that the writers of `targets` leave behind in `dir` when the
// process dies mid-write: exactly "{target}.{uuid}.tmp" (tagged) or "{target}.tmp", and
// only regular files. Returns how many were removed.
std::size_t remove_stray_temporaries(const std::filesystem::path& dir, const std::vector<TemporaryOf>& targets);

// Creates `dir` and its missing parents, each made here with mode 0700; the error is the
// system's text.
[[nodiscard]] std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

struct AtomicWriteError {
  enum class Step { Create, Write, Sync, Rename, SyncDir } step;
  std::string message;  // strerror text of the failing call
};

// What a replacement waits for before it returns.
enum class Durability {
  // The new bytes and the new name are on the disk: a power cut leaves the old or the new
  // file, whole, on any file system.
  flushed,
  // The write and the rename only, for a file rewritten every minute whose next copy
  // follows anyway. ext4 and btrfs still write a file replaced by a rename before the
  // rename itself; a power cut may cost the last copies.
  unflushed,
};

// Writes `bytes` to `tmp` (a sibling of `target`) and renames it over `target`; flushed,
// the file before the rename and the folder after it. On failure the temporary file is
// removed.
[[nodiscard]] std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                                      const std::filesystem::path& tmp,
                                                                      std::string_view bytes,
                                                                      Durability durability = Durability::flushed);

// Replaces a file of the member's that other programs edit too (mimeapps.list, desktop
// entries): where a symbolic link points, so the link stays a link; with the mode the file
// has, or a new file's 0644 under the umask as an editor makes it. Flushed as above.
[[nodiscard]] std::expected<void, AtomicWriteError> write_member_file(const std::filesystem::path& target,
                                                                      std::string_view bytes);

// Reads a whole file; the error is the strerror text (ENOENT included).
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace vesk
