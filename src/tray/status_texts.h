// The plain words of the menu-bar item: the header lines of the menu, the clock and
// duration texts shared with the title and the recap notice, the counted seconds shown
// right now, and the texts of the role and pause reason in the menu signature.
#pragma once

#include "engine/engine_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::tray {

// One or two lines, the headline first.
std::vector<std::string> tray_header_lines(const engine::EngineView& view);
// The item's state in a few words of the menu's own ("counting", "signed out"), which a
// screen reader says after the item's name. No counted time: it changes with the state
// alone, not every minute.
std::string tray_state_words(const engine::EngineView& view);
std::string day_start_text(const engine::EngineView& view);
// "9:05 AM" in the zone named (UTC when none or unknown); empty when the instant cannot
// be placed on the calendar.
std::string format_clock_time(std::int64_t ms, std::optional<std::string_view> zone);
std::string format_duration_short(std::uint64_t seconds);  // "45m", "1h 5m"
std::string format_hours_minutes(std::uint64_t seconds);   // "0h 05m", "12h 00m"
std::string auto_end_text(std::string_view clock);
// "45 minutes", "an hour and 1 minute".
std::string away_text(std::uint32_t minutes);
// Today's counted seconds plus the part of the running minute (at most 59).
std::uint64_t live_counted_seconds(const engine::EngineView& view);

// "Owner", "Admin", "Manager", "Member".
std::string role_signature_text(std::string_view role);
// "None", or "Some(OutsideShift)".
std::string pause_reason_signature_text(const std::optional<std::string>& reason);

// Whether the snapshot pauses for `reason` ("outside_shift", ...).
bool pause_is(const engine::EngineView& view, std::string_view reason);
// The day is over for the menu: stopped on its own, ended today, or outside the shift
// after time was counted (a break running puts it off).
bool day_is_over(const engine::EngineView& view);

// The calendar date of `ms` in the zone named (UTC when none or unknown); none when it
// cannot be placed on the calendar.
std::optional<date::year_month_day> local_day_of(std::int64_t ms, std::optional<std::string_view> zone);
// a − b, saturated to the 64-bit range.
std::int64_t saturating_diff(std::int64_t a, std::int64_t b);

}  // namespace vesk::tray
