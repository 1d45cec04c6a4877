// Opening service pages in the member's browser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vesk::platform {

inline constexpr std::string_view kBrowserUnavailable = "could not open the browser";

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens `url` in Google Chrome when installed, else (or when that fails) with the
  // default handler; the error is "could not open the browser".
  [[nodiscard]] virtual std::expected<void, std::string> open(std::string_view url) = 0;
  // Whether a page opened now opens in Google Chrome.
  virtual bool opens_in_chrome() const = 0;
};

}  // namespace vesk::platform
