// Appending compact JSON straight into a text buffer, for the records written on every
// poll of the panel, where building a tree first would cost more than the writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::json {

// `s` as a JSON string with RFC 8259 escaping; bytes that are not UTF-8 become U+FFFD, as
// the tree writers do.
void append_string(std::string& out, std::string_view s);
void append_int(std::string& out, std::int64_t n);
void append_uint(std::string& out, std::uint64_t n);

// An object written key by key: commas and colons are placed here.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  void close() { out_.push_back('}'); }

  ObjectWriter& key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_string(out_, k);
    out_.push_back(':');
    return *this;
  }
  void null() { out_.append("null"); }
  void value(bool b) { out_.append(b ? "true" : "false"); }
  void value(std::int64_t n) { append_int(out_, n); }
  void value(std::uint64_t n) { append_uint(out_, n); }
  void value(std::uint32_t n) { append_uint(out_, n); }
  void value(std::string_view s) { append_string(out_, s); }
  template <class T>
  void value(const std::optional<T>& v) {
    if (v) value(*v);
    else null();
  }

  template <class T>
  void field(std::string_view k, const T& v) {
    key(k).value(v);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace vesk::json
