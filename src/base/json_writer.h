// Streams JSON text without building a tree first, in exactly the layouts of
// json::write_compact and json::write_pretty (two-space indent, "key": value, "[]" and
// "{}" when empty, no final line feed). `Sink` is what a record writer talks to, so the
// same field table can also fill a tree; records written on every poll (the engine view)
// talk to a compact `Writer` directly, since building a tree first would cost more than
// the writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::json {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  // Starts a member of the current object; its value follows.
  virtual void key(std::string_view k) = 0;
  // Starts an element of the current array; its value follows.
  virtual void element() = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void uint(std::uint64_t n) = 0;
  virtual void integer(std::int64_t n) = 0;
  virtual void number(double d) = 0;
  virtual void string(std::string_view s) = 0;

  void text(const std::optional<std::string>& s) {
    if (s)
      string(*s);
    else
      null();
  }
};

enum class Layout { compact, pretty };

class Writer final : public Sink {
 public:
  explicit Writer(Layout layout, std::size_t reserve = 0) : pretty_(layout == Layout::pretty) { out_.reserve(reserve); }

  void begin_object() override { open('{'); }
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void key(std::string_view k) override {
    next();
    string(k);
    out_ += pretty_ ? ": " : ":";
  }
  void element() override { next(); }
  void null() override { out_ += "null"; }
  void boolean(bool b) override { out_ += b ? "true" : "false"; }
  void uint(std::uint64_t n) override;
  void integer(std::int64_t n) override;
  void number(double d) override;
  // Escaped as RFC 8259 says; invalid UTF-8 becomes one U+FFFD per maximal ill-formed
  // subsequence, as the tree writers and valid_utf8 replace it.
  void string(std::string_view s) override;

  std::string take() { return std::move(out_); }

 private:
  void open(char c) {
    out_ += c;
    counts_.push_back(0);
  }
  void close(char c) {
    bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty && pretty_) {
      out_ += '\n';
      out_.append(2 * counts_.size(), ' ');
    }
    out_ += c;
  }
  void next() {
    if (!pretty_) {
      if (counts_.back()++) out_ += ',';
      return;
    }
    out_ += counts_.back()++ ? ",\n" : "\n";
    out_.append(2 * counts_.size(), ' ');
  }
  bool pretty_;
  std::string out_;
  std::vector<std::size_t> counts_;
};

}  // namespace vesk::json
