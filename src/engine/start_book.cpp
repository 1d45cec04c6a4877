#include "engine/start_book.h"

#include "base/record.h"

#include <fmt/format.h>

#include <array>

namespace vesk::engine {

namespace {

constexpr auto kMember = json::record<MemberStart>(
    "struct MemberStart", {},  //
    json::Field<&MemberStart::started>{"started"}, json::Field<&MemberStart::notNowOn>{"notNowOn"},
    json::Field<&MemberStart::reminderShown>{"reminderShown"}, json::Field<&MemberStart::armedOn>{"armedOn"},
    json::Field<&MemberStart::shownOn>{"shownOn"});

// The members by id, in byte order of the ids.
struct Members {
  using type = std::map<std::string, MemberStart>;
  [[nodiscard]] static json::Result<type> read(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
    type out;
    for (const auto& [id, entry] : v.as_object()) {
      auto m = json::read_record(entry, kMember);
      if (!m) return std::unexpected(std::move(m.error()));
      // Two entries for one member leave no way to tell which one is right.
      if (!out.emplace(id, std::move(*m)).second)
        return std::unexpected(json::data_error(fmt::format("duplicate member `{}`", id)));
    }
    return out;
  }
  static void write(json::Sink& w, const type& members) {
    w.begin_object();
    for (const auto& [id, m] : members) {
      w.key(id);
      json::write_record(w, m, kMember);
    }
    w.end_object();
  }
};

constexpr auto kBook = json::record<Book>("struct Book", {}, json::Field<&Book::members, Members>{"members"});

void emit_book(json::Sink& w, const Book& b) { json::write_record(w, b, kBook); }

}  // namespace

json::Result<Book> read_book(const json::Value& v) { return json::read_record(v, kBook); }

json::Result<Book> parse_book(std::string_view text) { return json::parse_record(text, read_book); }

std::string write_book(const Book& b) { return json::write_text(b, emit_book, json::Layout::pretty); }

std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += ".";
  out += std::string(suffix);
  return out;
}

void mark_member_started(Book& book, const std::string& member_id) { book.members[member_id].started = true; }

}  // namespace vesk::engine
