// Streams pretty JSON in exactly the layout of json::write_pretty (two-space indent, "key":
// value, "[]" and "{}" when empty, no final line feed) without building a tree first.
#pragma once

#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine::detail {

class PrettyWriter {
 public:
  explicit PrettyWriter(std::size_t reserve = 0) { out_.reserve(reserve); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member of the current object; its value follows.
  void key(std::string_view k) {
    next();
    string(k);
    out_ += ": ";
  }
  // Starts an element of the current array; its value follows.
  void element() { next(); }

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void uint(std::uint64_t n) {
    char buf[24];
    char* p = buf + sizeof buf;
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n);
    out_.append(p, buf + sizeof buf);
  }
  void number(double d) { out_ += json::write_compact(nlohmann::ordered_json(d)); }
  void string(std::string_view s);
  void text(const std::optional<std::string>& s) {
    if (s) string(*s);
    else null();
  }

  std::string take() { return std::move(out_); }

 private:
  void open(char c) {
    out_ += c;
    counts_.push_back(0);
  }
  void close(char c) {
    bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) {
      out_ += '\n';
      out_.append(2 * counts_.size(), ' ');
    }
    out_ += c;
  }
  void next() {
    out_ += counts_.back()++ ? ",\n" : "\n";
    out_.append(2 * counts_.size(), ' ');
  }
  std::string out_;
  std::vector<std::size_t> counts_;
};

}  // namespace vesk::engine::detail
