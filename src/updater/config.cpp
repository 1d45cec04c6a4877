#include "updater/config.h"

namespace vesk::updater {

std::string download_host() { return VESK_BUILT_IN_DOWNLOAD_HOST; }

std::string updater_public_key() { return VESK_BUILT_IN_UPDATER_PUBKEY; }

bool loopback_http_allowed() { return false; }

void install_step_reached(std::string_view) {}

bool exchange_refused() { return false; }

// Generous: a loaded machine starting a web view takes seconds, not minutes.
std::chrono::milliseconds new_version_start_deadline() { return std::chrono::minutes(3); }

}  // namespace vesk::updater
