#include "sync/sync_requests.h"
#include "sync/sync_fixture.h"
#include "sync/sync_round.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk;
using namespace vesk::sync;
using namespace vesk::testing;

namespace {

std::vector<std::string> ids(const std::vector<api::SyncRequest>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.session_id.substr(0, 8));
  return out;
}

TEST(FormatRfc3339, AlwaysThreeFractionDigitsInUtc) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-01-05T09:00:00Z", "2026-01-05T09:00:00.000Z"},
      {"2026-01-05T09:00:00.5Z", "2026-01-05T09:00:00.500Z"},
      {"2026-01-05T09:00:00.123999999Z", "2026-01-05T09:00:00.123Z"},
      {"2026-01-05T10:00:00.25+01:00", "2026-01-05T09:00:00.250Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(format_rfc3339(at(in)), want) << in;
}

TEST(BuildSyncRequest, ClosingRequestBody) {
  auto p = payload(1);
  p.ended_by_end_day = true;
  p.current_project = "proj-9";
  std::vector<engine::ClosedObservation> hints = {hint(0), hint(1)};
  hints[1].domain = "example.com";
  hints[1].page_title = "Docs";
  hints[1].kind = api::ObservationKind::idle;
  auto built = build_sync_request(hints, p, at("2026-01-05T08:46:00.000999Z"));
  EXPECT_EQ(built.observations, 2u);
  EXPECT_EQ(
      api::write_sync_request(built.request),
      R"({"active_seconds":2400.0,"break_seconds":0.0,"domain":null,"end_reason":"member_end_day",)"
      R"("ended_at":"2026-01-05T08:45:30.123Z","idle_seconds":300.0,"is_overtime":false,)"
      R"("observations":[)"
      R"({"app_name":"App 0","domain":null,"ended_at":"2026-01-05T09:01:00.000Z","observation_kind":"active","page_title":null,"started_at":"2026-01-05T09:00:00.000Z"},)"
      R"({"app_name":"App 1","domain":"example.com","ended_at":"2026-01-05T09:02:00.000Z","observation_kind":"idle","page_title":"Docs","started_at":"2026-01-05T09:01:00.000Z"}],)"
      R"("page_title":"Terminal","project_id":"proj-9","session_id":"00000001-0000-4000-8000-000000000000",)"
      R"("started_at":"2026-01-05T08:00:00.000Z","synced_at":"2026-01-05T08:46:00.000Z"})");
}

TEST(BuildSyncRequest, PageTitleFallsBackToTheAppNameThenNone) {
  auto p = payload(1);
  p.last_page_title = "Inbox";
  EXPECT_EQ(build_sync_request({}, p, p.ended_at).request.page_title, "Inbox");
  p.last_page_title.reset();
  EXPECT_EQ(build_sync_request({}, p, p.ended_at).request.page_title, "Terminal");
  p.last_app.reset();
  EXPECT_EQ(build_sync_request({}, p, p.ended_at).request.page_title, std::nullopt);
  EXPECT_EQ(build_sync_request({}, p, p.ended_at).request.end_reason, std::nullopt);
}

TEST(BuildSyncRequest, CarriesAtMostTheFirstHundredObservations) {
  std::vector<engine::ClosedObservation> hints;
  for (int i = 0; i < 130; ++i) hints.push_back(hint(i));
  auto built = build_sync_request(hints, payload(1), at("2026-01-05T10:00:00Z"));
  ASSERT_EQ(built.observations, 100u);
  ASSERT_EQ(built.request.observations.size(), 100u);
  EXPECT_EQ(built.request.observations.front().app_name, "App 0");
  EXPECT_EQ(built.request.observations.back().app_name, "App 99");
}

TEST(BuildOpenSessionRequest, ReportsTheSessionTotals) {
  auto s = open_session_state();
  s.session_idle_seconds = 120;
  s.active_seconds_delta = 60;  // only part unreported: the request still carries totals
  s.pending_hints = {hint(0)};
  auto built = build_open_session_request(s, at("2026-01-05T09:10:00Z"));
  ASSERT_TRUE(built);
  EXPECT_EQ(
      api::write_sync_request(built->request),
      R"({"active_seconds":600.0,"break_seconds":0.0,"domain":"docs.example.com","idle_seconds":120.0,)"
      R"("is_overtime":false,"observations":[{"app_name":"App 0","domain":null,"ended_at":"2026-01-05T09:01:00.000Z",)"
      R"("observation_kind":"active","page_title":null,"started_at":"2026-01-05T09:00:00.000Z"}],)"
      R"("page_title":"Firefox","project_id":"proj-1","session_id":"00000007-0000-4000-8000-000000000000",)"
      R"("started_at":"2026-01-05T09:00:00.000Z","synced_at":"2026-01-05T09:10:00.000Z"})");
  s.session_id.reset();
  EXPECT_FALSE(build_open_session_request(s, at("2026-01-05T09:10:00Z")));
}

