#include "engine/engine.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/unicode.h"
#include "base/uuid.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace vesk::engine {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> resolve_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kBundleId;
  const char* home = std::getenv("HOME");
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share" / kBundleId;
  return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME names an absolute folder"));
}

namespace {

// Why a file of the data folder was not replaced: the folder could not be made (no step),
// or the step of the atomic write that failed.
struct DataWriteError {
  std::optional<AtomicWriteError::Step> step;
  std::string message;
  bool renamed() const { return step == AtomicWriteError::Step::Rename || step == AtomicWriteError::Step::SyncDir; }
};

// The three files share one folder, which the member may remove while the agent runs. A
// temporary that cannot be created is the sign of a missing folder: the folder is made
// and the write tried once more, so no save is lost to it and a present folder costs
// nothing.
std::expected<void, DataWriteError> write_data_file(const fs::path& target, const fs::path& tmp, std::string_view bytes,
                                                    Durability durability = Durability::flushed) {
  auto w = write_file_atomic(target, tmp, bytes, durability);
  if (!w && w.error().step == AtomicWriteError::Step::Create && !target.parent_path().empty()) {
    if (auto d = ensure_private_dir(target.parent_path()); !d)
      return std::unexpected(DataWriteError{std::nullopt, d.error()});
    w = write_file_atomic(target, tmp, bytes, durability);
  }
  if (!w) return std::unexpected(DataWriteError{w.error().step, w.error().message});
  return {};
}

}  // namespace

Engine::Engine(std::shared_ptr<AppHandle> app_, const fs::path& data_dir,
               std::shared_ptr<capture::ActivityCapture> capture_, EngineEnv env)
    : app(std::move(app_)),
      state_path(data_dir / "engine-state.json"),
      settings_path(data_dir / "settings.json"),
      start_day_path(data_dir / "start-day.json"),
      capture(std::move(capture_)),
      clock(*env.clock),
      entropy(*env.entropy),
      secrets(env.secrets) {
  auto [tx, rx] = async::make_channel<SyncMessage>();
  sync_tx = std::move(tx);
  *sync_rx.lock() = std::move(rx);
}

namespace {

// The engine's files are JSON text: bytes that are not UTF-8 cannot be read as text at
// all, so they take the path of a failed read rather than that of a corrupt record.
[[nodiscard]] std::expected<std::string, std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (bytes && valid_utf8(*bytes) != *bytes) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

TrackingState load_state(const fs::path& path) {
  struct stat meta {};
  if (::stat(path.c_str(), &meta) != 0) return {};
  auto bytes = read_text_file(path);
  std::string why;
  if (!bytes) {
    why = "state read: " + bytes.error();
  } else {
    auto st = parse_tracking_state(*bytes);
    if (st) return std::move(*st);
    why = "state corrupt: " + st.error().message;
  }
  logf("engine state unreadable, starting fresh: {}", why);
  // Kept aside so that unsent counted time can still be recovered by hand.
  std::error_code rename_ec;
  fs::rename(path, sibling_path(path, "bad"), rename_ec);
  return {};
}

AppSettings load_settings(const fs::path& path) {
  auto bytes = read_text_file(path);
  if (!bytes) return {};
  auto s = parse_app_settings(*bytes);
  if (!s) {
    logf("settings corrupt, using defaults: {}", s.error().message);
    return {};
  }
  return *s;
}

Book load_book(const fs::path& path) {
  auto bytes = read_text_file(path);
  if (!bytes) return {};
  auto b = parse_book(*bytes);
  if (!b) {
    fs::path bad = sibling_path(path, "bad");
    logf("start day: unreadable, kept as {}: {}", bad.string(), b.error().message);
    std::error_code ec;
    fs::rename(path, bad, ec);
    return {};
  }
  return std::move(*b);
}

std::optional<DataDirId> data_dir_id_of(const fs::path& dir) {
  struct stat meta {};
  if (::lstat(dir.c_str(), &meta) != 0 || !S_ISDIR(meta.st_mode)) return std::nullopt;
  return DataDirId{static_cast<std::uint64_t>(meta.st_dev), static_cast<std::uint64_t>(meta.st_ino)};
}

// Remembers the folder and the kept files as they are now; the caller holds persist_mutex.
void note_data_dir(Engine& engine) {
  const fs::path dir = engine.state_path.parent_path();
  engine.data_dir_id = data_dir_id_of(dir);
  engine.state_file_seen = fs::exists(fs::symlink_status(engine.state_path));
  if (!engine.data_dir_id) return;
  for (const auto& name : kKeptDataFiles) {
    auto bytes = read_file(dir / name);
    auto kept = std::find_if(engine.kept_files.begin(), engine.kept_files.end(),
                             [&](const auto& file) { return file.first == name; });
    if (bytes) {
      if (kept == engine.kept_files.end())
        engine.kept_files.emplace_back(name, std::move(*bytes));
      else
        kept->second = std::move(*bytes);
    } else if (kept != engine.kept_files.end() && !fs::exists(fs::symlink_status(dir / name))) {
      engine.kept_files.erase(kept);
    }
  }
}

}  // namespace

