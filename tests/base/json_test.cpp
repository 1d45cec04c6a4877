#include "base/json.h"

#include <gtest/gtest.h>

#include <array>

using namespace vesk::json;

namespace {

struct Parsed {
  std::string text;
  ErrorKind kind;
};

TEST(JsonParse, ErrorKinds) {
  const Parsed cases[] = {
      {"", ErrorKind::Eof},
      {"  ", ErrorKind::Eof},
      {"{\"a\":", ErrorKind::Eof},
      {"\"abc", ErrorKind::Eof},
      {"[1,", ErrorKind::Eof},
      {"{} {}", ErrorKind::Syntax},
      {"{\"a\" 1}", ErrorKind::Syntax},
      {"nul", ErrorKind::Eof},
      {"{\"a\":tru", ErrorKind::Eof},
      {"{\"a\":12.", ErrorKind::Eof},
      {"{\"a\":-", ErrorKind::Eof},
      {"{\"a\":1e+", ErrorKind::Eof},
      {"{\"a\":\"\\u12", ErrorKind::Eof},
      {"\"\\", ErrorKind::Eof},
      {"{\"a", ErrorKind::Eof},
      {"nux", ErrorKind::Syntax},
      {"tru ", ErrorKind::Syntax},
      {"{\"a\":12.x}", ErrorKind::Syntax},
      {"\"\\u12x\"", ErrorKind::Syntax},
      {"[1 2", ErrorKind::Syntax},
      {"01", ErrorKind::Syntax},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(kind_name(r.error().kind), kind_name(c.kind)) << c.text << ": " << r.error().message;
  }
}

TEST(JsonParse, KeepsDuplicateMembersInOrder) {
  auto r = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->as_object().size(), 3u);
  EXPECT_EQ(r->find("a")->as_double(), 3.0);
}

TEST(JsonParse, RefusesDeepNesting) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Syntax);
}

TEST(JsonParse, IntegerKinds) {
  auto r = parse(R"([1, -1, 1.0, 18446744073709551615])");
  ASSERT_TRUE(r);
  const auto& a = r->as_array();
  EXPECT_EQ(a[0].type(), Value::Type::UInt);
  EXPECT_EQ(a[1].type(), Value::Type::Int);
  EXPECT_EQ(a[2].type(), Value::Type::Float);
  EXPECT_EQ(a[3].type(), Value::Type::UInt);
}

constexpr std::array<std::string_view, 3> kNames{"id", "count", "note"};

struct Rec {
  std::string id;
  std::uint32_t count;
  std::optional<std::string> note;
};

Result<Rec> read_rec(const Value& v) {
  auto f = Fields::read(v, kNames, "struct Rec");
  if (!f) return std::unexpected(f.error());
  auto id = f->text("id");
  if (!id) return std::unexpected(id.error());
  auto count = f->u32("count");
  if (!count) return std::unexpected(count.error());
  auto note = f->opt_text("note");
  if (!note) return std::unexpected(note.error());
  return Rec{*id, *count, *note};
}

TEST(Fields, ReadsRecordsStrictly) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {R"({"id":"x","count":3})", ""},
      {R"({"id":"x","count":3,"note":null})", ""},
      {R"({"id":"x","count":3,"extra":{"id":1,"id":2}})", ""},
      {R"(["x",3,"n"])", ""},
      {R"(["x",3])", "invalid length 2, expected struct Rec with 3 elements"},
      {R"({"id":"x","id":"y","count":3})", "duplicate field `id`"},
      {R"({"id":"x"})", "missing field `count`"},
      {R"({"id":"x","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"x","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"x","count":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":5,"count":1})", "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct Rec"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = read_rec(*v);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
      EXPECT_EQ(r.error().kind, ErrorKind::Data);
    }
  }
}

enum class Mode { shift, manual, other };
constexpr std::array<std::pair<std::string_view, Mode>, 2> kModes{{{"shift", Mode::shift}, {"manual", Mode::manual}}};

TEST(Enums, OpenAndClosed) {
  auto read_open = [](std::string_view text) { return read_open_enum<Mode>(*parse(text), kModes, Mode::other); };
  EXPECT_EQ(*read_open(R"("shift")"), Mode::shift);
  EXPECT_EQ(*read_open(R"({"manual":null})"), Mode::manual);
  EXPECT_EQ(*read_open(R"("Shift")"), Mode::other);
  EXPECT_EQ(*read_open(R"({"later":null})"), Mode::other);
  EXPECT_FALSE(read_open(R"({"manual":true})"));
  EXPECT_FALSE(read_open(R"({})"));
  EXPECT_FALSE(read_open(R"({"a":null,"b":null})"));
  EXPECT_FALSE(read_open("3"));

  auto closed = read_closed_enum<Mode>(*parse(R"("later")"), kModes);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "unknown variant `later`, expected one of `shift`, `manual`");
}

TEST(Writers, NumbersAndLayout) {
  nlohmann::ordered_json j;
  j["b"] = 120.0;
  j["a"] = 0.1;
  j["list"] = nlohmann::ordered_json::array();
  j["obj"] = {{"x", true}};
  EXPECT_EQ(write_compact(j), R"({"b":120.0,"a":0.1,"list":[],"obj":{"x":true}})");
  EXPECT_EQ(write_pretty(j),
            "{\n  \"b\": 120.0,\n  \"a\": 0.1,\n  \"list\": [],\n  \"obj\": {\n    \"x\": true\n  }\n}");
  EXPECT_EQ(plain_number(120.0), "120");
  EXPECT_EQ(plain_number(1.5), "1.5");
  EXPECT_EQ(write_compact(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(Value, Pointer) {
  auto v = parse(R"({"data":{"sessionOutcome":"merged","list":[1,{"a/b":2}]}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->at_pointer("/data/sessionOutcome")->dump(), "\"merged\"");
  EXPECT_EQ(v->at_pointer("/data/list/1/a~1b")->dump(), "2");
  EXPECT_EQ(v->at_pointer("/data/missing"), nullptr);
}

}  // namespace
