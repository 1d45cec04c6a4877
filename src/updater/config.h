// What the updater takes from the build: the download host and the public key that signs
// every update. The product has both built in; test builds link a variant that points at a
// loopback host and takes a key made by the test, and that can stop the process at a step
// of the install or have the file system refuse the exchange of two folders.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vesk::updater {

// The download host's origin ("https://app.vesk.ai"), without a trailing "/".
std::string download_host();

// The Base64 text of the minisign public-key file (152 characters).
std::string updater_public_key();

// Whether plain http to 127.0.0.1 is accepted for the manifest and the archive. Never in
// the product; only the loopback test host speaks plain HTTP.
bool loopback_http_allowed();

// Called at each step of an install and of the new bundle's first start; does nothing in
// the product.
void install_step_reached(std::string_view step);

// Whether the exchange of two folders is treated as refused by the file system. Never in
// the product.
bool exchange_refused();

// How long the new version has to finish its setup after an update before the rollback
// watch ends it and brings the previous one back.
std::chrono::milliseconds new_version_start_deadline();

}  // namespace vesk::updater
