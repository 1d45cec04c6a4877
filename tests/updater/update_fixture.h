// Pieces of the updater suites: key pairs and signatures made by minisign, gzip tar
// archives built entry by entry (hostile ones included), a bundle-shaped folder, and a
// loopback download host serving a manifest and an archive.
#pragma once

#include "base/atomic_file.h"
#include "support/fake_service.h"
#include "support/file_text.h"
#include "support/test_updater_config.h"
#include "updater/manifest.h"
#include "updater_app.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {

namespace fs = std::filesystem;

// Runs a program with arguments (no shell); its exit status, or -1.
inline int run_program(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void spit(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A password-less minisign key pair in `dir`.
class KeyPair {
 public:
  explicit KeyPair(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    EXPECT_EQ(run_program({"minisign", "-G", "-W", "-f", "-p", pub_path(), "-s", key_path()}), 0);
  }
  std::string pub_path() const { return (dir_ / "k.pub").string(); }
  std::string key_path() const { return (dir_ / "k.key").string(); }
  // What the configuration holds: Base64 of the whole public-key file.
  std::string public_key() const { return base64(file_text(pub_path())); }

  // The manifest's signature of `bytes`, signed as the file `name` (which the trusted
  // comment names), prehashed unless `legacy`; `comment` replaces the trusted comment.
  std::string sign(std::string_view bytes, const std::string& name, bool legacy = false,
                   std::optional<std::string> comment = std::nullopt) const {
    fs::path work = dir_ / fmt::format("sign-{}", counter_++);
    fs::create_directories(work);
    fs::path file = work / name;
    spit(file, bytes);
    std::vector<std::string> argv{"minisign", "-S",          "-s", key_path(),
                                  "-m",       file.string(), "-x", (work / "sig").string()};
    if (legacy) argv.push_back("-l");
    if (comment) {
      argv.push_back("-t");
      argv.push_back(*comment);
    }
    EXPECT_EQ(run_program(argv), 0);
    return base64(file_text(work / "sig"));
  }

 private:
  fs::path dir_;
  mutable int counter_ = 0;
};

// One entry of a test archive.
struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  std::string content;
  std::string link;  // symbolic link target
  std::string hardlink;
  mode_t mode = 0644;
  // A regular file's size when it is not its content's: the archive holds zeros for it.
  std::optional<la_int64_t> declared;
};

inline Entry dir_entry(std::string path) { return Entry{std::move(path), AE_IFDIR, "", "", "", 0755}; }
inline Entry file_entry(std::string path, std::string content, mode_t mode = 0644) {
  return Entry{std::move(path), AE_IFREG, std::move(content), "", "", mode};
}

inline la_ssize_t append_to_string(archive*, void* out, const void* buf, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), size);
  return static_cast<la_ssize_t>(size);
}

// A gzip tar of `entries`, in order.
inline std::string make_archive(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, append_to_string, nullptr), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    la_int64_t size = e.declared.value_or(static_cast<la_int64_t>(e.content.size()));
    archive_entry_set_size(entry, e.type == AE_IFREG && e.hardlink.empty() ? size : 0);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.path;
    if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The entries of a bundle whose executable is the shell script `script`.
inline std::vector<Entry> bundle_entries(const std::string& script) {
  return {dir_entry("Vesk.app/"),
          dir_entry("Vesk.app/Contents/"),
          dir_entry("Vesk.app/Contents/MacOS/"),
          file_entry("Vesk.app/Contents/MacOS/vesk", script, 0755),
          dir_entry("Vesk.app/Contents/Resources/"),
          file_entry("Vesk.app/Contents/Resources/notes.txt", "resources"),
          Entry{"Vesk.app/Contents/Resources/current", AE_IFLNK, "", "notes.txt", "", 0777}};
}

// An installed bundle at `apps`/Vesk.app whose executable prints `marker`.
inline fs::path make_installed_bundle(const fs::path& apps, const std::string& marker) {
  fs::path exe = apps / "Vesk.app" / "Contents" / "MacOS" / "vesk";
  spit(exe, "#!/bin/sh\necho " + marker + "\n");
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return exe;
}

// Every file below `dir` with its content, for "nothing changed" checks.
inline std::string tree_of(const fs::path& dir) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink())
      lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_regular_file())
      lines.push_back(rel + " = " + file_text(it->path()));
    else
      lines.push_back(rel + "/");
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The manifest of `version` pointing at `url`.
inline std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature) {
  return fmt::format(
      R"({{"version":"{}","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
      version, url, signature);
}

// A loopback download host with a key pair: `offer` serves a signed archive of a version.
class DownloadHost {
 public:
  explicit DownloadHost(const fs::path& keys) : keys_(keys) {
    set_download_host(service.url());
    set_updater_public_key(keys_.public_key());
  }
  ~DownloadHost() { set_download_host("http://127.0.0.1:9"); }

  std::string archive_path(const std::string& version) const {
    return fmt::format("/files/{}", updater::archive_file_name(version));
  }
  // Serves the manifest offering `version` and its archive `bytes`; returns the record.
  updater::UpdateRecord offer(const std::string& version, const std::string& bytes) {
    std::string signature = keys_.sign(bytes, updater::archive_file_name(version));
    std::string url = service.url() + archive_path(version);
    service.on("GET", std::string(updater::kManifestPath), json_reply(manifest_json(version, url, signature)));
    service.on("GET", archive_path(version), FakeReply{200, {{"Content-Type", "application/octet-stream"}}, bytes});
    return {version, url, signature};
  }
  void offer_nothing() {
    service.on("GET", std::string(updater::kManifestPath), json_reply(manifest_json("0.8.0", "https://x/y", "s")));
  }
  std::size_t downloads(const std::string& version) const {
    return service.requests("GET", archive_path(version)).size();
  }

  FakeService service;
  const KeyPair& keys() const { return keys_; }

 private:
  KeyPair keys_;
};

}  // namespace vesk::test
