// The client's total time-out: 15 s from the start of a request until its body has been
// read. Slow by nature (label integration); the four requests run at once.
#include "api/client.h"
#include "api/day_action.h"
#include "api/token_exchange.h"
#include "base/log.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/test_base_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace vesk;
using namespace vesk::api;
using Clock = std::chrono::steady_clock;

namespace {

test::FakeReply trickle(int status) {
  test::FakeReply r = test::json_reply(std::string(64, ' ') + R"({"data":{},"success":true})", status);
  r.piece_size = 1;  // about 90 s for the whole body
  r.piece_gap = std::chrono::milliseconds(1000);
  return r;
}

template <class F>
auto timed(F f) {
  return std::async(std::launch::async, [f] {
    auto start = Clock::now();
    auto result = f();
    return std::make_pair(std::move(result), Clock::now() - start);
  });
}

TEST(RequestTimeout, SlowBodyOrSlowHeadFailsAfterFifteenSeconds) {
  test::FakeService service;
  test::set_base_url(service.url());
  std::optional<test::LogCapture> capture(std::in_place);

  service.on("GET", "/api/v1/status", trickle(200));
  service.on("POST", "/api/v1/day", trickle(200));
  service.on("POST", "/api/v1/desktop/token", trickle(200));
  test::FakeReply late = test::json_reply("{}", 200);
  late.delay = std::chrono::seconds(40);
  service.on("GET", "/api/v1/consent", late);

  auto status = timed([] { return fetch_extension_status("t"); });
  auto day = timed([] { return post_day_action("t", DayAction::end); });
  auto exchange = timed([] { return exchange_desktop_token("c", "v"); });
  auto consent = timed([] { return fetch_consent_status("t"); });

  auto check_time = [](Clock::duration d) {
    EXPECT_GE(d, std::chrono::milliseconds(14'500));
    EXPECT_LT(d, std::chrono::seconds(30));
  };

  auto [s, s_time] = status.get();
  ASSERT_FALSE(s);
  ASSERT_TRUE(std::holds_alternative<Network>(s.error()));
  EXPECT_TRUE(std::get<Network>(s.error()).message.starts_with("bad status response: "));
  check_time(s_time);

  // A 2xx head makes the day action's unreadable body "not readable", not an error.
  auto [d, d_time] = day.get();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, DayActionOutcome(DayActionNotReadable{}));
  check_time(d_time);

  auto [e, e_time] = exchange.get();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), ApiError(Network{"bad exchange response"}));
  check_time(e_time);

  auto [c, c_time] = consent.get();
  ASSERT_FALSE(c);
  ASSERT_TRUE(std::holds_alternative<Network>(c.error()));
  EXPECT_FALSE(std::get<Network>(c.error()).message.starts_with("bad consent response")) << "no reply at all";
  check_time(c_time);

  auto lines = capture->lines();
  capture.reset();
  EXPECT_TRUE(lines.empty()) << "an unreadable exchange body is not logged";
  service.stop();
}

}  // namespace
