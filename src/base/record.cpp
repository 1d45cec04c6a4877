#include "base/record.h"

#include <fmt/format.h>

namespace vesk::json {

Result<Instant> DateTime::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "an RFC 3339 date-time"));
  auto t = parse_rfc3339(v.as_string());
  if (!t) return std::unexpected(data_error(fmt::format("invalid date-time: {}", v.describe())));
  return *t;
}

Result<date::year_month_day> Day::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a date"));
  auto d = parse_date(v.as_string());
  if (!d) return std::unexpected(data_error(fmt::format("invalid date: {}", v.describe())));
  return *d;
}

namespace detail {

Result<Value> prefix_as_object(const Value& v, std::span<const std::string_view> keys, std::string_view name) {
  const auto& arr = v.as_array();
  if (arr.size() > keys.size())
    return std::unexpected(data_error(
        fmt::format("invalid length {}, expected {} with at most {} elements", arr.size(), name, keys.size())));
  Object obj;
  obj.reserve(arr.size());
  for (std::size_t i = 0; i < arr.size(); ++i) obj.emplace_back(std::string(keys[i]), arr[i]);
  return Value(std::move(obj));
}

}  // namespace detail

}  // namespace vesk::json
