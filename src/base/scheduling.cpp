#include "base/scheduling.h"

#include <sched.h>

namespace vesk::rt {

bool schedule_as_background(int tid) {
  if (::sched_getscheduler(tid) != SCHED_OTHER) return false;
  const sched_param none{};
  return ::sched_setscheduler(tid, SCHED_BATCH, &none) == 0;
}

bool runs_as_background() { return ::sched_getscheduler(0) == SCHED_BATCH; }

void schedule_as_usual() {
  if (!runs_as_background()) return;
  const sched_param none{};
  (void)::sched_setscheduler(0, SCHED_OTHER, &none);
}

}  // namespace vesk::rt
