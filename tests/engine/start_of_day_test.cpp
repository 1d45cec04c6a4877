#include "engine/start_of_day.h"

#include "engine/start_book.h"
#include "engine_fixture.h"

#include <functional>

namespace vesk::engine {
namespace {

using std::chrono::minutes;
using testing::at;
using testing::day;
using testing::EngineTest;
namespace fs = std::filesystem;

// A member waiting for the start of the day on a shift of 09:00 to 17:00 UTC.
class StartOfDayTest : public EngineTest {
 public:
  using EngineTest::clock;
  void SetUp() override {
    EngineTest::SetUp();
    reset();
  }
  // A fresh engine on an empty data folder.
  void reset() {
    fs::remove_all(dir_);
    clock->set_wall(at("2025-03-04T08:00:00Z"));
    e_ = load();
    {
      auto st = e_->state.lock();
      st->member_id = "m-1";
      st->awaiting_start = true;
      st->last_pause_reason = PauseReason::awaiting_start;
    }
    e_->session_live = true;
    StatusRules r;
    r.consent_ok = true;
    r.scheduleMode = api::ScheduleMode::shift;
    r.shift_window = std::pair{at("2025-03-04T09:00:00Z"), at("2025-03-04T17:00:00Z")};
    e_->status.lock()->rules = r;
    e_->start_book.lock()->members["m-1"] = MemberStart{};
  }

  StatusRules& rules() { return *e_->status.lock()->rules; }
  MemberStart& entry() { return e_->start_book.lock()->members["m-1"]; }
  MemberStart saved_entry() {
    auto book = parse_book(get("start-day.json"));
    EXPECT_TRUE(book) << (book ? "" : book.error().message);
    return book ? book->members["m-1"] : MemberStart{};
  }
  bool book_written() { return fs::exists(dir_ / "start-day.json"); }

