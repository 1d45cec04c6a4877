// What the success page shows once the session has started.
#include "commands_fixture.h"

namespace vesk::commandtest {
namespace {

using commands::connected_page_data;

TEST(FirstWord, SplitsOnUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::optional<std::string> word;
  } cases[] = {
      {"Ada Lovelace", "Ada"},
      {"  \t Ada  Lovelace", "Ada"},
      {"Ada\xE2\x80\x83"
       "Byron",
       "Ada"},  // EM SPACE
      {"\xE3\x80\x80"
       "Ren\xC3\xA9",
       "Ren\xC3\xA9"},  // IDEOGRAPHIC SPACE before
      {"Grace", "Grace"},
      {"   ", std::nullopt},
      {"\xC2\xA0", std::nullopt},  // NO-BREAK SPACE only
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::first_word(c.name), c.word) << c.name;
}

TEST(TwelveHourTime, HourWithoutLeadingZeroInTheMembersZone) {
  struct Case {
    const char* at;
    const char* zone;
    const char* text;
  } cases[] = {
      {"2026-03-02T08:05:59Z", "Europe/Berlin", "9:05 AM"},
      {"2026-03-02T13:30:00Z", "UTC", "1:30 PM"},
      {"2026-03-02T00:07:00Z", "UTC", "12:07 AM"},
      {"2026-03-02T12:00:00Z", "UTC", "12:00 PM"},
      {"2026-07-02T22:45:00Z", "America/New_York", "6:45 PM"},
      {"2026-03-02T22:45:00Z", "Nowhere/Unknown", "10:45 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::twelve_hour_time(at(c.at), c.zone), c.text) << c.at << " " << c.zone;
}

class PageData : public CommandsFrame {
 protected:
  void SetUp() override {
    CommandsFrame::SetUp();
    e = make_engine();
    ASSERT_TRUE(e);
    e->session_live = true;
  }
  // A counting member: a status with consent and a shift around the clock's 10:00 UTC.
  void hold_status() {
    auto st = e->state.lock();
    st->member_id = "m-7";
    st->awaiting_start = false;
    auto ms = e->status.lock();
    engine::StatusRules rules;
    rules.zone = "Europe/Berlin";
    rules.consent_ok = true;
    rules.scheduleMode = api::ScheduleMode::shift;
    rules.shift_window = std::pair{at("2026-03-02T08:00:00Z"), at("2026-03-02T16:00:00Z")};
    ms->rules = rules;
    ms->memberName = "  Ada Lovelace";
  }
  std::shared_ptr<engine::Engine> e;
};

TEST_F(PageData, WithoutAStatusOnlyTheDashboard) {
  {
    auto st = e->state.lock();
    st->last_synced_at = at("2026-03-02T09:00:00Z");
    st->resumed_at = at("2026-03-02T08:00:00Z");
    e->status.lock()->memberName = "Ada Lovelace";
  }
  auto data = connected_page_data(*e, "https://x/dashboard");
  EXPECT_EQ(data.dashboard, "https://x/dashboard");
  EXPECT_FALSE(data.counting);
  EXPECT_FALSE(data.saved_at);
  EXPECT_FALSE(data.first_name);
}

TEST_F(PageData, CountsOnlyWhenEveryConditionHolds) {
  hold_status();
  EXPECT_TRUE(connected_page_data(*e, "d").counting);

  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"session not live", [&] { e->session_live = false; }},
      {"token expired", [&] { e->state.lock()->token_expired = true; }},
      {"no consent", [&] { e->status.lock()->rules->consent_ok = false; }},
      {"awaiting the start", [&] { e->state.lock()->awaiting_start = true; }},
      {"outside the shift", [&] { clock->set_wall(at("2026-03-02T20:00:00Z")); }},
  };
  for (const auto& c : cases) {
    hold_status();
    e->session_live = true;
    e->state.lock()->token_expired = false;
    clock->set_wall(at("2026-03-02T10:00:00Z"));
    c.change();
    EXPECT_FALSE(connected_page_data(*e, "d").counting) << c.name;
  }
}

TEST_F(PageData, SavedTimeOnlyWhenTheLastSyncFollowsTheResume) {
  hold_status();
  struct Case {
    const char* synced;
    const char* resumed;
    std::optional<std::string> saved;
  } cases[] = {
      {"2026-03-02T09:05:00Z", "2026-03-02T08:00:00Z", "10:05 AM"},
      {"2026-03-02T09:05:00.5Z", "2026-03-02T09:05:00.5Z", "10:05 AM"},
      {"2026-03-02T09:05:00.4Z", "2026-03-02T09:05:00.5Z", std::nullopt},
      {"2026-03-01T23:59:00Z", "2026-03-02T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    {
      auto st = e->state.lock();
      st->last_synced_at = at(c.synced);
      st->resumed_at = at(c.resumed);
    }
    EXPECT_EQ(connected_page_data(*e, "d").saved_at, c.saved) << c.synced << " / " << c.resumed;
  }
  e->state.lock()->resumed_at.reset();
  EXPECT_FALSE(connected_page_data(*e, "d").saved_at);
}

TEST_F(PageData, FirstNameFromTheStatus) {
  hold_status();
  EXPECT_EQ(connected_page_data(*e, "d").first_name, "Ada");
  e->status.lock()->memberName = " \t ";
  EXPECT_FALSE(connected_page_data(*e, "d").first_name);
  e->status.lock()->memberName.reset();
  EXPECT_FALSE(connected_page_data(*e, "d").first_name);
}

}  // namespace
}  // namespace vesk::commandtest
