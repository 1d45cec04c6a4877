// The one shared object of the counting side, its start-up load and its saves.
#pragma once

#include "base/async.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/time.h"
#include "capture/activity_capture.h"
#include "engine/app_settings.h"
#include "engine/connection_state.h"
#include "engine/locked.h"
#include "engine/member_status.h"
#include "engine/start_book.h"
#include "engine/sync_message.h"
#include "engine/tracking_state.h"
#include "platform/app_handle.h"
#include "platform/secret_store.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vesk::engine {

// The clocks, the entropy source and the secret store the engine uses; the composition
// root picks the store, tests give their own of each.
struct EngineEnv {
  Clock* clock = &system_clock();
  Entropy* entropy = &system_entropy();
  // Where the members' access tokens are kept; null: nowhere, as without a secret service.
  platform::SecretStore* secrets = nullptr;
};

// The tick's period: ticks fall on a grid of it from the tick loop's start.
inline constexpr std::chrono::seconds kTickPeriod{60};

// Files of the data folder that other parts write (who is signed in, the first run's
// markers). The engine keeps their bytes as they were at its last save, to write them back
// should the folder be removed while the agent runs: without them the next start would sign
// the member out and take itself for a first run.
inline const std::vector<std::string> kKeptDataFiles{"identity.json", "welcome-done", "autostart-initialized"};

// The data folder's identity on its file system.
struct DataDirId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const DataDirId&) const = default;
};

struct Engine {
  Engine(std::shared_ptr<AppHandle> app, const std::filesystem::path& data_dir,
         std::shared_ptr<capture::ActivityCapture> capture, EngineEnv env = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::shared_ptr<AppHandle> app;
  std::filesystem::path state_path;
  std::filesystem::path settings_path;
  std::filesystem::path start_day_path;
  std::shared_ptr<capture::ActivityCapture> capture;
  SyncSender sync_tx;
  Locked<TrackingState> state{"state lock"};
  Locked<MemberStatus> status{"status lock"};
  Locked<std::optional<SyncReceiver>> sync_rx{"sync rx lock"};
  Locked<AppSettings> settings{"settings lock"};
  Locked<Backoff> backoff{"backoff lock"};
  std::atomic<std::uint64_t> retry_generation{0};
  Locked<std::optional<ConnectionState>> connection{"connection lock"};
  std::atomic<std::uint64_t> payloads_in_flight{0};
  async::Notifier changed;
  Locked<Book> start_book{"start book lock"};
  Locked<std::optional<Instant>> since{"since lock"};
  Locked<std::optional<Instant>> moment{"moment lock"};
  async::Notifier moment_changed;
  std::atomic<bool> session_live{false};
  std::atomic<bool> automation_denied{false};
  std::atomic<bool> screen_locked{false};
  std::atomic<bool> start_book_unsaved{false};
  // Where the tick's grid began; the clock's epoch until the tick loop starts.
  std::atomic<MonoTime> tick_grid{};

  Clock& clock;
  Entropy& entropy;
  // Set before any task runs; the store must outlive the engine's work.
  platform::SecretStore* secrets = nullptr;

  // Saves of engine-state.json are numbered when their copy is taken (under "state
  // lock") and written one at a time, so an older copy never lands over a newer one.
  std::atomic<std::uint64_t> save_seq{0};
  std::mutex persist_mutex;
  std::uint64_t persisted_seq = 0;  // guarded by persist_mutex
  // The data folder as the last save found it, and the kept files' bytes then (name, bytes);
  // guarded by persist_mutex.
  std::optional<DataDirId> data_dir_id;
  bool state_file_seen = false;
  std::vector<std::pair<std::string, std::string>> kept_files;
};

// Builds the engine from the three files of the application data folder.
[[nodiscard]] std::expected<std::shared_ptr<Engine>, std::string> load_engine(
    std::shared_ptr<AppHandle> app, std::shared_ptr<capture::ActivityCapture> capture, EngineEnv env = {});

// A copy of the settings.
AppSettings read_settings_flags(Engine& engine);

// Writes settings.json and, only once it is saved, stores the new value; the error is
// one of "settings dir: {}", "settings serialize: {}", "settings write: {}",
// "settings rename: {}".
[[nodiscard]] std::expected<AppSettings, std::string> save_app_settings(Engine& engine, const AppSettings& settings);

// The first instant of the tick's grid after `now`; none while no tick loop runs. Naps that
// may end anywhere within a minute end there, so the process wakes once for both.
std::optional<MonoTime> next_tick_after(const Engine& engine, MonoTime now);

// Records now as the moment of the last unlock, wake or login launch.
void touch_moment(Engine& engine);

struct SignInStamp {
  std::optional<std::string> member_id;
  std::uint64_t sign_in_generation = 0;
  bool operator==(const SignInStamp&) const = default;
};

// The caller holds "state lock" and passes the state; "status lock" is taken inside.
SignInStamp capture_sign_in(const TrackingState& state, Locked<MemberStatus>& status);
bool is_same_sign_in(const SignInStamp& stamp, const TrackingState& state, Locked<MemberStatus>& status);

// Saves the state to engine-state.json; failures are logged. The caller must not hold
// "state lock".
void persist_engine_state(Engine& engine);

// Writes start-day.json; the caller holds "start book lock". Failures are logged and
// remembered in `start_book_unsaved`.
void write_start_day(Engine& engine, const Book& book);

// For "x.json" and a UUID tag: "x.json.{uuid}.tmp".
using vesk::ensure_private_dir;
using vesk::temporary_sibling;

}  // namespace vesk::engine
