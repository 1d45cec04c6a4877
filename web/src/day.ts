// The day screen's decisions: the day state, the content it shows and each content's
// ring, texts and buttons. Pure: the view renders what these return.
import { breakSoFar, countedToday } from './counters';
import { clockTime, firstName, formatDuration } from './format';
import type { EngineView } from './types';

export type Tone = 'plain' | 'quiet' | 'brk' | 'clay';

export type DayState =
  | { kind: 'break'; minutes: number; since: string | null }
  | { kind: 'complete'; total: number; shiftStart: string | null }
  | { kind: 'preShift'; start: string }
  | { kind: 'dayOff' }
  | { kind: 'overtime'; seconds: number; tail: number; autoEnd: string | null; shiftEnd: string | null }
  | { kind: 'paused'; reason: 'idle' | 'unfocused' | 'on_dashboard'; elapsed: number; scheduled: number | null }
  | { kind: 'counting'; elapsed: number; scheduled: number | null; shiftEnd: string | null }
  | { kind: 'none' };

export type ContentKind =
  | 'notCountingHere' | 'doneForToday' | 'notCountingYet' | 'waitingForSchedule' | 'readyToStart'
  | 'countingFirstDay' | 'counting' | 'paused' | 'onBreak' | 'startsOnItsOwn' | 'noShifts' | 'dayOff'
  | 'overtime' | 'wrap';

export const RING_CIRCUMFERENCE = 515.2;
const FIRST_DAY_SECONDS = 30600;

export interface Ring {
  fill: number;
  color: 'sage' | 'sage-deep' | 'ink-48' | 'brk';
  dim: boolean;
  first: boolean;
  /** Seconds shown as "1h 02m", or a plain figure with a small unit ("12" "m"), or a clock time. */
  number: { seconds: number } | { value: string; unit: string } | { text: string };
  caption: string;
  label: string;
}

export interface Button {
  label: string;
  kind: 'primary' | 'outline' | 'quiet';
  cmd: string;
  args?: Record<string, unknown>;
}

export interface Content {
  kind: ContentKind;
  status?: { text: string; tone: Tone };
  heading?: string;
  ring?: Ring;
  texts: string[];
  /** The first-day "Counting since" line, the focus target after "Start my day". */
  countingSince?: string;
  buttons: Button[];
  hint?: string;
  /** Counting contents carry the review note, the project picker, the browser note, the break/end row. */
  extras: { review: boolean; picker: boolean; browserNote: boolean; actionRow: boolean };
}

const NO_EXTRAS = { review: false, picker: false, browserNote: false, actionRow: false };

/** The scheduled seconds S, or null when the day has no shift instants. */
export function scheduledSeconds(v: EngineView): number | null {
  if (v.scheduleMode !== 'shift' || v.shiftStartMs === null || v.shiftEndMs === null) return null;
  return Math.max(0, Math.floor((v.shiftEndMs - v.shiftStartMs) / 1000));
}

// A shift whose start equals its end gives S = 0, which counts as no schedule: a
// division by it would draw a NaN or an endless arc.
function usable(s: number | null): number | null {
  return s !== null && s > 0 ? s : null;
}

function time(ms: number | null, v: EngineView): string | null {
  return ms === null ? null : clockTime(ms, v.timezone);
}

export function overtimeTail(minutes: number | null): number {
  const tail = typeof minutes === 'number' && Number.isFinite(minutes) ? Math.floor(minutes) : 30;
  return Math.min(Math.max(tail, 0), 60);
}

