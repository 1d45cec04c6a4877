// The tree writer: a record's writer filling an nlohmann tree instead of text, so tests
// can check the streamed bytes against nlohmann's own dump of the same record.
#pragma once

#include "base/json_writer.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vesk::test {

class TreeWriter final : public json::Sink {
 public:
  void begin_object() override { open(nlohmann::ordered_json::object()); }
  void end_object() override { close(); }
  void begin_array() override { open(nlohmann::ordered_json::array()); }
  void end_array() override { close(); }
  void key(std::string_view k) override { key_ = std::string(k); }
  void element() override {}
  void null() override { put(nullptr); }
  void boolean(bool b) override { put(b); }
  void uint(std::uint64_t n) override { put(n); }
  void integer(std::int64_t n) override { put(n); }
  void number(double d) override { put(d); }
  void string(std::string_view s) override { put(std::string(s)); }

  nlohmann::ordered_json take() { return std::move(root_); }

 private:
  void open(nlohmann::ordered_json j) {
    put(std::move(j));
    stack_.push_back(last_);
  }
  void close() { stack_.pop_back(); }
  void put(nlohmann::ordered_json j) {
    if (stack_.empty()) {
      root_ = std::move(j);
      last_ = &root_;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(j));
      last_ = &stack_.back()->back();
    } else {
      last_ = &((*stack_.back())[key_] = std::move(j));
    }
  }
  nlohmann::ordered_json root_;
  nlohmann::ordered_json* last_ = nullptr;
  std::vector<nlohmann::ordered_json*> stack_;
  std::string key_;
};

// The tree of `value` as `write(json::Sink&, const T&)` writes it.
template <class T, class W>
nlohmann::ordered_json tree_of(const T& value, W&& write) {
  TreeWriter w;
  write(w, value);
  return w.take();
}

}  // namespace vesk::test
