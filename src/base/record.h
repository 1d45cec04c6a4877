// One description per JSON record: a table of fields (key, member, reading rule,
// whether the key must be there, when a writer leaves it out) that drives the key list,
// the strict reader and the writer of the record.
//
//   constexpr auto kReclaim = json::record<IdleReclaim>("struct IdleReclaim", {},
//       json::Field<&IdleReclaim::minutes>{"minutes", json::required},
//       json::Field<&IdleReclaim::captured_at>{"captured_at", json::required});
//
// A rule is a type with `read(const Value&) -> Result<type>` and `write(Sink&, const
// type&)`; the member's type picks one for the common types, enumerations and nested
// records name theirs. Reading follows `Fields`: a known key given twice fails, unknown
// keys are skipped, a missing key fails when required and keeps the member's default
// otherwise; null is a value like any other, read by the rule (only `Nullable` takes it).
#pragma once

#include "base/json.h"
#include "base/json_writer.h"
#include "base/time.h"

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::json {

// --- Rules ---

// A plain value: a JSON reader of base/json.h and the Sink call that writes it.
template <class T, auto reader, auto writer>
struct Plain {
  using type = T;
  [[nodiscard]] static Result<T> read(const Value& v) { return reader(v); }
  static void write(Sink& w, const T& x) { (w.*writer)(x); }
};
using Flag = Plain<bool, read_flag, &Sink::boolean>;
using Text = Plain<std::string, read_text, &Sink::string>;
using Number = Plain<double, read_number, &Sink::number>;
using U32 = Plain<std::uint32_t, read_u32, &Sink::uint>;
using U64 = Plain<std::uint64_t, read_u64, &Sink::uint>;

// An instant as RFC 3339 text; any offset reads, UTC is written.
struct DateTime {
  using type = Instant;
  [[nodiscard]] static Result<Instant> read(const Value& v);
  static void write(Sink& w, Instant t) { w.string(to_rfc3339(t)); }
};
// A calendar date, "2025-03-04".
struct Day {
  using type = date::year_month_day;
  [[nodiscard]] static Result<date::year_month_day> read(const Value& v);
  static void write(Sink& w, const date::year_month_day& d) { w.string(format_date(d)); }
};

// Null is absent.
template <class R>
struct Nullable {
  using type = std::optional<typename R::type>;
  [[nodiscard]] static Result<type> read(const Value& v) {
    if (v.is_null()) return type{};
    auto r = R::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return type{std::move(*r)};
  }
  static void write(Sink& w, const type& v) {
    if (v)
      R::write(w, *v);
    else
      w.null();
  }
};

template <class R>
struct List {
  using type = std::vector<typename R::type>;
  [[nodiscard]] static Result<type> read(const Value& v) { return read_list(v, R::read); }
  static void write(Sink& w, const type& list) {
    w.begin_array();
    for (const auto& item : list) {
      w.element();
      R::write(w, item);
    }
    w.end_array();
  }
};

// One of the program's own enumerations: an unknown text fails the read.
template <class E, const auto& table>
struct ClosedEnum {
  using type = E;
  [[nodiscard]] static Result<E> read(const Value& v) { return read_closed_enum<E>(v, table); }
  static void write(Sink& w, E e) { w.string(enum_name<E>(table, e)); }
};
// A service enumeration: an unknown text reads as `other`, written "other".
template <class E, const auto& table>
struct OpenEnum {
  using type = E;
  [[nodiscard]] static Result<E> read(const Value& v) { return read_open_enum<E>(v, table, E::other); }
  static void write(Sink& w, E e) { w.string(e == E::other ? std::string_view("other") : enum_name<E>(table, e)); }
};

// A nested record through its own reader and writer.
template <auto reader, auto writer = nullptr>
struct Via {
  using type = typename decltype(reader(std::declval<const Value&>()))::value_type;
  [[nodiscard]] static Result<type> read(const Value& v) { return reader(v); }
  static void write(Sink& w, const type& v) { writer(w, v); }
};

// The rule a member's type picks when its field names none: the first plain rule for
// that type, or the nullable or list form of one.
template <class M, class... R>
struct FirstRuleFor;
template <class M, class R, class... Rest>
struct FirstRuleFor<M, R, Rest...>
    : std::conditional_t<std::is_same_v<typename R::type, M>, std::type_identity<R>, FirstRuleFor<M, Rest...>> {};

template <class M>
struct DefaultRule : FirstRuleFor<M, Flag, Text, Number, U32, U64, DateTime, Day> {};
template <class M>
struct DefaultRule<std::optional<M>> {
  using type = Nullable<typename DefaultRule<M>::type>;
};
template <class M>
struct DefaultRule<std::vector<M>> {
  using type = List<typename DefaultRule<M>::type>;
};

// --- Fields ---

template <class P>
struct MemberOf;
template <class T, class M>
struct MemberOf<M T::*> {
  using record = T;
  using type = M;
};

// Whether a missing key fails the read.
enum class Need { defaulted, required };
inline constexpr Need required = Need::required;

// When the writer leaves the key out.
enum class Omit { never, when_absent, when_empty };

template <auto member, class Rule = typename DefaultRule<typename MemberOf<decltype(member)>::type>::type>
struct Field {
  using record = typename MemberOf<decltype(member)>::record;
  using rule = Rule;
  std::string_view key;
  Need need = Need::defaulted;
  Omit omit = Omit::never;

  std::optional<Error> read(const Value* v, record& out) const {
    if (!v) {
      if (need == Need::required) return Fields::missing(key);
      return std::nullopt;
    }
    auto r = Rule::read(*v);
    if (!r) return std::move(r.error());
    out.*member = std::move(*r);
    return std::nullopt;
  }

  void write(Sink& w, const record& in) const {
    const auto& value = in.*member;
    if constexpr (requires { value.has_value(); }) {
      if (omit == Omit::when_absent && !value) return;
    }
    if constexpr (requires { value.empty(); }) {
      if (omit == Omit::when_empty && value.empty()) return;
    }
    w.key(key);
    Rule::write(w, value);
  }
};

// --- Records ---

// How a JSON array stands for the record: not at all, with exactly one value per
// positional key, or with a prefix of them (the missing tail takes defaults).
enum class ArrayForm { none, exact, prefix };

struct Shape {
  ArrayForm array = ArrayForm::exact;
  // The first `positional` fields take part in the array form; the rest are read from an
  // object only, after the others, and never from an array. All by default.
  std::size_t positional = std::numeric_limits<std::size_t>::max();
};

template <class T, class... F>
struct Record {
  using type = T;
  std::string_view name;
  Shape shape;
  std::tuple<F...> fields;
  std::array<std::string_view, sizeof...(F)> keys;

  static constexpr std::size_t size = sizeof...(F);
  constexpr std::size_t positional() const { return shape.positional < size ? shape.positional : size; }
};

template <class T, class... F>
constexpr Record<T, F...> record(std::string_view name, Shape shape, F... fields) {
  static_assert((std::is_same_v<typename F::record, T> && ...), "every field belongs to the record");
  return Record<T, F...>{name, shape, std::tuple<F...>{fields...}, {fields.key...}};
}

namespace detail {

// Reads fields [begin, end) from `f`, whose slots start at field `begin`; the first
// failure stops the read.
template <class T, class... F>
std::optional<Error> read_fields(const Record<T, F...>& r, const Fields& f, std::size_t begin, std::size_t end,
                                 T& out) {
  std::optional<Error> err;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((!err && I >= begin && I < end ? (void)(err = std::get<I>(r.fields).read(f.slot(I - begin), out)) : (void)0), ...);
  }
  (std::index_sequence_for<F...>{});
  return err;
}

// The prefix array form as the object it stands for.
[[nodiscard]] Result<Value> prefix_as_object(const Value& v, std::span<const std::string_view> keys,
                                             std::string_view name);

}  // namespace detail

