// The stretches kept in engine-state.json until the sync worker has handled them.
#include "engine/sync_channel.h"
#include "engine/tracking_state.h"
#include "support/json_tree.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::testing;

namespace {

TEST(UnsentPayloads, RoundTripThroughTheStateFile) {
  engine::TrackingState s;
  s.member_id = "member-1";
  auto first = payload(1);
  auto second = payload(2);
  second.member_id.reset();
  second.last_app.reset();
  second.ended_by_end_day = true;
  second.current_project = "proj-1";
  engine::keep_unsent(s, first);
  engine::keep_unsent(s, second);
  const std::string text = engine::write_tracking_state(s);
  EXPECT_NE(text.find("\n  \"unsent_payloads\": [\n    {\n      \"session_id\": "), std::string::npos);
  EXPECT_EQ(engine::write_tracking_state(s), test::tree_of(s, [](json::Sink& w, const engine::TrackingState& x) {
                                               engine::write_tracking_state(w, x);
                                             }).dump(2));
  auto back = engine::parse_tracking_state(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->unsent_payloads, (std::vector<engine::SessionPayload>{first, second}));

  engine::forget_unsent(s, first);
  EXPECT_EQ(s.unsent_payloads, std::vector<engine::SessionPayload>{second});
  engine::forget_unsent(s, first);  // already gone: nothing else is touched
  EXPECT_EQ(s.unsent_payloads.size(), 1u);
}

TEST(UnsentPayloads, AnEmptyListLeavesTheFileAsBefore) {
  engine::TrackingState s;
  const std::string text = engine::write_tracking_state(s);
  EXPECT_EQ(text.find("unsent_payloads"), std::string::npos);
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_object().size(), engine::kTrackingStateKeys.size());
}

TEST(UnsentPayloads, ABrokenEntryMakesTheFileUnreadable) {
  const std::vector<std::string> bad{
      R"({"unsent_payloads": [{"session_id": "x"}]})",
      R"({"unsent_payloads": [], "unsent_payloads": []})",
      R"({"unsent_payloads": {}})",
  };
  for (const auto& text : bad) EXPECT_FALSE(engine::parse_tracking_state(text)) << text;
  auto ok = engine::parse_tracking_state(
      R"({"unsent_payloads": [{"session_id": "s", "started_at": "2026-01-05T08:00:00Z", "ended_at": "2026-01-05T09:00:00Z", "active_seconds": 60, "idle_seconds": 0, "break_seconds": 0}]})");
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_EQ(ok->unsent_payloads.size(), 1u);
  EXPECT_EQ(ok->unsent_payloads[0].member_id, std::nullopt);
}

}  // namespace
