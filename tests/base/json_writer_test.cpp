// The streaming writer against nlohmann's dump of the same values, which the files and the
// request bodies have always matched: texts (escapes and every kind of broken UTF-8),
// integers at their limits, and both layouts.
#include "base/json_writer.h"
#include "base/json.h"
#include "support/json_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vesk::json {
namespace {

std::string streamed_text(std::string_view s) {
  Writer w(Layout::compact);
  w.string(s);
  return w.take();
}

TEST(JsonWriter, TextsAreWrittenAsTheTreeWriterWritesThem) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t \x01\x1f \x7f",
      "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
      "\xC3",          // a two-byte sequence cut off at the end
      "\xE2\x82",      // three bytes cut off after two
      "\xF0\x9F\x98",  // four bytes cut off after three
      "\xE2\x82"
      "A",                     // cut off before an ASCII byte
      "\xF0\x9F\xE2\x82\xAC",  // cut off before a whole sequence
      "\xC0\xAF \xC1\xBF",     // leads of overlong two-byte forms
      "\xE0\x80\xAF",          // overlong three-byte form
      "\xF0\x80\x80\xAF",      // overlong four-byte form
      "\xED\xA0\x80",          // a surrogate
      "\xF4\x90\x80\x80",      // beyond U+10FFFF
      "\xF5\x80 \xFE \xFF",    // bytes that never start a sequence
      "\x80\xBF",              // continuation bytes alone
      "\xC3\xA9\xA9",          // a continuation byte too many
  };
  for (const std::string& s : texts)
    EXPECT_EQ(streamed_text(s), write_compact(nlohmann::ordered_json(s))) << testing::PrintToString(s);
  EXPECT_EQ(streamed_text("\xE2\x82"
                          "A"),
            "\"\xEF\xBF\xBD"
            "A\"")
      << "one replacement for the cut-off sequence";
  EXPECT_EQ(streamed_text("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonWriter, IntegersAtTheirLimits) {
  using I = std::numeric_limits<std::int64_t>;
  for (std::int64_t n : {I::min(), I::min() + 1, std::int64_t{-1}, std::int64_t{0}, std::int64_t{7}, I::max()}) {
    Writer w(Layout::compact);
    w.integer(n);
    EXPECT_EQ(w.take(), nlohmann::ordered_json(n).dump()) << n;
  }
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{10}, std::numeric_limits<std::uint64_t>::max()}) {
    Writer w(Layout::compact);
    w.uint(n);
    EXPECT_EQ(w.take(), nlohmann::ordered_json(n).dump()) << n;
  }
}

// Nested objects and arrays, empty ones among them, every kind of value.
void write_sample(Sink& w) {
  w.begin_object();
  w.key("n");
  w.integer(-3);
  w.key("list");
  w.begin_array();
  w.element();
  w.uint(1);
  w.element();
  w.begin_object();
  w.end_object();
  w.element();
  w.begin_array();
  w.end_array();
  w.element();
  w.null();
  w.end_array();
  w.key("inner");
  w.begin_object();
  w.key("flag");
  w.boolean(false);
  w.key("d");
  w.number(120.0);
  w.key("t");
  w.string("x\ny");
  w.end_object();
  w.end_object();
}

TEST(JsonWriter, BothLayoutsMatchTheTreeDumps) {
  test::TreeWriter tree;
  write_sample(tree);
  const nlohmann::ordered_json j = tree.take();
  for (Layout layout : {Layout::compact, Layout::pretty}) {
    Writer w(layout);
    write_sample(w);
    EXPECT_EQ(w.take(), layout == Layout::pretty ? write_pretty(j) : write_compact(j));
  }
}

}  // namespace
}  // namespace vesk::json
