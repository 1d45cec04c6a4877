import { describe, expect, test } from 'vitest';
import {
  awayLead, contentKind, dayContent, dayState, firstDayFill, overtimeTail, reviewText, ringOffset,
  scheduledFill, scheduledSeconds, startedHow,
} from './day';
import { clock, HOUR, MIN, NOW, view } from './fixture.test-util';
import type { EngineView } from './types';

const shift = (startOffset: number, endOffset: number): Partial<EngineView> => ({
  scheduleMode: 'shift', shiftStartMs: NOW + startOffset, shiftEndMs: NOW + endOffset,
});

describe('day state and content, first match', () => {
  const cases: [string, Partial<EngineView>, string, string][] = [
    ['other app counts wins over everything', { pauseReason: 'other_app_counts', breakActive: true }, 'break', 'notCountingHere'],
    ['a break', { breakActive: true, breakStartedAtMs: NOW - 5 * MIN }, 'break', 'onBreak'],
    ['auto stopped', { isOnAutoStopped: true }, 'complete', 'wrap'],
    ['day ended', { dayEndedToday: true }, 'complete', 'wrap'],
    ['outside the shift with time counted', { pauseReason: 'outside_shift', todayActiveSeconds: 60, ...shift(HOUR, 2 * HOUR) }, 'complete', 'wrap'],
    ['before the shift', { pauseReason: 'outside_shift', ...shift(HOUR, 2 * HOUR) }, 'preShift', 'startsOnItsOwn'],
    ['after the shift start, nothing counted', { pauseReason: 'outside_shift', ...shift(-HOUR, HOUR) }, 'dayOff', 'dayOff'],
    ['day off without shifts', { pauseReason: 'outside_shift', noShifts: true }, 'dayOff', 'noShifts'],
    ['overtime', { isOvertime: true, ...shift(-9 * HOUR, -10 * MIN) }, 'overtime', 'overtime'],
    ['overtime while paused is a pause', { isOvertime: true, pauseReason: 'idle' }, 'paused', 'paused'],
    ['paused: unfocused', { pauseReason: 'unfocused' }, 'paused', 'paused'],
    ['paused: on the dashboard', { pauseReason: 'on_dashboard' }, 'paused', 'paused'],
    ['counting', {}, 'counting', 'counting'],
    ['counting, first day', { firstDay: true }, 'counting', 'countingFirstDay'],
    ['not running, by the schedule', { running: false }, 'none', 'waitingForSchedule'],
    ['team paused, manual', { pauseReason: 'team_paused', scheduleMode: 'manual' }, 'none', 'readyToStart'],
    ['manual with auto start', { running: false, scheduleMode: 'manual', dayStartAuto: true }, 'none', 'notCountingYet'],
    ['manual, open work day, auto start', { running: false, scheduleMode: 'manual', dayStartAuto: true, manualWorkDayActive: true }, 'none', 'readyToStart'],
    ['manual, ended by the member', { scheduleMode: 'manual', endedByMemberToday: true }, 'counting', 'doneForToday'],
    ['manual, day ended', { scheduleMode: 'manual', dayEndedToday: true }, 'complete', 'doneForToday'],
    ['manual on a break is no done-for-today', { scheduleMode: 'manual', dayEndedToday: true, breakActive: true }, 'break', 'onBreak'],
    ['no schedule mode known', { running: false, scheduleMode: null }, 'none', 'waitingForSchedule'],
  ];
  test.each(cases)('%s', (_name, over, state, content) => {
    const v = view(over);
    const s = dayState(v);
    expect(s.kind).toBe(state);
    expect(contentKind(v, s)).toBe(content);
  });
});