template <class T, class... F>
[[nodiscard]] Result<T> read_record(const Value& v, const Record<T, F...>& r) {
  constexpr std::size_t n = Record<T, F...>::size;
  const std::size_t p = r.positional();
  std::span<const std::string_view> keys(r.keys);
  const Value* source = &v;
  Value as_object;
  if (r.shape.array == ArrayForm::prefix && v.is_array()) {
    auto o = detail::prefix_as_object(v, keys.first(p), r.name);
    if (!o) return std::unexpected(std::move(o.error()));
    as_object = std::move(*o);
    source = &as_object;
  }
  auto f = Fields::read(*source, keys.first(p), r.name, r.shape.array == ArrayForm::exact);
  if (!f) return std::unexpected(std::move(f.error()));
  T out{};
  if (auto err = detail::read_fields(r, *f, 0, p, out)) return std::unexpected(std::move(*err));
  if (p < n && v.is_object()) {
    auto rest = Fields::read(v, keys.subspan(p), r.name, false);
    if (!rest) return std::unexpected(std::move(rest.error()));
    if (auto err = detail::read_fields(r, *rest, p, n, out)) return std::unexpected(std::move(*err));
  }
  return out;
}

template <class T, class... F>
void write_record(Sink& w, const T& in, const Record<T, F...>& r) {
  w.begin_object();
  std::apply([&](const auto&... field) { (field.write(w, in), ...); }, r.fields);
  w.end_object();
}

// A nested record through its table.
template <const auto& table>
struct Nested {
  using type = typename std::remove_cvref_t<decltype(table)>::type;
  [[nodiscard]] static Result<type> read(const Value& v) { return read_record(v, table); }
  static void write(Sink& w, const type& x) { write_record(w, x, table); }
};

// The text of a record written with `write(Sink&, const T&)`.
template <class T, class W>
std::string write_text(const T& in, W&& write, Layout layout, std::size_t reserve = 256) {
  Writer w(layout, reserve);
  write(w, in);
  return w.take();
}

// Parses a file's or a reply's bytes and reads them as a record with `reader`.
template <class F>
[[nodiscard]] auto parse_record(std::string_view text, F&& reader) -> decltype(reader(std::declval<const Value&>())) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return reader(*v);
}

// The reply envelope {"data": record, "success": flag}: both keys required, the value of
// `success` never consulted.
template <class T>
struct Envelope {
  T data{};
  bool success = false;
};

template <auto reader>
[[nodiscard]] Result<typename Via<reader>::type> read_envelope(const Value& v, std::string_view name,
                                                               Shape shape = {}) {
  using T = typename Via<reader>::type;
  const auto r = record<Envelope<T>>(name, shape, Field<&Envelope<T>::data, Via<reader>>{"data", required},
                                     Field<&Envelope<T>::success>{"success", required});
  auto e = read_record(v, r);
  if (!e) return std::unexpected(std::move(e.error()));
  return std::move(e->data);
}

}  // namespace vesk::json
