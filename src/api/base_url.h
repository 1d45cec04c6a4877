// The service's origin. The product has it built in; test builds link a variant that
// points at the loopback fake service.
#pragma once

#include <string>

namespace vesk::api {

std::string base_url();

}  // namespace vesk::api
