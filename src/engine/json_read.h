// Small helpers for the engine's strict record readers.
#pragma once

#include "base/json.h"

#include <optional>
#include <string_view>
#include <utility>

namespace vesk::engine::detail {

// Reads one record's keys into fields, remembering the first failure.
class RecordReader {
 public:
  explicit RecordReader(const json::Fields& f) : f_(f) {}

  // A key that may be missing (its default stays); null is read by `reader`, so only
  // optional readers accept it.
  template <class T, class F>
  void maybe(std::string_view key, T& out, F&& reader) {
    if (err_) return;
    const json::Value* v = f_.get(key);
    if (!v) return;
    assign(out, reader(*v));
  }
  // A key that must be present.
  template <class T, class F>
  void must(std::string_view key, T& out, F&& reader) {
    if (err_) return;
    const json::Value* v = f_.get(key);
    if (!v) {
      err_ = json::Fields::missing(key);
      return;
    }
    assign(out, reader(*v));
  }

  const std::optional<json::Error>& error() const { return err_; }

 private:
  template <class T, class R>
  void assign(T& out, R&& r) {
    if (!r) {
      err_ = std::move(r.error());
    } else {
      out = std::move(*r);
    }
  }
  const json::Fields& f_;
  std::optional<json::Error> err_;
};

// Turns a plain reader into one that reads null as absent.
template <class F>
auto nullable(F reader) {
  return [reader](const json::Value& v) -> json::Result<std::optional<typename decltype(reader(v))::value_type>> {
    using T = typename decltype(reader(v))::value_type;
    if (v.is_null()) return std::optional<T>{};
    auto r = reader(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>{std::move(*r)};
  };
}

}  // namespace vesk::engine::detail
