#include "support/test_base_url.h"

#include "api/base_url.h"

#include <mutex>

namespace {

std::mutex g_mutex;
// A port nothing listens on, so a test that forgot to set the URL fails fast.
std::string g_url = "http://127.0.0.1:9";

}  // namespace

namespace vesk::test {

void set_base_url(std::string url) {
  std::lock_guard lock(g_mutex);
  g_url = std::move(url);
}

}  // namespace vesk::test

namespace vesk::api {

std::string base_url() {
  std::lock_guard lock(g_mutex);
  return g_url;
}

}  // namespace vesk::api