describe('rings', () => {
  test('S is the shift in whole seconds, none without both instants or in manual mode', () => {
    expect(scheduledSeconds(view(shift(-HOUR, 7 * HOUR)))).toBe(28800);
    expect(scheduledSeconds(view({ ...shift(-HOUR, 7 * HOUR), scheduleMode: 'manual' }))).toBeNull();
    expect(scheduledSeconds(view({ shiftStartMs: NOW }))).toBeNull();
    expect(scheduledSeconds(view(shift(HOUR, 0)))).toBe(0);
  });

  test.each([
    ['0 elapsed still shows a sliver', 0, 28800, 0.02],
    ['without S it fills over 30,600 s', 15300, null, 0.5],
    ['S = 0 counts as no S', 15300, 0, 0.5],
    ['over S', 28800, 28800, 1],
  ])('first day: %s', (_name, elapsed, s, fill) => expect(firstDayFill(elapsed, s)).toBeCloseTo(fill, 6));

  test.each([
    [14400, 28800, 0.5],
    [14400, null, 0],
    [14400, 0, 0],
  ])('counting and paused fill %d / %s', (elapsed, s, fill) => expect(scheduledFill(elapsed, s)).toBe(fill));

  test('a zero-length shift draws finite rings', () => {
    const zero = shift(-HOUR, -HOUR);
    for (const over of [{ firstDay: true }, {}, { pauseReason: 'idle' as const }]) {
      const ring = dayContent(view({ ...zero, ...over, todayActiveSeconds: 600 })).ring!;
      expect(Number.isFinite(ring.fill)).toBe(true);
      expect(ringOffset(ring.fill)).toMatch(/^\d+\.\d$/);
    }
    const counting = dayContent(view({ ...zero, todayActiveSeconds: 600 })).ring!;
    expect(counting.fill).toBe(0);
    expect(counting.caption).toBe('counted today');
    expect(dayContent(view({ ...zero, firstDay: true, todayActiveSeconds: 15300 })).ring!.fill).toBeCloseTo(0.5);
  });

  test.each([
    [0, '515.2'], [0.5, '257.6'], [1, '0.0'], [1.7, '0.0'], [0.333, '343.6'],
  ])('fill %d offsets the dash by %s', (fill, offset) => expect(ringOffset(fill)).toBe(offset));

  test.each([
    [90, 60], [null, 30], [45, 45], [-5, 0], [12.9, 12], [Number.POSITIVE_INFINITY, 30],
  ])('overtime tail of %s minutes is %d', (minutes, tail) => expect(overtimeTail(minutes)).toBe(tail));

  test('45 minutes of overtime with a tail of 30 fill the ring', () => {
    const c = dayContent(view({ isOvertime: true, ...shift(-9 * HOUR, -45 * MIN), overtimeTailMinutes: 30 }));
    expect(c.ring!.fill).toBe(1);
    expect(c.ring!.label).toBe('45 minutes of overtime');
    expect(c.texts).toEqual([clock('Your day ended at 2:15 PM. This time counts as overtime and wraps up on its own at 2:45 PM.')]);
  });

  test('overtime without a shift end', () => {
    const c = dayContent(view({ isOvertime: true, overtimeTailMinutes: null }));
    expect(c.ring!.fill).toBe(0);
    expect(c.texts).toEqual(['This time counts as overtime.']);
  });
});

