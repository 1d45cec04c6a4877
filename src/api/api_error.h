// The failure of one service request.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace vesk::api {

struct Unauthorized {
  std::string message;
  bool operator==(const Unauthorized&) const = default;
};
struct RateLimited {
  bool operator==(const RateLimited&) const = default;
};
struct Server {
  std::uint16_t status = 0;
  std::string message;
  bool operator==(const Server&) const = default;
};
struct Network {
  std::string message;
  bool operator==(const Network&) const = default;
};

using ApiError = std::variant<Unauthorized, RateLimited, Server, Network>;

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The display text of an error, used in log lines and in the interface's texts.
std::string api_error_text(const ApiError& error);

}  // namespace vesk::api
