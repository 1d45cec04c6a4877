#include "api/base_url.h"

namespace vesk::api {

std::string base_url() { return VESK_BUILT_IN_BASE_URL; }

}  // namespace vesk::api