describe('texts of the contents', () => {
  test('counting: shift end first, caption of S', () => {
    const c = dayContent(view({
      ...shift(-HOUR, 7 * HOUR), todayActiveSeconds: 3600, dayStartedHow: 'auto', dayStartedAtMs: NOW - HOUR,
    }));
    expect(c.status).toEqual({ text: 'Counting', tone: 'plain' });
    expect(c.ring!.caption).toBe('of 8h 00m scheduled');
    expect(c.ring!.label).toBe('1h 00m counted');
    expect(c.texts).toEqual([clock('Your day ends at 10:00 PM.')]);
    expect(c.extras).toEqual({ review: false, picker: true, browserNote: true, actionRow: true });
  });

  test.each([
    [90, null],
    [120, clock("You've counted 2 hours today. Time after 2:00 PM waits for review.")],
    [0, null],
  ])('review after %d minutes', (after, text) => {
    expect(reviewText(view({ scheduleMode: 'manual', reviewAfterMinutes: after, reviewSplitAtMs: NOW - HOUR }))).toBe(text);
  });

  test('manual counting shows the review text before the started-how text', () => {
    const c = dayContent(view({
      scheduleMode: 'manual', manualWorkDayActive: true, reviewAfterMinutes: 120, reviewSplitAtMs: NOW - HOUR,
      dayStartedHow: 'back', dayStartedAtMs: NOW - 2 * HOUR, backFromMs: NOW - 3 * HOUR,
    }));
    expect(c.texts).toEqual([clock("You've counted 2 hours today. Time after 2:00 PM waits for review.")]);
  });

  test('started "back" adds its hint when nothing else was shown', () => {
    const c = dayContent(view({
      scheduleMode: 'manual', manualWorkDayActive: true, dayStartedHow: 'back',
      dayStartedAtMs: NOW - 2 * HOUR, backFromMs: NOW - 3 * HOUR,
    }));
    expect(c.texts).toEqual([clock('Back at 1:00 PM, counting again.'),
      clock("No activity from 12:00 PM to 1:00 PM, so that time doesn't count.")]);
  });

  test.each([
    ['start_my_day', clock('You pressed Start my day at 1:00 PM.')],
    ['start_now', clock('You pressed Start now at 1:00 PM.')],
    ['auto', clock('Vesk started your day at 1:00 PM.')],
    ['again', clock('Counting again since 1:00 PM.')],
  ] as const)('started how: %s', (how, text) => {
    expect(startedHow(view({ dayStartedHow: how, dayStartedAtMs: NOW - 2 * HOUR }))).toEqual({ text, hint: null });
    expect(startedHow(view({ dayStartedHow: how, dayStartedAtMs: null }))).toBeNull();
  });

  test('first day: the counting-since line', () => {
    const c = dayContent(view({ firstDay: true, countingSinceMs: NOW - 30 * MIN, todayActiveSeconds: 0 }));
    expect(c.ring).toMatchObject({ first: true, color: 'sage', fill: 0.02, caption: 'counted today', label: '0h 00m counted today' });
    expect(c.countingSince).toBe(clock('Counting since 2:30 PM, when you started your day.'));
  });

  test.each([
    [{ endedByMemberToday: true, dayEndedAtMs: NOW - HOUR }, clock('You ended your day at 2:00 PM.'), 'Start again',
      'Tomorrow, your day starts when you press Start my day.'],
    [{ dayEndedToday: true, dayEndedAtMs: NOW - HOUR }, clock("You weren't active after 2:00 PM, so your day ended then."), 'Start again',
      'Tomorrow, your day starts when you press Start my day.'],
    [{ dayEndedToday: true, dayStartAuto: true }, null, 'Start now', "If you're active again today, Vesk starts counting again."],
    [{ endedByMemberToday: true, dayStartAuto: true }, null, 'Start again',
      "Vesk won't start your day again today. Tomorrow, it starts when you're first active."],
  ])('done for today %#', (over, text, again, hint) => {
    const c = dayContent(view({ scheduleMode: 'manual', running: false, todayActiveSeconds: 7200, ...over }));
    expect(c.kind).toBe('doneForToday');
    expect(c.status!.text).toBe('Done for today, Ada');
    expect(c.texts).toEqual(text === null ? [] : [text]);
    expect(c.buttons.map((b) => [b.label, b.cmd, b.args])).toEqual([
      ['Recap your day', 'open_dashboard', { path: '/dashboard' }],
      [again, 'work_day_start', { startNow: false }],
    ]);
    expect(c.hint).toBe(hint);
  });

  test('names: the second form without a first name', () => {
    expect(dayContent(view({ isOnAutoStopped: true, memberName: null })).status!.text).toBe("That's a wrap");
    expect(dayContent(view({ isOnAutoStopped: true, memberName: '' })).status!.text).toBe("That's a wrap");
    expect(dayContent(view({ isOnAutoStopped: true })).status!.text).toBe("That's a wrap, Ada");
  });

  test.each([
    [{ shiftStartMs: NOW - 8 * HOUR }, clock('Counting starts again tomorrow at 7:00 AM.'), ['Recap my day']],
    [{ scheduleMode: 'manual' as const, isOnAutoStopped: true, manualWorkDayActive: true }, 'Start again whenever you are ready.', ['Recap my day', 'Start my day']],
  ])('wrap %#', (over, text, buttons) => {
    const c = dayContent(view({ isOnAutoStopped: true, ...over }));
    expect(c.kind).toBe('wrap');
    expect(c.texts).toEqual([text]);
    expect(c.buttons.map((b) => b.label)).toEqual(buttons);
  });

  test.each([
    ['owner', 'Open the schedule', '/dashboard/shifts'],
    ['manager', 'Open the schedule', '/dashboard/shifts'],
    ['member', 'See the schedule', '/dashboard/my-schedule'],
    [null, 'See the schedule', '/dashboard/my-schedule'],
  ] as const)('no shifts for %s', (role, label, path) => {
    const c = dayContent(view({ pauseReason: 'outside_shift', noShifts: true, role }));
    expect(c.buttons).toEqual([{ label, kind: 'outline', cmd: 'open_dashboard', args: { path } }]);
  });

  test('break: minutes and the since time', () => {
    const c = dayContent(view({ breakActive: true, breakStartedAtMs: NOW - 12 * MIN - 30000, todayActiveSeconds: 3600 }));
    expect(c.status).toEqual({ text: clock('On a break since 2:47 PM'), tone: 'brk' });
    expect(c.ring).toMatchObject({ number: { value: '12', unit: 'm' }, label: '12 break minutes', fill: 0 });
    expect(c.hint).toBe('1h 00m counted today');
  });

  test('starts on its own', () => {
    const c = dayContent(view({ pauseReason: 'outside_shift', ...shift(2 * HOUR, 10 * HOUR) }));
    expect(c.ring).toMatchObject({ number: { text: clock('5:00 PM') }, label: clock('Your day starts at 5:00 PM'), dim: true });
    expect(c.texts).toEqual([clock('Vesk starts counting at 5:00 PM. Nothing to press.')]);
  });

  test('not counting yet starts now', () => {
    const c = dayContent(view({ running: false, scheduleMode: 'manual', dayStartAuto: true, todayActiveSeconds: 60 }));
    expect(c.ring!.label).toBe('Not counting yet, 0h 01m today');
    expect(c.buttons).toEqual([{ label: 'Start now', kind: 'quiet', cmd: 'work_day_start', args: { startNow: true } }]);
  });
});

test.each([
  [0, 'You were away for 0 minutes.'],
  [1, 'You were away for 1 minute.'],
  [480, 'You were away for 480 minutes.'],
])('away time of %d minutes', (n, text) => {
  expect(awayLead(n)).toBe(text);
});