export function dayState(v: EngineView): DayState {
  const s = scheduledSeconds(v);
  if (v.breakActive) {
    return { kind: 'break', minutes: Math.floor(breakSoFar(v) / 60), since: time(v.breakStartedAtMs, v) };
  }
  const outside = v.pauseReason === 'outside_shift';
  if (v.isOnAutoStopped || v.dayEndedToday || (outside && v.todayActiveSeconds > 0)) {
    return { kind: 'complete', total: v.todayActiveSeconds, shiftStart: time(v.shiftStartMs, v) };
  }
  if (outside && v.shiftStartMs !== null && v.nowMs < v.shiftStartMs) {
    return { kind: 'preShift', start: clockTime(v.shiftStartMs, v.timezone) };
  }
  if (outside) return { kind: 'dayOff' };
  if (v.isOvertime && v.pauseReason === null) {
    const tail = overtimeTail(v.overtimeTailMinutes);
    const end = v.shiftEndMs;
    return {
      kind: 'overtime',
      seconds: end === null ? 0 : Math.max(0, Math.floor((v.nowMs - end) / 1000)),
      tail,
      autoEnd: end === null ? null : clockTime(end + tail * 60000, v.timezone),
      shiftEnd: time(end, v),
    };
  }
  if (v.pauseReason === 'idle' || v.pauseReason === 'unfocused' || v.pauseReason === 'on_dashboard') {
    return { kind: 'paused', reason: v.pauseReason, elapsed: v.todayActiveSeconds, scheduled: s };
  }
  if (v.pauseReason === null && v.running) {
    return { kind: 'counting', elapsed: countedToday(v), scheduled: s, shiftEnd: time(v.shiftEndMs, v) };
  }
  return { kind: 'none' };
}

export function contentKind(v: EngineView, state: DayState): ContentKind {
  const manual = v.scheduleMode === 'manual';
  const m = manual && !v.breakActive && !v.manualWorkDayActive;
  if (v.pauseReason === 'other_app_counts') return 'notCountingHere';
  if (m && (v.dayEndedToday || v.endedByMemberToday)) return 'doneForToday';
  if (state.kind === 'none') {
    if (m && v.dayStartAuto) return 'notCountingYet';
    if (!manual) return 'waitingForSchedule';
    return 'readyToStart';
  }
  switch (state.kind) {
    case 'counting': return v.firstDay ? 'countingFirstDay' : 'counting';
    case 'paused': return 'paused';
    case 'break': return 'onBreak';
    case 'preShift': return 'startsOnItsOwn';
    case 'dayOff': return v.noShifts ? 'noShifts' : 'dayOff';
    case 'overtime': return 'overtime';
    default: return 'wrap';
  }
}

/** Fill of the first-day ring: at least a sliver, over S or 30,600 s. */
export function firstDayFill(elapsed: number, scheduled: number | null): number {
  return Math.max(0.02, elapsed / (usable(scheduled) ?? FIRST_DAY_SECONDS));
}

/** Fill of the counting and paused rings: 0 without a usable S. */
export function scheduledFill(elapsed: number, scheduled: number | null): number {
  const s = usable(scheduled);
  return s === null ? 0 : elapsed / s;
}

/** The arc's dash offset, with one decimal. */
export function ringOffset(fill: number): string {
  const f = Number.isFinite(fill) ? Math.min(Math.max(fill, 0), 1) : 0;
  return (RING_CIRCUMFERENCE * (1 - f)).toFixed(1);
}

export function reviewText(v: EngineView): string | null {
  const after = v.reviewAfterMinutes;
  if (v.scheduleMode !== 'manual' || after === null || v.reviewSplitAtMs === null) return null;
  if (!(after > 0) || after % 60 !== 0) return null;
  return `You've counted ${after / 60} hours today. Time after ${clockTime(v.reviewSplitAtMs, v.timezone)} waits for review.`;
}

export function startedHow(v: EngineView): { text: string; hint: string | null } | null {
  if (v.dayStartedHow === null || v.dayStartedAtMs === null) return null;
  const at = clockTime(v.dayStartedAtMs, v.timezone);
  switch (v.dayStartedHow) {
    case 'start_my_day': return { text: `You pressed Start my day at ${at}.`, hint: null };
    case 'start_now': return { text: `You pressed Start now at ${at}.`, hint: null };
    case 'auto': return { text: `Vesk started your day at ${at}.`, hint: null };
    case 'again': return { text: `Counting again since ${at}.`, hint: null };
    case 'back':
      return {
        text: `Back at ${at}, counting again.`,
        hint: v.backFromMs === null ? null
          : `No activity from ${clockTime(v.backFromMs, v.timezone)} to ${at}, so that time doesn't count.`,
      };
    default: return null;
  }
}

export const OTHER_APP_TEXT =
  "Your team counts with the Chrome extension, so time from this app doesn't count. Ask your admin to switch you.";

function countedRing(seconds: number, fill: number, color: Ring['color']): Ring {
  return {
    fill, color, dim: false, first: false, number: { seconds },
    caption: 'counted today', label: `${formatDuration(seconds)} counted today`,
  };
}

function named(base: string, v: EngineView): string {
  const name = firstName(v.memberName);
  return name === null ? base : `${base}, ${name}`;
}

