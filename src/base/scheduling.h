// How the agent's threads are scheduled: the ones no person waits on give way.
#pragma once

namespace vesk::rt {

// Schedules thread `tid` (0: the calling one) as background work that no person waits on:
// woken, it waits for the thread running on its CPU to finish its turn instead of
// preempting it (a waker preempted while it still holds the lock of the queue it posted to
// costs both threads another run each). Only a thread scheduled as usual is changed; false
// when nothing changed.
bool schedule_as_background(int tid = 0);
// Whether the calling thread runs as background work.
bool runs_as_background();
// The calling thread scheduled as usual again: a forked child or a thread about to exec,
// which would otherwise hand the background policy on to the program it becomes.
void schedule_as_usual();

}  // namespace vesk::rt
