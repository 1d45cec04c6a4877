// The start book: per member, whether the day was started on this machine and the marks
// of the start-of-day reminder. The record of start-day.json.
#pragma once

#include "base/json.h"
#include "base/time.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine {

using Date = date::year_month_day;

struct MemberStart {
  bool started = false;
  std::optional<Date> notNowOn;
  bool reminderShown = false;
  std::optional<Date> armedOn;
  std::optional<Date> shownOn;
  bool operator==(const MemberStart&) const = default;
};

struct Book {
  // Ordered by member id (byte order), as the file lists them.
  std::map<std::string, MemberStart> members;
  bool operator==(const Book&) const = default;
};

json::Result<Book> read_book(const json::Value& v);
json::Result<Book> parse_book(std::string_view text);
// The bytes of start-day.json: two-space indentation, no final line feed.
std::string write_book(const Book& b);

// The same folder, the file name followed by "." and `suffix` (start-day.json.tmp).
std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix);

// Sets the member's `started`, adding a default entry first when the member has none.
void mark_member_started(Book& book, const std::string& member_id);

}  // namespace vesk::engine
