#include "api/api_error.h"

#include <fmt/format.h>

namespace vesk::api {

std::string api_error_text(const ApiError& error) {
  struct Text {
    std::string operator()(const Unauthorized& e) const { return e.message; }
    std::string operator()(const RateLimited&) const { return "rate limited, try again shortly"; }
    std::string operator()(const Server& e) const { return fmt::format("server error {}: {}", e.status, e.message); }
    std::string operator()(const Network& e) const { return fmt::format("network error: {}", e.message); }
  };
  return std::visit(Text{}, error);
}

}  // namespace vesk::api
