#include "base/json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <array>
#include <string>
#include <vector>

using namespace vesk::json;

namespace {

constexpr std::array<std::string_view, 4> kRowNames{"session_id", "active_seconds", "domain", "is_overtime"};

struct Row {
  std::string session_id;
  double active_seconds;
  std::optional<std::string> domain;
  bool is_overtime;
};

Result<Row> read_row(const Value& v) {
  auto f = Fields::read(v, kRowNames, "struct Row");
  if (!f) return std::unexpected(f.error());
  auto id = f->text("session_id");
  if (!id) return std::unexpected(id.error());
  auto active = f->number("active_seconds");
  if (!active) return std::unexpected(active.error());
  auto domain = f->opt_text("domain");
  if (!domain) return std::unexpected(domain.error());
  auto overtime = f->flag("is_overtime");
  if (!overtime) return std::unexpected(overtime.error());
  return Row{*id, *active, *domain, *overtime};
}

// Objects and positional arrays mixed, about 1 MiB in all.
std::string big_array(std::size_t& count) {
  std::string text = "[";
  count = 0;
  while (text.size() < (std::size_t{1} << 20)) {
    if (count > 0) text += ',';
    if (count % 3 == 2)
      text += fmt::format(R"(["{:08x}-0000-4000-8000-000000000000",{}.0,null,false])", count, count);
    else
      text += fmt::format(
          R"({{"session_id":"{:08x}-0000-4000-8000-000000000000","active_seconds":{},"domain":"site{}.example","is_overtime":{},"extra":[1,2,{{"x":"y"}}]}})",
          count, count, count, count % 2 == 0 ? "true" : "false");
    ++count;
  }
  text += "]";
  return text;
}

TEST(JsonLarge, ReadsAMebibyteOfRecords) {
  std::size_t count = 0;
  std::string text = big_array(count);
  ASSERT_GE(text.size(), std::size_t{1} << 20);

  auto v = parse(text);
  ASSERT_TRUE(v) << v.error().message;
  auto rows = read_list(*v, read_row);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), count);
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, count / 2, count - 1}) {
    const Row& r = (*rows)[i];
    EXPECT_EQ(r.session_id, fmt::format("{:08x}-0000-4000-8000-000000000000", i));
    EXPECT_EQ(r.active_seconds, static_cast<double>(i));
    if (i % 3 == 2) {
      EXPECT_EQ(r.domain, std::nullopt);
      EXPECT_FALSE(r.is_overtime);
    } else {
      EXPECT_EQ(r.domain, fmt::format("site{}.example", i));
      EXPECT_EQ(r.is_overtime, i % 2 == 0);
    }
  }

  // One bad entry deep inside still fails the whole list.
  std::string broken = text;
  broken.replace(broken.rfind("false]"), 5, "\"no\"");
  auto bad = parse(broken);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(read_list(*bad, read_row));
}

}  // namespace
