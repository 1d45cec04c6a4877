// The updater's build settings in test builds: link `vesk_updater_config_test` in place of
// `vesk_updater_config`, point the updater at the loopback fake service and give it the
// public key of a key pair the test made. Plain http is accepted for 127.0.0.1 only. A test
// may also look at each step of an install (to stop the process there) and have the
// exchange of two folders refused, as on a file system without it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace vesk::test {

// What updater::download_host() returns from now on (e.g. "http://127.0.0.1:40123").
void set_download_host(std::string origin);
// What updater::updater_public_key() returns from now on.
void set_updater_public_key(std::string base64_key_file);
// Called with the name of each step that updater::install_step_reached names.
void on_install_step(std::function<void(std::string_view)> hook);
// What updater::exchange_refused() answers from now on.
void refuse_exchange(bool refused);
// What updater::new_version_start_deadline() answers from now on (the product's by default).
void set_start_deadline(std::chrono::milliseconds deadline);

}  // namespace vesk::test