TEST(MergePendingSync, OneEntryPerSessionNewestByTotals) {
  auto older = request(1, 600, 2);
  older.ended_at = "2026-01-05T09:10:00.000Z";
  older.project_id = "old-project";
  auto other = request(2, 60);
  auto newer = request(1, 900, 3);
  newer.project_id = "new-project";
  newer.end_reason = "member_end_day";
  newer.ended_at = "2026-01-05T09:15:00.000Z";
  auto merged = merge_pending_sync({older, other, newer});
  ASSERT_EQ(ids(merged), (std::vector<std::string>{"00000001", "00000002"}));
  const auto& m = merged[0];
  EXPECT_EQ(m.active_seconds, 900);
  EXPECT_EQ(m.project_id, "new-project");
  EXPECT_EQ(m.ended_at, "2026-01-05T09:10:00.000Z") << "the older ended_at is kept";
  EXPECT_EQ(m.end_reason, "member_end_day") << "taken from the newer when the older had none";
  EXPECT_EQ(m.observations.size(), 5u);

  // A smaller or equal total keeps the older fields, and the observations still join.
  auto later_smaller = request(1, 600, 1);
  later_smaller.project_id = "smaller";
  auto kept = merge_pending_sync({newer, later_smaller});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].project_id, "new-project");
  EXPECT_EQ(kept[0].observations.size(), 4u);
  auto tie = request(1, 900);
  tie.project_id = "tie";
  EXPECT_EQ(merge_pending_sync({newer, tie})[0].project_id, "new-project");
  // Totals count idle and break seconds too.
  auto idle_heavy = request(1, 0);
  idle_heavy.idle_seconds = 1000;
  idle_heavy.project_id = "idle";
  EXPECT_EQ(merge_pending_sync({newer, idle_heavy})[0].project_id, "idle");
}

TEST(MergePendingSync, Bounds) {
  // 101 observations of one session keep the last 100.
  auto a = request(1, 60, 60);
  auto b = request(1, 120, 41);
  for (auto& o : b.observations) o.label = "second";
  auto merged = merge_pending_sync({a, b});
  ASSERT_EQ(merged.size(), 1u);
  ASSERT_EQ(merged[0].observations.size(), 100u);
  EXPECT_EQ(merged[0].observations.front().app_name, "App 1");
  EXPECT_EQ(merged[0].observations.back().label, "second");

  // 51 sessions keep the newest 50.
  std::vector<api::SyncRequest> many;
  for (int i = 0; i < 51; ++i) many.push_back(request(i, 60));
  auto bounded = merge_pending_sync(many);
  ASSERT_EQ(bounded.size(), 50u);
  EXPECT_EQ(bounded.front().session_id, sid(1));
  EXPECT_EQ(bounded.back().session_id, sid(50));
}

TEST(QueueSyncRequest, DropsRefusedAndMerges) {
  engine::TrackingState s;
  s.refused_sessions = {sid(3)};
  queue_sync_request(s, request(1, 60));
  queue_sync_request(s, request(3, 60));
  queue_sync_request(s, request(1, 120));
  ASSERT_EQ(ids(s.pending_sync), std::vector<std::string>{"00000001"});
  EXPECT_EQ(s.pending_sync[0].active_seconds, 120);
}

TEST(RecordRefusedSession, KeepsFiftyDropsQueuedAndClosesTheOpenSession) {
  auto s = open_session_state();
  s.pending_hints = {hint(0)};
  s.pending_sync = {request(7, 60), request(2, 60), request(7, 120)};
  for (int i = 100; i < 150; ++i) s.refused_sessions.push_back(sid(i));
  record_refused_session(s, sid(7));
  ASSERT_EQ(s.refused_sessions.size(), 50u);
  EXPECT_EQ(s.refused_sessions.front(), sid(101)) << "the oldest leaves";
  EXPECT_EQ(s.refused_sessions.back(), sid(7));
  EXPECT_EQ(ids(s.pending_sync), std::vector<std::string>{"00000002"});
  EXPECT_FALSE(s.session_id);
  EXPECT_EQ(s.session_active_seconds, 0u);
  EXPECT_EQ(s.active_seconds_delta, 0u);
  EXPECT_EQ(s.today_active_seconds, 600u) << "the day's totals stay";

  // Known again: not added twice.
  record_refused_session(s, sid(7));
  EXPECT_EQ(s.refused_sessions.size(), 50u);
  EXPECT_EQ(std::count(s.refused_sessions.begin(), s.refused_sessions.end(), sid(7)), 1);
}

TEST(IsUnacknowledged, ComparesEveryField) {
  auto a = request(1, 60, 1);
  EXPECT_FALSE(is_unacknowledged({request(2, 60), a}, a));
  auto changed_seconds = a;
  changed_seconds.idle_seconds = 1;
  auto changed_obs = a;
  changed_obs.observations[0].page_title = "t";
  auto changed_optional = a;
  changed_optional.domain = "";
  for (const auto& r : {changed_seconds, changed_obs, changed_optional}) EXPECT_TRUE(is_unacknowledged({a}, r));
  EXPECT_TRUE(is_unacknowledged({}, a));
}

TEST(OverflowSeconds, WholeSecondsBoundedByTheSession) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> given;
    std::uint64_t counted, elapsed, want;
  };
  const Case cases[] = {
      {90.9, 600, 600, 90},        {0.0, 600, 600, 0},      {-5.0, 600, 600, 0},
      {std::nullopt, 600, 600, 0}, {inf, 600, 600, 0},      {std::nan(""), 600, 600, 0},
      {1e300, 600, 700, 600},      {5000.0, 600, 400, 400}, {600.0, 600, 600, 600},
  };
  for (const auto& c : cases)
    EXPECT_EQ(overflow_seconds(c.given, c.counted, c.elapsed), c.want)
        << (c.given ? *c.given : -1.0) << " " << c.counted << " " << c.elapsed;
}

TEST(StoredCount, WholeNumberLimitedToWhatWasCarried) {
  const std::tuple<double, std::size_t, std::size_t> cases[] = {
      {2.7, 5, 2}, {0.0, 5, 0}, {-3.0, 5, 0}, {std::nan(""), 5, 0}, {10.0, 5, 5}, {1e300, 5, 5}, {5.0, 5, 5},
  };
  for (const auto& [stored, carried, want] : cases) EXPECT_EQ(stored_count(stored, carried), want) << stored;
}

}  // namespace