  std::shared_ptr<Engine> e_;
};

TEST_F(StartOfDayTest, NotNowKeepsTheFirstDate) {
  mark_ready_not_now(*e_);
  EXPECT_EQ(saved_entry().notNowOn, day("2025-03-04"));
  clock->set_wall(at("2025-03-05T08:00:00Z"));
  fs::remove(dir_ / "start-day.json");
  mark_ready_not_now(*e_);
  EXPECT_FALSE(book_written()) << "nothing changed, nothing written";
  EXPECT_EQ(entry().notNowOn, day("2025-03-04"));
}

TEST_F(StartOfDayTest, NotNowIsIgnoredUnlessWaitingForANewMember) {
  struct Case {
    const char* name;
    std::function<void(StartOfDayTest&)> set;
  } cases[] = {
      {"not awaiting the start", [](StartOfDayTest& t) { t.e_->state.lock()->awaiting_start = false; }},
      {"already started", [](StartOfDayTest& t) { t.entry().started = true; }},
      {"no member", [](StartOfDayTest& t) { t.e_->state.lock()->member_id.reset(); }},
  };
  for (const auto& k : cases) {
    reset();
    k.set(*this);
    Book before = *e_->start_book.lock();
    mark_ready_not_now(*e_);
    acknowledge_ready(*e_);
    EXPECT_EQ(e_->start_book.lock()->members["m-1"].notNowOn, std::nullopt) << k.name;
    EXPECT_EQ(e_->start_book.lock()->members["m-1"].armedOn, std::nullopt) << k.name;
  }
}

TEST_F(StartOfDayTest, NotNowCreatesAMissingEntry) {
  e_->start_book.lock()->members.clear();
  mark_ready_not_now(*e_);
  MemberStart m = saved_entry();
  EXPECT_FALSE(m.started);
  EXPECT_EQ(m.notNowOn, day("2025-03-04"));
}

TEST_F(StartOfDayTest, ReadyBeforeTheShiftArmsTodaysReminder) {
  acknowledge_ready(*e_);
  MemberStart m = saved_entry();
  EXPECT_EQ(m.armedOn, day("2025-03-04"));
  EXPECT_EQ(m.notNowOn, day("2025-03-04"));
}

TEST_F(StartOfDayTest, ReadyDuringOrAfterTheShiftOnlyRecordsANotNow) {
  for (const char* now : {"2025-03-04T09:00:00Z", "2025-03-04T12:00:00Z", "2025-03-04T18:00:00Z"}) {
    reset();
    clock->set_wall(at(now));
    acknowledge_ready(*e_);
    MemberStart m = saved_entry();
    EXPECT_EQ(m.armedOn, std::nullopt) << now;
    EXPECT_EQ(m.notNowOn, day("2025-03-04")) << now;
  }
  // Without a status (or in manual mode) there is no shift to be ready for.
  for (bool manual : {false, true}) {
    reset();
    if (manual)
      rules().scheduleMode = api::ScheduleMode::manual;
    else
      e_->status.lock()->rules.reset();
    acknowledge_ready(*e_);
    EXPECT_EQ(saved_entry().armedOn, std::nullopt);
    EXPECT_EQ(saved_entry().notNowOn, day("2025-03-04"));
  }
}

// The member's dates: 23:30 UTC is already the next day in Tokyo.
TEST_F(StartOfDayTest, DatesAreTheMembersLocalDates) {
  rules().zone = "Asia/Tokyo";
  rules().shift_window = std::pair{at("2025-03-05T00:00:00Z"), at("2025-03-05T08:00:00Z")};
  clock->set_wall(at("2025-03-04T23:30:00Z"));
  acknowledge_ready(*e_);
  EXPECT_EQ(saved_entry().armedOn, day("2025-03-05"));
  EXPECT_EQ(saved_entry().notNowOn, day("2025-03-05"));
}

// A ready late in the evening for a shift past midnight arms the day the shift begins on;
// the not-now stays the day of the answer.
TEST_F(StartOfDayTest, ReadyBeforeMidnightArmsTheDayOfTheStart) {
  rules().shift_window = std::pair{at("2025-03-05T00:30:00Z"), at("2025-03-05T08:30:00Z")};
  clock->set_wall(at("2025-03-04T23:30:00Z"));
  acknowledge_ready(*e_);
  EXPECT_EQ(saved_entry().armedOn, day("2025-03-05"));
  EXPECT_EQ(saved_entry().notNowOn, day("2025-03-04"));
}

TEST_F(StartOfDayTest, ReminderDueRule) {
  struct Case {
    const char* name;
    std::function<void(StartOfDayTest&)> set;
    bool due;
  } cases[] = {
      // Armed for today's shift.
      {"armed, at the shift start", [](StartOfDayTest& t) { t.clock->set_wall(at("2025-03-04T09:00:00Z")); }, true},
      {"armed, before the shift", [](StartOfDayTest& t) { t.clock->set_wall(at("2025-03-04T08:59:59Z")); }, false},
      {"armed, end of the tail", [](StartOfDayTest& t) { t.clock->set_wall(at("2025-03-04T17:30:00Z")); }, true},
      {"armed, past the tail", [](StartOfDayTest& t) { t.clock->set_wall(at("2025-03-04T17:30:01Z")); }, false},
      {"armed yesterday",
       [](StartOfDayTest& t) {
         t.entry().armedOn = day("2025-03-03");
         t.clock->set_wall(at("2025-03-04T10:00:00Z"));
       },
       false},
      {"armed, manual mode",
       [](StartOfDayTest& t) {
         t.rules().scheduleMode = api::ScheduleMode::manual;
         t.clock->set_wall(at("2025-03-04T10:00:00Z"));
       },
       false},
      // The general gates.
      {"shown today already",
       [](StartOfDayTest& t) {
         t.entry().shownOn = day("2025-03-04");
         t.clock->set_wall(at("2025-03-04T10:00:00Z"));
       },
       false},
      {"team pause",
       [](StartOfDayTest& t) {
         t.rules().trackingPaused = true;
         t.clock->set_wall(at("2025-03-04T10:00:00Z"));
       },
       false},
      {"screen locked",
       [](StartOfDayTest& t) {
         t.e_->screen_locked = true;
         t.clock->set_wall(at("2025-03-04T10:00:00Z"));
       },
       false},
      {"session not live",
       [](StartOfDayTest& t) {
         t.e_->session_live = false;
         t.clock->set_wall(at("2025-03-04T10:00:00Z"));
       },
       false},
      {"started",
       [](StartOfDayTest& t) {
         t.entry().started = true;
         t.clock->set_wall(at("2025-03-04T10:00:00Z"));
       },
       false},
      {"no entry",
       [](StartOfDayTest& t) {
         t.e_->start_book.lock()->members.clear();
         t.clock->set_wall(at("2025-03-04T10:00:00Z"));
       },
       false},
      {"no status",
       [](StartOfDayTest& t) {
         t.e_->status.lock()->rules.reset();
         t.clock->set_wall(at("2025-03-04T10:00:00Z"));
       },
       false},
  };
  for (const auto& k : cases) {
    reset();
    entry().armedOn = day("2025-03-04");
    k.set(*this);
    EXPECT_EQ(start_reminder_due(*e_), k.due) << k.name;
  }
}

TEST_F(StartOfDayTest, ReminderAfterANotNow) {
  struct Case {
    const char* name;
    std::function<void(StartOfDayTest&)> set;
    bool due;
  } cases[] = {
      {"manual mode, unlocked today", [](StartOfDayTest& t) { t.rules().scheduleMode = api::ScheduleMode::manual; },
       true},
      {"shift mode, inside the shift", [](StartOfDayTest&) {}, true},
      {"shift mode, before the shift", [](StartOfDayTest& t) { t.clock->set_wall(at("2025-03-05T08:00:00Z")); }, false},
      {"unknown mode, no shift",
       [](StartOfDayTest& t) {
         t.rules().scheduleMode = api::ScheduleMode::other;
         t.rules().shift_window.reset();
       },
       false},
      {"not now given today", [](StartOfDayTest& t) { t.entry().notNowOn = day("2025-03-05"); }, false},
      {"no moment today", [](StartOfDayTest& t) { *t.e_->moment.lock() = at("2025-03-04T18:00:00Z"); }, false},
      {"no moment at all", [](StartOfDayTest& t) { t.e_->moment.lock()->reset(); }, false},
      {"shown once before", [](StartOfDayTest& t) { t.entry().reminderShown = true; }, false},
  };
  for (const auto& k : cases) {
    reset();
    rules().shift_window = std::pair{at("2025-03-05T09:00:00Z"), at("2025-03-05T17:00:00Z")};
    entry().notNowOn = day("2025-03-04");
    clock->set_wall(at("2025-03-05T07:00:00Z"));
    touch_moment(*e_);  // unlocked this morning
    clock->set_wall(at("2025-03-05T10:00:00Z"));
    k.set(*this);
    EXPECT_EQ(start_reminder_due(*e_), k.due) << k.name;
  }
}

TEST_F(StartOfDayTest, ShowingTheReminderConsumesIt) {
  // The armed reminder: shown once today, the arming gone, the not-now reminder kept.
  entry().armedOn = day("2025-03-04");
  clock->set_wall(at("2025-03-04T09:05:00Z"));
  ASSERT_TRUE(start_reminder_due(*e_));
  record_reminder_shown(*e_);
  MemberStart m = saved_entry();
  EXPECT_EQ(m.armedOn, std::nullopt);
  EXPECT_EQ(m.shownOn, day("2025-03-04"));
  EXPECT_FALSE(m.reminderShown);
  EXPECT_FALSE(start_reminder_due(*e_));

  // The not-now reminder, on a later day in manual mode: shown once, then never again.
  rules().scheduleMode = api::ScheduleMode::manual;
  entry().notNowOn = day("2025-03-04");
  clock->set_wall(at("2025-03-05T07:00:00Z"));
  touch_moment(*e_);
  ASSERT_TRUE(start_reminder_due(*e_));
  record_reminder_shown(*e_);
  m = saved_entry();
  EXPECT_TRUE(m.reminderShown);
  EXPECT_EQ(m.shownOn, day("2025-03-05"));
  clock->set_wall(at("2025-03-06T07:00:00Z"));
  touch_moment(*e_);
  EXPECT_FALSE(start_reminder_due(*e_));
}

TEST_F(StartOfDayTest, RecordWithoutAMemberRecordsNothing) {
  e_->state.lock()->member_id.reset();
  record_reminder_shown(*e_);
  EXPECT_FALSE(book_written());
}

TEST_F(StartOfDayTest, FailedWriteIsRetriedByTheNextSave) {
  mark_ready_not_now(*e_);
  std::string first = get("start-day.json");
  // A folder where the temporary file goes makes the write fail.
  fs::create_directory(dir_ / "start-day.json.tmp");
  clock->set_wall(at("2025-03-04T09:30:00Z"));
  record_reminder_shown(*e_);
  EXPECT_TRUE(e_->start_book_unsaved.load());
  EXPECT_EQ(get("start-day.json"), first);
  EXPECT_TRUE(entry().reminderShown) << "the book in memory keeps the change";
  auto l = lines();
  ASSERT_FALSE(l.empty());
  EXPECT_TRUE(l.back().starts_with("start day: start day write: ")) << l.back();

  fs::remove(dir_ / "start-day.json.tmp");
  persist_engine_state(*e_);
  EXPECT_FALSE(e_->start_book_unsaved.load());
  EXPECT_TRUE(saved_entry().reminderShown);
  EXPECT_EQ(saved_entry().shownOn, day("2025-03-04"));
}

}  // namespace
}  // namespace vesk::engine
