// Live counters and the ordering rule of engine views. "Now" is always the view's
// nowMs, never the page's clock, so the figures move only when a new view arrives.
import type { EngineView } from './types';

/** Counted today, with the minute in progress (at most 59 s of it) while counting. */
export function countedToday(v: EngineView): number {
  let seconds = v.todayActiveSeconds;
  if (v.running && v.pauseReason === null && v.consentOk === true) {
    const last = Math.max(v.lastActiveTickAtMs ?? 0, v.resumedAtMs ?? 0);
    if (last > 0) seconds += Math.min(Math.max(Math.floor((v.nowMs - last) / 1000), 0), 59);
  }
  return seconds;
}

/** Seconds of the running break. */
export function breakSoFar(v: EngineView): number {
  if (!v.breakActive || v.breakStartedAtMs === null) return 0;
  return Math.max(Math.floor((v.nowMs - v.breakStartedAtMs) / 1000), 0);
}

/** Newest nowMs wins; an equal nowMs replaces. */
export function newerView(shown: EngineView | null, received: EngineView): EngineView {
  return shown !== null && shown.nowMs > received.nowMs ? shown : received;
}

/** A counter that tells whether a reply still belongs to the latest request. */
export class Counter {
  private value = 0;
  raise(): number {
    this.value += 1;
    return this.value;
  }
  isCurrent(token: number): boolean {
    return token === this.value;
  }
}

/** Delay of the next engine poll: 1 s while focused, else 20 ms past the next whole minute. */
export function pollDelay(focused: boolean, pageNowMs: number): number {
  return focused ? 1000 : 60000 - (pageNowMs % 60000) + 20;
}
