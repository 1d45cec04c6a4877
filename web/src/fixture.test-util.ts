// A quiet EngineView for the tables: counting nothing, no status known.
import type { EngineView } from './types';

export const NOW = Date.UTC(2026, 2, 10, 15, 0, 0); // Tuesday 10 March 2026, 15:00 UTC

export function view(over: Partial<EngineView> = {}): EngineView {
  return {
    todayActiveSeconds: 0, breakActive: false, breakStartedAtMs: null, manualWorkDayActive: false,
    isOnAutoStopped: false, isOvertime: false, pauseReason: null, reclaimMinutes: null, scheduleMode: 'shift',
    consentOk: true, browserDetailOff: false, timezone: 'UTC', shiftStartMs: null, shiftEndMs: null,
    lastSyncedAtMs: null, running: true, memberName: 'Ada Lovelace', orgName: 'Analytical', onePerson: false,
    lastActiveTickAtMs: null, resumedAtMs: null, dayEndedToday: false, nowMs: NOW, updateRequired: false,
    appVersion: '0.8.0', projects: [], currentProjectId: null, awaitingStart: false, firstDay: false,
    countingSinceMs: null, readyAfterMs: null, role: 'member', reviewPending: false, noShifts: false,
    overtimeTailMinutes: 30, dayStartAuto: false, endedByMemberToday: false, dayEndedAtMs: null,
    dayStartedHow: null, dayStartedAtMs: null, backFromMs: null, reviewAfterMinutes: null, reviewSplitAtMs: null,
    otherAppCounts: false, ...over,
  };
}

export const HOUR = 3600000;
export const MIN = 60000;

/** A text as written with plain spaces, with the no-break space the clock times carry. */
export function clock(text: string): string {
  return text.replace(/(\d) ([AP]M)\b/g, '$1\u00a0$2');
}
