import { describe, expect, test } from 'vitest';
import { breakSoFar, countedToday, Counter, newerView, pollDelay } from './counters';
import { NOW, view } from './fixture.test-util';

describe('counted today', () => {
  test.each([
    ['a last tick 90 s back adds 59', { lastActiveTickAtMs: NOW - 90000 }, 659],
    ['a last tick 30.5 s back adds 30', { lastActiveTickAtMs: NOW - 30500 }, 630],
    ['the later of tick and resume counts', { lastActiveTickAtMs: NOW - 50000, resumedAtMs: NOW - 10000 }, 610],
    ['both instants null add nothing', {}, 600],
    ['an instant in the future adds nothing', { lastActiveTickAtMs: NOW + 5000 }, 600],
    ['paused adds nothing', { lastActiveTickAtMs: NOW - 20000, pauseReason: 'idle' as const }, 600],
    ['consent false adds nothing', { lastActiveTickAtMs: NOW - 20000, consentOk: false }, 600],
    ['consent null adds nothing', { lastActiveTickAtMs: NOW - 20000, consentOk: null }, 600],
    ['not running adds nothing', { lastActiveTickAtMs: NOW - 20000, running: false }, 600],
  ])('%s', (_name, over, seconds) => expect(countedToday(view({ todayActiveSeconds: 600, ...over }))).toBe(seconds));
});

test.each([
  [{ breakActive: true, breakStartedAtMs: NOW - 125500 }, 125],
  [{ breakActive: true, breakStartedAtMs: null }, 0],
  [{ breakActive: false, breakStartedAtMs: NOW - 125500 }, 0],
  [{ breakActive: true, breakStartedAtMs: NOW + 1000 }, 0],
])('break so far %#', (over, seconds) => expect(breakSoFar(view(over))).toBe(seconds));

describe('newest nowMs wins', () => {
  const older = view({ nowMs: NOW - 1000, todayActiveSeconds: 1 });
  const newer = view({ nowMs: NOW, todayActiveSeconds: 2 });
  const same = view({ nowMs: NOW, todayActiveSeconds: 3 });
  test.each([
    ['nothing shown takes any', null, older, older],
    ['a newer one replaces', older, newer, newer],
    ['an older one does not', newer, older, newer],
    ['an equal nowMs replaces', newer, same, same],
  ])('%s', (_name, shown, received, result) => expect(newerView(shown, received)).toBe(result));
});

test('a counter keeps only the latest token current', () => {
  const c = new Counter();
  const first = c.raise();
  expect(c.isCurrent(first)).toBe(true);
  const second = c.raise();
  expect(c.isCurrent(first)).toBe(false);
  expect(c.isCurrent(second)).toBe(true);
});

test.each([
  [true, 123456, 1000],
  [false, 120000, 60020],
  [false, 120000 + 59999, 21],
  [false, 120000 + 30000, 30020],
])('poll delay focused %s at %d', (focused, now, delay) => expect(pollDelay(focused, now)).toBe(delay));
