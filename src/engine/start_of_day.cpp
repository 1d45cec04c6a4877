#include "engine/start_of_day.h"

#include "engine/engine_view.h"

namespace vesk::engine {

bool note_ready_not_now(Engine& engine) {
  std::string zone = read_day_mode_and_zone(engine).zone;
  Date today = to_local_date(engine.clock.wall_now(), zone);
  std::optional<std::string> member_id;
  {
    auto st = engine.state.lock();
    if (!st->awaiting_start) return false;
    member_id = st->member_id;
  }
  if (!member_id) return false;
  auto book = engine.start_book.lock();
  MemberStart& entry = book->members[*member_id];
  if (entry.started || entry.notNowOn) return false;
  entry.notNowOn = today;
  return true;
}

bool note_ready(Engine& engine) {
  Instant now = engine.clock.wall_now();
  std::optional<Date> armed;
  {
    auto status = engine.status.lock();
    if (status->rules) {
      std::optional<Instant> next = shift_window_now(*status, now);
      // Only a shift that has not begun yet arms the reminder, for the day it begins on.
      if (next && status->rules->shift_window && *next == status->rules->shift_window->first)
        armed = to_local_date(*next, status->rules->zone);
    }
  }
  bool write = false;
  if (armed) {
    std::optional<std::string> member_id;
    bool waiting = false;
    {
      auto st = engine.state.lock();
      waiting = st->awaiting_start;
      member_id = st->member_id;
    }
    if (waiting && member_id) {
      auto book = engine.start_book.lock();
      MemberStart& entry = book->members[*member_id];
      if (!entry.started) entry.armedOn = armed;
      write = true;
    }
  }
  return note_ready_not_now(engine) || write;
}

void save_start_book(Engine& engine) {
  auto book = engine.start_book.lock();
  write_start_day(engine, *book);
}

void mark_ready_not_now(Engine& engine) {
  if (note_ready_not_now(engine)) save_start_book(engine);
}

void acknowledge_ready(Engine& engine) {
  if (note_ready(engine)) save_start_book(engine);
}

bool start_reminder_due(Engine& engine) {
  auto st = engine.state.lock();
  if (!engine.session_live.load() || !st->awaiting_start || engine.screen_locked.load() || !st->member_id) return false;
  auto status = engine.status.lock();
  if (!status->rules) return false;
  auto book = engine.start_book.lock();
  auto it = book->members.find(*st->member_id);
  if (it == book->members.end()) return false;
  const MemberStart& entry = it->second;
  if (entry.started) return false;
  const StatusRules& rules = *status->rules;
  Instant now = engine.clock.wall_now();
  Date today = to_local_date(now, rules.zone);
  if (rules.trackingPaused || entry.shownOn == today) return false;

  auto in_shift = [&] {
    if (!rules.shift_window) return false;
    const auto& [start, end] = *rules.shift_window;
    return start <= now && now <= end + rules.overtime_tail;
  };
  if (entry.armedOn == today && rules.scheduleMode != api::ScheduleMode::manual && in_shift()) return true;

  if (entry.reminderShown || !entry.notNowOn || !(*entry.notNowOn < today)) return false;
  auto moment = engine.moment.lock();
  if (!*moment || to_local_date(**moment, rules.zone) != today) return false;
  return rules.scheduleMode == api::ScheduleMode::manual || in_shift();
}

void record_reminder_shown(Engine& engine) {
  std::string zone = read_day_mode_and_zone(engine).zone;
  Date today = to_local_date(engine.clock.wall_now(), zone);
  std::optional<std::string> member_id = engine.state.lock()->member_id;
  if (!member_id) return;
  auto book = engine.start_book.lock();
  MemberStart& entry = book->members[*member_id];
  if (entry.armedOn == today)
    entry.armedOn.reset();
  else
    entry.reminderShown = true;
  entry.shownOn = today;
  write_start_day(engine, *book);
}

}  // namespace vesk::engine