// Every file of the data folder that is replaced through a temporary sibling.
const std::vector<TemporaryOf> kAppTemporaries = {
    {"engine-state.json"}, {"settings.json"},     {"start-day.json", false},
    {"identity.json"},     {"stale-tokens.json"}, {"orphan-buffer.json"},
};

std::expected<std::shared_ptr<Engine>, std::string> load_engine(std::shared_ptr<AppHandle> app,
                                                                std::shared_ptr<capture::ActivityCapture> capture,
                                                                EngineEnv env) {
  if (!app) app = std::make_shared<AppHandle>();
  auto dir = app->app_data_dir();
  if (!dir) return std::unexpected("no app data dir: " + dir.error());
  // A kill during an earlier run's write leaves its temporary behind; nothing else
  // writes yet, so every such file is a leftover.
  remove_stray_temporaries(*dir, kAppTemporaries);
  auto engine = std::make_shared<Engine>(std::move(app), *dir, std::move(capture), env);
  *engine->state.lock() = load_state(engine->state_path);
  *engine->settings.lock() = load_settings(engine->settings_path);
  *engine->start_book.lock() = load_book(engine->start_day_path);
  {
    std::lock_guard order(engine->persist_mutex);
    note_data_dir(*engine);
  }
  return engine;
}

AppSettings read_settings_flags(Engine& engine) { return engine.settings.copy(); }

std::expected<AppSettings, std::string> save_app_settings(Engine& engine, const AppSettings& next) {
  auto settings = engine.settings.lock();
  std::string bytes;
  try {
    bytes = write_app_settings(next);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("settings serialize: ") + e.what());
  }
  auto id = new_uuid_v4(engine.entropy);
  if (!id) return std::unexpected(std::string("settings write: no random bytes for the temporary name"));
  fs::path tmp = temporary_sibling(engine.settings_path, *id);
  auto w = write_data_file(engine.settings_path, tmp, bytes);
  if (!w) {
    // Once the rename is done the file holds the new values: memory follows it, so the
    // running agent and the next start agree; the failed folder flush is still reported.
    if (w.error().step == AtomicWriteError::Step::SyncDir) *settings = next;
    if (!w.error().step) return std::unexpected("settings dir: " + w.error().message);
    return std::unexpected((w.error().renamed() ? "settings rename: " : "settings write: ") + w.error().message);
  }
  *settings = next;
  return next;
}

std::optional<MonoTime> next_tick_after(const Engine& engine, MonoTime now) {
  const MonoTime grid = engine.tick_grid.load();
  if (grid == MonoTime{} || now < grid) return std::nullopt;
  return grid + ((now - grid) / kTickPeriod + 1) * kTickPeriod;
}

void touch_moment(Engine& engine) {
  {
    auto m = engine.moment.lock();
    *m = engine.clock.wall_now();
  }
  engine.moment_changed.notify();
}

SignInStamp capture_sign_in(const TrackingState& state, Locked<MemberStatus>& status) {
  auto st = status.lock();
  return SignInStamp{state.member_id, st->sign_in_generation};
}

bool is_same_sign_in(const SignInStamp& stamp, const TrackingState& state, Locked<MemberStatus>& status) {
  if (stamp.member_id != state.member_id) return false;
  return status.lock()->sign_in_generation == stamp.sign_in_generation;
}

