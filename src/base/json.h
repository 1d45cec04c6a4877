// Strict JSON reading and ordered writing.
//
// `parse` builds a tree that keeps every member of an object in document order,
// duplicates included, so that each record reader decides what a repeated key means
// (a known key given twice fails; an unknown one is skipped with its value).
// `Fields` reads one record from an object or from its positional array form.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::json {

// The kind of a decode failure, named as the diagnostics print it.
enum class ErrorKind { Io, Syntax, Data, Eof };
std::string_view kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Data;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

Error data_error(std::string message);

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  // g++ 12 takes scoped enumerators for names that shadow `Array` and `Object`.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };
#pragma GCC diagnostic pop

  Value() = default;
  explicit Value(bool b) : v_(b) {}
  explicit Value(std::int64_t i) : v_(i) {}
  explicit Value(std::uint64_t u) : v_(u) {}
  explicit Value(double d) : v_(d) {}
  explicit Value(std::string s) : v_(std::move(s)) {}
  explicit Value(Array a) : v_(std::move(a)) {}
  explicit Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const {
    auto t = type();
    return t == Type::Int || t == Type::UInt || t == Type::Float;
  }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors; calling the wrong one is a programming error (std::bad_variant_access).
  bool as_bool() const { return std::get<bool>(v_); }
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }

  // The last member named `key` (what a map reading of the object would keep), or null.
  const Value* find(std::string_view key) const;
  // RFC 6901 pointer lookup ("/data/sessionOutcome"); null when nothing is there.
  const Value* at_pointer(std::string_view pointer) const;

  // Converts to nlohmann's tree (duplicates collapse, the last wins) for writing.
  nlohmann::ordered_json to_nlohmann() const;
  // Compact JSON text of this value.
  std::string dump() const;

  // How a type error names this value: `string "x"`, `integer `5``, `map`, …
  std::string describe() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

// Parses one JSON value; only white space may follow it.
[[nodiscard]] Result<Value> parse(std::string_view text);

// "invalid type: {found}, expected {expected}"
Error invalid_type(const Value& found, std::string_view expected);

// One record read by field name from an object or by position from an array.
// `names` lists the record's keys in declaration order; it must outlive the Fields.
class Fields {
 public:
  // `what` names the record in errors ("struct SyncRequest"). With `allow_array` an array
  // of exactly names.size() values is read positionally.
  [[nodiscard]] static Result<Fields> read(const Value& v, std::span<const std::string_view> names,
                                           std::string_view what, bool allow_array = true);

  // The value given for `name`, or nullptr when the key is missing.
  const Value* get(std::string_view name) const;
  // The value given for the i-th name, or nullptr.
  const Value* slot(std::size_t i) const { return slots_[i]; }

  // Required values: missing fails with "missing field `name`".
  [[nodiscard]] Result<double> number(std::string_view name) const;
  [[nodiscard]] Result<std::string> text(std::string_view name) const;
  [[nodiscard]] Result<bool> flag(std::string_view name) const;
  [[nodiscard]] Result<std::uint32_t> u32(std::string_view name) const;
  [[nodiscard]] Result<std::uint64_t> u64(std::string_view name) const;
  [[nodiscard]] Result<std::int64_t> i64(std::string_view name) const;

  // Optional values: missing or null is std::nullopt.
  [[nodiscard]] Result<std::optional<double>> opt_number(std::string_view name) const;
  [[nodiscard]] Result<std::optional<std::string>> opt_text(std::string_view name) const;
  [[nodiscard]] Result<std::optional<bool>> opt_flag(std::string_view name) const;
  [[nodiscard]] Result<std::optional<std::uint32_t>> opt_u32(std::string_view name) const;
  [[nodiscard]] Result<std::optional<std::uint64_t>> opt_u64(std::string_view name) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> opt_i64(std::string_view name) const;

