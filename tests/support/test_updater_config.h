// The updater's build settings in test builds: link `vesk_updater_config_test` in place of
// `vesk_updater_config`, point the updater at the loopback fake service and give it the
// public key of a key pair the test made. Plain http is accepted for 127.0.0.1 only.
#pragma once

#include <string>

namespace vesk::test {

// What updater::download_host() returns from now on (e.g. "http://127.0.0.1:40123").
void set_download_host(std::string origin);
// What updater::updater_public_key() returns from now on.
void set_updater_public_key(std::string base64_key_file);

}  // namespace vesk::test
