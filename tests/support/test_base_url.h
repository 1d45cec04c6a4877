// The base URL of test builds: link `vesk_base_url_test` in place of `vesk_base_url`
// and point the client at the loopback fake service.
#pragma once

#include <string>

namespace vesk::test {

// What api::base_url() returns from now on (e.g. "http://127.0.0.1:40123").
void set_base_url(std::string url);

}  // namespace vesk::test
