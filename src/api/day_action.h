// POST /api/v1/day.
#pragma once

#include "api/api_error.h"
#include "base/json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::api {

enum class DayAction { end, start_again };
// The texts of the day actions, as requests and engine-state.json write them.
inline constexpr std::array<std::pair<std::string_view, DayAction>, 2> kDayActions{{
    {"end", DayAction::end},
    {"start_again", DayAction::start_again},
}};

// "end" or "start_again".
std::string_view day_action_text(DayAction action);
std::optional<DayAction> day_action_from_text(std::string_view text);

struct DayActionResponseData {
  std::optional<std::string> dayEndedByMemberOn;
  bool operator==(const DayActionResponseData&) const = default;
};

// A 2xx reply whose data could not be used; not an error.
struct DayActionNotReadable {
  bool operator==(const DayActionNotReadable&) const = default;
};

using DayActionOutcome = std::variant<DayActionResponseData, DayActionNotReadable>;

// {"action":"end"}
std::string write_day_action_request(DayAction action);

[[nodiscard]] ApiResult<DayActionOutcome> post_day_action(const std::string& token, DayAction action);

}  // namespace vesk::api