export function dayContent(v: EngineView): Content {
  const state = dayState(v);
  const kind = contentKind(v, state);
  const today = v.todayActiveSeconds;
  const c: Content = { kind, texts: [], buttons: [], extras: NO_EXTRAS };
  const counting = { review: v.reviewPending, picker: true, browserNote: true, actionRow: true };
  switch (kind) {
    case 'notCountingHere':
      c.status = { text: 'Not counting', tone: 'quiet' };
      c.ring = { ...countedRing(today, 0, 'sage-deep'), dim: true };
      c.texts = [OTHER_APP_TEXT];
      break;
    case 'doneForToday': {
      c.status = { text: named('Done for today', v), tone: 'plain' };
      c.ring = countedRing(today, 1, 'sage-deep');
      if (v.dayEndedAtMs !== null) {
        const at = clockTime(v.dayEndedAtMs, v.timezone);
        c.texts = [v.endedByMemberToday ? `You ended your day at ${at}.`
          : `You weren't active after ${at}, so your day ended then.`];
      }
      c.buttons = [
        { label: 'Recap your day', kind: 'primary', cmd: 'open_dashboard', args: { path: '/dashboard' } },
        {
          label: v.dayStartAuto && !v.endedByMemberToday ? 'Start now' : 'Start again',
          kind: 'outline', cmd: 'work_day_start', args: { startNow: false },
        },
      ];
      c.hint = v.dayStartAuto
        ? v.endedByMemberToday
          ? "Vesk won't start your day again today. Tomorrow, it starts when you're first active."
          : "If you're active again today, Vesk starts counting again."
        : 'Tomorrow, your day starts when you press Start my day.';
      break;
    }
    case 'notCountingYet':
      c.status = { text: 'Not counting yet', tone: 'quiet' };
      c.ring = { ...countedRing(today, 0, 'sage-deep'), dim: true, label: `Not counting yet, ${formatDuration(today)} today` };
      c.texts = ['Vesk starts counting when you start working.'];
      c.hint = "Checking Vesk doesn't start it.";
      c.buttons = [{ label: 'Start now', kind: 'quiet', cmd: 'work_day_start', args: { startNow: true } }];
      break;
    case 'waitingForSchedule':
      c.heading = 'Waiting for your schedule';
      c.texts = ['Vesk starts counting on its own when your schedule begins.'];
      break;
    case 'readyToStart':
      c.heading = 'Ready to start your day?';
      c.texts = ['Nothing counts until you start.'];
      c.buttons = [{ label: 'Start my day', kind: 'primary', cmd: 'work_day_start', args: { startNow: false } }];
      break;
    case 'countingFirstDay': {
      const st = state as Extract<DayState, { kind: 'counting' }>;
      c.status = { text: 'Counting', tone: 'plain' };
      c.ring = { ...countedRing(st.elapsed, firstDayFill(st.elapsed, st.scheduled), 'sage'), first: true };
      if (v.countingSinceMs !== null) {
        c.countingSince = `Counting since ${clockTime(v.countingSinceMs, v.timezone)}, when you started your day.`;
      }
      c.extras = counting;
      break;
    }
    case 'counting': {
      const st = state as Extract<DayState, { kind: 'counting' }>;
      const s = usable(st.scheduled);
      c.status = { text: 'Counting', tone: 'plain' };
      c.ring = {
        fill: scheduledFill(st.elapsed, st.scheduled), color: 'sage-deep', dim: false, first: false,
        number: { seconds: st.elapsed },
        caption: s !== null ? `of ${formatDuration(s)} scheduled` : 'counted today',
        label: `${formatDuration(st.elapsed)} counted`,
      };
      const review = reviewText(v);
      const how = startedHow(v);
      const line = st.shiftEnd !== null ? `Your day ends at ${st.shiftEnd}.` : review ?? how?.text ?? null;
      if (line !== null) c.texts.push(line);
      if (st.shiftEnd === null && review === null && how?.hint) c.texts.push(how.hint);
      c.extras = counting;
      break;
    }
    case 'paused': {
      const st = state as Extract<DayState, { kind: 'paused' }>;
      c.status = { text: 'Paused', tone: 'brk' };
      c.ring = {
        fill: scheduledFill(st.elapsed, st.scheduled), color: 'ink-48', dim: true, first: false,
        number: { seconds: st.elapsed }, caption: 'saved and safe', label: `${formatDuration(st.elapsed)} counted, paused`,
      };
      c.texts = [{
        idle: 'Counting starts again when you are back.',
        unfocused: 'Your screen is locked or asleep. Counting starts again when you are back.',
        on_dashboard: 'Time on Vesk itself does not count. Counting carries on when you switch back.',
      }[st.reason]];
      c.extras = { review: false, picker: true, browserNote: false, actionRow: true };
      break;
    }
    case 'onBreak': {
      const st = state as Extract<DayState, { kind: 'break' }>;
      c.status = { text: st.since !== null ? `On a break since ${st.since}` : 'On a break', tone: 'brk' };
      c.ring = {
        fill: 0, color: 'brk', dim: false, first: false, number: { value: String(st.minutes), unit: 'm' },
        caption: 'on your break', label: `${st.minutes} break minutes`,
      };
      c.texts = ['Eat something, take a walk. Counting waits for you.'];
      c.buttons = [{ label: 'End my break', kind: 'primary', cmd: 'break_end' }];
      c.hint = `${formatDuration(today)} counted today`;
      break;
    }
    case 'startsOnItsOwn': {
      const st = state as Extract<DayState, { kind: 'preShift' }>;
      c.status = { text: 'Starts on its own', tone: 'quiet' };
      c.ring = {
        fill: 0, color: 'sage-deep', dim: true, first: false, number: { text: st.start },
        caption: 'your day starts', label: `Your day starts at ${st.start}`,
      };
      c.texts = [`Vesk starts counting at ${st.start}. Nothing to press.`];
      break;
    }
    case 'noShifts': {
      const lead = v.role === 'owner' || v.role === 'admin' || v.role === 'manager';
      c.heading = 'No shifts scheduled';
      c.texts = [lead ? 'Vesk starts counting on its own when you have a shift. Add one on Vesk.'
        : 'Vesk starts counting on its own when you have a shift. Ask your team, or see the schedule on Vesk.'];
      c.buttons = [lead
        ? { label: 'Open the schedule', kind: 'outline', cmd: 'open_dashboard', args: { path: '/dashboard/shifts' } }
        : { label: 'See the schedule', kind: 'outline', cmd: 'open_dashboard', args: { path: '/dashboard/my-schedule' } }];
      break;
    }
    case 'dayOff':
      c.heading = 'No work day today';
      c.texts = ['Enjoy the day off.'];
      break;
    case 'overtime': {
      const st = state as Extract<DayState, { kind: 'overtime' }>;
      const m = Math.floor(st.seconds / 60);
      c.status = { text: 'In overtime', tone: 'brk' };
      c.ring = {
        fill: st.tail > 0 ? Math.min(1, m / st.tail) : 1, color: 'brk', dim: false, first: false,
        number: { value: String(m), unit: 'm' }, caption: 'extra time, counted', label: `${m} minutes of overtime`,
      };
      c.texts = [(st.shiftEnd !== null ? `Your day ended at ${st.shiftEnd}. ` : '') + 'This time counts as overtime'
        + (st.autoEnd !== null ? ` and wraps up on its own at ${st.autoEnd}` : '') + '.'];
      c.buttons = [{ label: 'End my day', kind: 'primary', cmd: 'work_day_end' }];
      c.hint = `${formatDuration(today)} counted today. It is okay to call it a day.`;
      break;
    }
    case 'wrap': {
      const st = state as Extract<DayState, { kind: 'complete' }>;
      c.status = { text: named("That's a wrap", v), tone: 'plain' };
      c.ring = countedRing(st.total, 1, 'sage-deep');
      c.texts = [st.shiftStart !== null ? `Counting starts again tomorrow at ${st.shiftStart}.`
        : 'Start again whenever you are ready.'];
      c.buttons = [{ label: 'Recap my day', kind: 'primary', cmd: 'open_dashboard', args: { path: '/dashboard' } }];
      if (v.scheduleMode === 'manual' && !v.dayEndedToday) {
        c.buttons.push({ label: 'Start my day', kind: 'outline', cmd: 'work_day_start', args: { startNow: false } });
      }
      break;
    }
  }
  return c;
}

/** Lead of the away-time question. */
export function awayLead(minutes: number): string {
  return `You were away for ${minutes} ${minutes === 1 ? 'minute' : 'minutes'}.`;
}
