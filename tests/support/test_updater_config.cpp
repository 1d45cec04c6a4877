#include "support/test_updater_config.h"

#include "updater/config.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_mutex;
// A port nothing listens on, so a test that forgot to set the host fails fast.
std::string g_host = "http://127.0.0.1:9";
std::string g_key;
std::function<void(std::string_view)> g_step_hook;
std::atomic<bool> g_exchange_refused{false};
std::atomic<std::chrono::milliseconds> g_start_deadline{std::chrono::minutes(3)};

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

void on_install_step(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(g_mutex);
  g_step_hook = std::move(hook);
}

void refuse_exchange(bool refused) { g_exchange_refused = refused; }

void set_start_deadline(std::chrono::milliseconds deadline) { g_start_deadline = deadline; }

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

void install_step_reached(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_step_hook;
  }
  if (hook) hook(step);
}

bool exchange_refused() { return g_exchange_refused; }

std::chrono::milliseconds new_version_start_deadline() { return g_start_deadline; }

}  // namespace vesk::updater
