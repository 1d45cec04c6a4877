#include "support/test_updater_config.h"

#include "updater/config.h"

#include <mutex>

namespace {

std::mutex g_mutex;
// A port nothing listens on, so a test that forgot to set the host fails fast.
std::string g_host = "http://127.0.0.1:9";
std::string g_key;

}  // namespace

namespace vesk::test {

void set_download_host(std::string origin) {
  std::lock_guard lock(g_mutex);
  g_host = std::move(origin);
}

void set_updater_public_key(std::string base64_key_file) {
  std::lock_guard lock(g_mutex);
  g_key = std::move(base64_key_file);
}

}  // namespace vesk::test

namespace vesk::updater {

std::string download_host() {
  std::lock_guard lock(g_mutex);
  return g_host;
}

std::string updater_public_key() {
  std::lock_guard lock(g_mutex);
  return g_key;
}

bool loopback_http_allowed() { return true; }

}  // namespace vesk::updater
