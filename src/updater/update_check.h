// One update check: the manifest, a verified archive of the offered version in the folder
// for updates (reused or downloaded), and the pending update in the slot.
#pragma once

#include "base/async.h"
#include "updater/updater_state.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::platform {
class App;
}

namespace vesk::updater {

// The file in the data folder that names a version the rollback watch took back because it
// never finished starting. The check passes over that version and every older one, so that
// a broken release is not downloaded, installed and rolled back at every check.
inline constexpr std::string_view kFailedUpdateName = "failed-update";

// The data folder joined with "failed-update", or nullopt.
std::optional<std::filesystem::path> failed_update_file(const platform::App& app);

// "updates" in the app's cache folder; "no cache dir: {}" when that cannot be resolved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_cache_dir(const platform::App& app);

// Removes every entry of the folder for updates but `keep`; failures are ignored.
void clear_update_cache(const platform::App& app, const std::optional<std::filesystem::path>& keep);

inline std::span<const std::uint8_t> byte_view(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Checks `bytes` against the record's signature with the configured public key; the trusted
// comment must name this version's archive ("file:"). The error says why not.
[[nodiscard]] std::expected<void, std::string> check_update_signature(std::span<const std::uint8_t> bytes,
                                                                      const UpdateRecord& record);
// The same as a yes or no; no bytes is no.
bool verify_update_signature(const std::optional<std::string>& bytes, const UpdateRecord& record);

// The check; the caller holds the UpdaterState lock and passes its slot. Network requests
// run on the blocking pool.
[[nodiscard]] async::awaitable<std::expected<void, std::string>> check_and_download_update(const platform::App& app,
                                                                                           PendingSlot& slot);

}  // namespace vesk::updater
