#include "engine/start_book.h"

#include "engine/json_read.h"
#include "engine/tracking_state.h"

#include <fmt/format.h>

#include <array>

namespace vesk::engine {

using nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 1> kBookKeys{"members"};
constexpr std::array<std::string_view, 5> kMemberKeys{"started", "notNowOn", "reminderShown", "armedOn", "shownOn"};

[[nodiscard]] json::Result<MemberStart> read_member_start(const json::Value& v) {
  auto f = json::Fields::read(v, kMemberKeys, "struct MemberStart");
  if (!f) return std::unexpected(std::move(f.error()));
  MemberStart m;
  detail::RecordReader r(*f);
  auto date = detail::nullable(read_date);
  r.maybe("started", m.started, json::read_flag);
  r.maybe("notNowOn", m.notNowOn, date);
  r.maybe("reminderShown", m.reminderShown, json::read_flag);
  r.maybe("armedOn", m.armedOn, date);
  r.maybe("shownOn", m.shownOn, date);
  if (r.error()) return std::unexpected(*r.error());
  return m;
}

[[nodiscard]] json::Result<std::map<std::string, MemberStart>> read_members(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, MemberStart> out;
  for (const auto& [id, entry] : v.as_object()) {
    auto m = read_member_start(entry);
    if (!m) return std::unexpected(std::move(m.error()));
    // Two entries for one member leave no way to tell which one is right.
    if (!out.emplace(id, std::move(*m)).second)
      return std::unexpected(json::data_error(fmt::format("duplicate member `{}`", id)));
  }
  return out;
}

ordered_json opt_date(const std::optional<Date>& d) { return d ? ordered_json(format_date(*d)) : ordered_json(nullptr); }

}  // namespace

json::Result<Book> read_book(const json::Value& v) {
  auto f = json::Fields::read(v, kBookKeys, "struct Book");
  if (!f) return std::unexpected(std::move(f.error()));
  Book b;
  detail::RecordReader r(*f);
  r.maybe("members", b.members, read_members);
  if (r.error()) return std::unexpected(*r.error());
  return b;
}

json::Result<Book> parse_book(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return read_book(*v);
}

ordered_json book_json(const Book& b) {
  ordered_json members = ordered_json::object();
  for (const auto& [id, m] : b.members) {
    ordered_json e = ordered_json::object();
    e["started"] = m.started;
    e["notNowOn"] = opt_date(m.notNowOn);
    e["reminderShown"] = m.reminderShown;
    e["armedOn"] = opt_date(m.armedOn);
    e["shownOn"] = opt_date(m.shownOn);
    members[id] = std::move(e);
  }
  ordered_json j = ordered_json::object();
  j["members"] = std::move(members);
  return j;
}

std::string write_book(const Book& b) { return json::write_pretty(book_json(b)); }

std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += ".";
  out += std::string(suffix);
  return out;
}

void mark_member_started(Book& book, const std::string& member_id) { book.members[member_id].started = true; }

}  // namespace vesk::engine