  // A required nested value read by `reader(const Value&) -> Result<T>`.
  template <class F>
  auto required(std::string_view name, F&& reader) const -> decltype(reader(std::declval<const Value&>())) {
    const Value* v = get(name);
    if (!v) return std::unexpected(missing(name));
    return reader(*v);
  }

  // An optional nested value: missing or null is std::nullopt.
  template <class F>
  auto optional(std::string_view name, F&& reader) const
      -> Result<std::optional<typename decltype(reader(std::declval<const Value&>()))::value_type>> {
    using T = typename decltype(reader(std::declval<const Value&>()))::value_type;
    const Value* v = get(name);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = reader(*v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>{std::move(*r)};
  }

  enum class Missing { Fails, Empty };
  // A list whose entries are read by `reader`. A missing key fails or gives an empty
  // list as `missing` says; null always fails.
  template <class F>
  auto list(std::string_view name, F&& reader, Missing missing_as) const
      -> Result<std::vector<typename decltype(reader(std::declval<const Value&>()))::value_type>> {
    using T = typename decltype(reader(std::declval<const Value&>()))::value_type;
    const Value* v = get(name);
    if (!v) {
      if (missing_as == Missing::Empty) return std::vector<T>{};
      return std::unexpected(missing(name));
    }
    return read_list(*v, reader);
  }

  static Error missing(std::string_view name);

 private:
  std::span<const std::string_view> names_;
  std::vector<const Value*> slots_;
};

// Reads every entry of a JSON array with `reader`; the first failing entry fails all.
template <class F>
auto read_list(const Value& v, F&& reader)
    -> Result<std::vector<typename decltype(reader(std::declval<const Value&>()))::value_type>> {
  using T = typename decltype(reader(std::declval<const Value&>()))::value_type;
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const Value& item : v.as_array()) {
    auto r = reader(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// Plain value readers, usable with Fields::required/optional and read_list.
[[nodiscard]] Result<double> read_number(const Value& v);
[[nodiscard]] Result<std::string> read_text(const Value& v);
[[nodiscard]] Result<bool> read_flag(const Value& v);
[[nodiscard]] Result<std::uint32_t> read_u32(const Value& v);
[[nodiscard]] Result<std::uint64_t> read_u64(const Value& v);
[[nodiscard]] Result<std::int64_t> read_i64(const Value& v);

template <class E>
using EnumTable = std::span<const std::pair<std::string_view, E>>;

// The text that selects an enumeration member: a string, or an object with exactly one
// key whose value is null. Anything else fails.
[[nodiscard]] Result<std::string_view> enum_text(const Value& v);

// A service enumeration: an unknown text gives `other`.
template <class E>
[[nodiscard]] Result<E> read_open_enum(const Value& v, EnumTable<E> table, E other) {
  auto t = enum_text(v);
  if (!t) return std::unexpected(std::move(t.error()));
  for (const auto& [text, member] : table)
    if (text == *t) return member;
  return other;
}

Error unknown_variant(std::string_view text, std::span<const std::string_view> expected);

// One of the program's own enumerations: an unknown text fails the read.
template <class E>
[[nodiscard]] Result<E> read_closed_enum(const Value& v, EnumTable<E> table) {
  auto t = enum_text(v);
  if (!t) return std::unexpected(std::move(t.error()));
  for (const auto& [text, member] : table)
    if (text == *t) return member;
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.first);
  return std::unexpected(unknown_variant(*t, names));
}

// The text of `member` in `table` (the table must hold it).
template <class E>
std::string_view enum_name(EnumTable<E> table, E member) {
  for (const auto& [text, m] : table)
    if (m == member) return text;
  return {};
}

// Writers. Numbers come out in the shortest form that reads back to the same double,
// whole doubles with ".0"; invalid UTF-8 in texts is replaced, never thrown on.
std::string write_compact(const nlohmann::ordered_json& j);
// Two-space indentation, no final line feed.
std::string write_pretty(const nlohmann::ordered_json& j);

// A number as the diagnostic lines show it: shortest form, whole values without ".0".
std::string plain_number(double d);

}  // namespace vesk::json