namespace {

// True when the save found the data folder made anew since the last one (it was removed
// while the agent ran): what the folder held is then written back.
[[nodiscard]] std::expected<bool, std::string> save_state_file(Engine& engine, const TrackingState& copy,
                                                               std::uint64_t seq) {
  std::string bytes;
  try {
    bytes = write_tracking_state(copy);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("state serialize: ") + e.what());
  }
  auto id = new_uuid_v4(engine.entropy);
  if (!id) return std::unexpected(std::string("state write: no random bytes for the temporary name"));
  fs::path tmp = temporary_sibling(engine.state_path, *id);

  std::lock_guard order(engine.persist_mutex);
  // A save whose copy was taken later is already on disk: this older copy must not
  // replace it.
  if (seq <= engine.persisted_seq) return false;
  // The folder of the last save gone, or another in its place (a writer may have made it
  // again before this save; its inode may even be the old one's number, but not its files).
  const bool state_gone = engine.state_file_seen && !fs::exists(fs::symlink_status(engine.state_path));
  const bool removed =
      engine.data_dir_id && (data_dir_id_of(engine.state_path.parent_path()) != engine.data_dir_id || state_gone);
  // Saved after every minute, it waits for no disk.
  auto w = write_data_file(engine.state_path, tmp, bytes, Durability::unflushed);
  if (!w) {
    if (!w.error().step) return std::unexpected("state dir: " + w.error().message);
    return std::unexpected((w.error().renamed() ? "state rename: " : "state write: ") + w.error().message);
  }
  engine.persisted_seq = seq;
  if (!removed) {
    note_data_dir(engine);
    return false;
  }
  // Made anew: the kept files go back as they were, and are kept again.
  const auto kept = engine.kept_files;
  const fs::path dir = engine.state_path.parent_path();
  for (const auto& [name, kept_bytes] : kept) {
    if (fs::exists(fs::symlink_status(dir / name))) continue;
    const fs::path path = dir / name;
    if (auto written = write_file_atomic(path, temporary_sibling(path), kept_bytes); !written)
      logf("data folder: {} not written back: {}", name, written.error().message);
  }
  engine.kept_files = kept;
  note_data_dir(engine);
  return true;
}

// Writes back what the agent holds of a data folder that was made anew.
void write_back_data_folder(Engine& engine) {
  logf("data folder {} was removed while the agent ran; writing back what it holds",
       engine.state_path.parent_path().string());
  // The member's own choices only: settings never chosen stay without a file.
  if (const AppSettings settings = read_settings_flags(engine);
      settings != AppSettings{} && !fs::exists(fs::symlink_status(engine.settings_path)))
    if (auto saved = save_app_settings(engine, settings); !saved) logf("data folder: {}", saved.error());
  auto book = engine.start_book.lock();
  write_start_day(engine, *book);
}

}  // namespace

void persist_engine_state(Engine& engine) {
  TrackingState copy;
  std::uint64_t seq;
  {
    auto st = engine.state.lock();
    copy = *st;
    seq = ++engine.save_seq;
  }
  auto saved = save_state_file(engine, copy, seq);
  if (!saved) logf("engine state persist failed: {}", saved.error());
  if (saved && *saved) {
    write_back_data_folder(engine);
  } else if (engine.start_book_unsaved.load()) {
    auto book = engine.start_book.lock();
    write_start_day(engine, *book);
  }
  engine.changed.notify();
}

void write_start_day(Engine& engine, const Book& book) {
  auto result = [&]() -> std::expected<void, std::string> {
    std::string bytes;
    try {
      bytes = write_book(book);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("start day write: ") + e.what());
    }
    auto w = write_data_file(engine.start_day_path, temporary_sibling(engine.start_day_path), bytes);
    if (!w) return std::unexpected((w.error().step ? "start day write: " : "start day dir: ") + w.error().message);
    return {};
  }();
  if (result) {
    engine.start_book_unsaved = false;
  } else {
    logf("start day: {}", result.error());
    engine.start_book_unsaved = true;
  }
}

}  // namespace vesk::engine
