#include "base/time.h"

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;
using vesk::Instant;

namespace {

Instant at(std::int64_t unix_secs, std::int64_t nanos = 0) {
  return Instant{std::chrono::seconds{unix_secs} + std::chrono::nanoseconds{nanos}};
}

// 2025-03-04T08:15:00Z
constexpr std::int64_t kMarch4 = 1741076100;

TEST(Rfc3339, ReadsAnyOffsetIntoUtc) {
  struct Case {
    const char* text;
    Instant want;
  };
  const Case cases[] = {
      {"2025-03-04T08:15:00Z", at(kMarch4)},
      {"2025-03-04T10:15:00+02:00", at(kMarch4)},
      {"2025-03-04T02:45:00-05:30", at(kMarch4)},
      {"2025-03-04T08:15:00-00:00", at(kMarch4)},
      {"2025-03-04t08:15:00z", at(kMarch4)},
      {"2025-03-04 08:15:00Z", at(kMarch4)},
      {"2025-03-04T08:15:00.5Z", at(kMarch4, 500'000'000)},
      {"2025-03-04T08:15:00.250Z", at(kMarch4, 250'000'000)},
      {"2025-03-04T08:15:00.123456Z", at(kMarch4, 123'456'000)},
      {"2025-03-04T08:15:00.123456789Z", at(kMarch4, 123'456'789)},
      // Digits below a nanosecond are dropped, not rounded.
      {"2025-03-04T08:15:00.1234567899999Z", at(kMarch4, 123'456'789)},
      {"2025-03-05T08:13:59.999+23:59", at(kMarch4 - 1, 999'000'000)},
      // The day before in UTC.
      {"2025-03-04T01:00:00+05:00", at(kMarch4 - (12 * 3600 + 15 * 60))},
      {"1970-01-01T00:00:00Z", at(0)},
      {"1969-12-31T23:59:59.9Z", at(-1, 900'000'000)},
      {"2024-02-29T00:00:00Z", at(1709164800)},
      // A leap second reads as the start of the next minute.
      {"2016-12-31T23:59:60Z", at(1483228800)},
  };
  for (const auto& c : cases) {
    auto got = vesk::parse_rfc3339(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Rfc3339, RefusesMalformedAndOutOfRange) {
  const char* cases[] = {
      "",
      "2025-03-04",
      "2025-03-04T08:15Z",
      "2025-03-04T08:15:00",
      "2025-03-04T08:15:00+02",
      "2025-03-04T08:15:00+0200",
      "2025-03-04T08:15:00+24:00",
      "2025-03-04T08:15:00+02:60",
      "2025-03-04T08:15:00.Z",
      "2025-03-04T08:15:00,5Z",
      "2025-03-04X08:15:00Z",
      "2025-03-04T08:15:00Z ",
      " 2025-03-04T08:15:00Z",
      "2025-3-04T08:15:00Z",
      "25-03-04T08:15:00Z",
      "+2025-03-04T08:15:00Z",
      "2025-13-04T08:15:00Z",
      "2025-00-04T08:15:00Z",
      "2025-02-29T08:15:00Z",
      "2025-04-31T08:15:00Z",
      "2025-03-04T24:00:00Z",
      "2025-03-04T08:60:00Z",
      "2025-03-04T08:15:61Z",
      "2025-03-04T08:15:00UTC",
      "2025-03-04T08:15:00Zjunk",
      "2025-03-04T08:1a:00Z",
      // Outside what a 64-bit nanosecond count holds.
      "0001-01-01T00:00:00Z",
      "1677-09-21T00:00:00Z",
      "2262-04-12T00:00:00Z",
      "9999-12-31T23:59:59Z",
  };
  for (const char* text : cases) EXPECT_FALSE(vesk::parse_rfc3339(text)) << text;
}

TEST(Rfc3339, WritesUtcWithFewestFractionDigits) {
  struct Case {
    Instant t;
    const char* text;
    const char* millis;
  };
  const Case cases[] = {
      {at(kMarch4), "2025-03-04T08:15:00Z", "2025-03-04T08:15:00.000Z"},
      {at(kMarch4, 250'000'000), "2025-03-04T08:15:00.250Z", "2025-03-04T08:15:00.250Z"},
      {at(kMarch4, 123'456'000), "2025-03-04T08:15:00.123456Z", "2025-03-04T08:15:00.123Z"},
      {at(kMarch4, 123'456'789), "2025-03-04T08:15:00.123456789Z", "2025-03-04T08:15:00.123Z"},
      {at(kMarch4, 1), "2025-03-04T08:15:00.000000001Z", "2025-03-04T08:15:00.000Z"},
      {at(kMarch4, 999'999'999), "2025-03-04T08:15:00.999999999Z", "2025-03-04T08:15:00.999Z"},
      {at(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      // Before the epoch the fraction still counts forward from the whole second.
      {at(-1, 900'000'000), "1969-12-31T23:59:59.900Z", "1969-12-31T23:59:59.900Z"},
      {at(-1, 1), "1969-12-31T23:59:59.000000001Z", "1969-12-31T23:59:59.000Z"},
      {Instant::max(), "2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854Z"},
      {Instant::min(), "1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesk::to_rfc3339(c.t), c.text);
    EXPECT_EQ(vesk::to_rfc3339_millis(c.t), c.millis);
    auto back = vesk::parse_rfc3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(Rfc3339, OffsetTextIsWrittenBackInUtc) {
  auto t = vesk::parse_rfc3339("2025-03-04T10:15:00+02:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(vesk::to_rfc3339(*t), "2025-03-04T08:15:00Z");
}

TEST(UnixMillis, FloorsAndSaturates) {
  EXPECT_EQ(vesk::to_unix_millis(at(kMarch4, 250'999'999)), kMarch4 * 1000 + 250);
  EXPECT_EQ(vesk::to_unix_millis(at(-1, 999'500'000)), -1);
  EXPECT_EQ(vesk::from_unix_millis(kMarch4 * 1000 + 250), at(kMarch4, 250'000'000));
  EXPECT_EQ(vesk::from_unix_millis(-1), at(-1, 999'000'000));
  EXPECT_EQ(vesk::from_unix_millis(std::numeric_limits<std::int64_t>::max()), Instant::max());
  EXPECT_EQ(vesk::from_unix_millis(std::numeric_limits<std::int64_t>::min()), Instant::min());
}

TEST(Dates, ParseAndFormat) {
  using namespace date;
  struct Good {
    const char* text;
    year_month_day want;
  };
  const Good good[] = {
      {"2025-03-04", 2025_y / March / 4},
      {"2024-02-29", 2024_y / February / 29},
      {"0001-01-01", 1_y / January / 1},
      {"9999-12-31", 9999_y / December / 31},
  };
  for (const auto& g : good) {
    auto d = vesk::parse_date(g.text);
    ASSERT_TRUE(d) << g.text;
    EXPECT_EQ(*d, g.want) << g.text;
    EXPECT_EQ(vesk::format_date(*d), g.text);
  }
  const char* bad[] = {"",
                       "2025-3-04",
                       "2025-03-4",
                       "2025/03/04",
                       "2025-02-29",
                       "2025-13-01",
                       "2025-00-10",
                       "2025-01-00",
                       "2025-03-04T00:00:00Z",
                       " 2025-03-04",
                       "2025-03-04 ",
                       "20250304",
                       "+2025-03-04"};
  for (const char* text : bad) EXPECT_FALSE(vesk::parse_date(text)) << text;
}

TEST(Zones, KnownAndUnknown) {
  EXPECT_NE(vesk::find_zone("Europe/Berlin"), nullptr);
  EXPECT_NE(vesk::find_zone("UTC"), nullptr);
  EXPECT_EQ(vesk::find_zone(""), nullptr);
  EXPECT_EQ(vesk::find_zone("Mars/Olympus_Mons"), nullptr);
  EXPECT_EQ(vesk::find_zone("../../etc/passwd"), nullptr);
}

TEST(Zones, LocalDates) {
  using namespace date;
  struct Case {
    const char* instant;
    const char* zone;
    year_month_day want;
  };
  const Case cases[] = {
      // East of UTC: the local day starts before the UTC day does.
      {"2025-03-04T14:59:59Z", "Asia/Tokyo", 2025_y / March / 4},
      {"2025-03-04T15:00:00Z", "Asia/Tokyo", 2025_y / March / 5},
      {"2025-12-31T15:00:00Z", "Asia/Tokyo", 2026_y / January / 1},
      // West of UTC: the local day lags behind.
      {"2025-03-05T04:59:59Z", "America/New_York", 2025_y / March / 4},
      {"2025-03-05T05:00:00Z", "America/New_York", 2025_y / March / 5},
      // Berlin on the day clocks go forward (2025-03-30, 02:00 CET -> 03:00 CEST):
      // local midnight is 23:00Z the day before, the next one 22:00Z the same day.
      {"2025-03-29T22:59:59Z", "Europe/Berlin", 2025_y / March / 29},
      {"2025-03-29T23:00:00Z", "Europe/Berlin", 2025_y / March / 30},
      {"2025-03-30T21:59:59Z", "Europe/Berlin", 2025_y / March / 30},
      {"2025-03-30T22:00:00Z", "Europe/Berlin", 2025_y / March / 31},
      // And on the day they go back (2025-10-26).
      {"2025-10-25T21:59:59Z", "Europe/Berlin", 2025_y / October / 25},
      {"2025-10-25T22:00:00Z", "Europe/Berlin", 2025_y / October / 26},
      {"2025-10-26T22:59:59Z", "Europe/Berlin", 2025_y / October / 26},
      {"2025-10-26T23:00:00Z", "Europe/Berlin", 2025_y / October / 27},
      // An unknown zone counts as UTC.
      {"2025-03-04T23:59:59Z", "Nowhere/Special", 2025_y / March / 4},
      {"2025-03-05T00:00:00Z", "", 2025_y / March / 5},
      {"2025-03-04T23:59:59Z", "UTC", 2025_y / March / 4},
  };
  for (const auto& c : cases) {
    auto t = vesk::parse_rfc3339(c.instant);
    ASSERT_TRUE(t) << c.instant;
    EXPECT_EQ(vesk::local_date(*t, c.zone), c.want) << c.instant << " in " << c.zone;
  }
}

TEST(Zones, ExtremeInstantsDoNotOverflow) {
  EXPECT_EQ(vesk::local_date(Instant::max(), "Asia/Tokyo"), date::year_month_day{date::year{2262} / 4 / 12});
  EXPECT_EQ(vesk::local_date(Instant::min(), "America/New_York"), date::year_month_day{date::year{1677} / 9 / 20});
}

}  // namespace
