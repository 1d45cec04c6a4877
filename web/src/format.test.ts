import { describe, expect, test } from 'vitest';
import { clockTime, dayWord, firstName, formatDuration, lastSent, ringNumberText } from './format';
import { NOW, HOUR, MIN } from './fixture.test-util';

describe('durations', () => {
  test.each([
    [0, '0h 00m'], [59, '0h 00m'], [60, '0h 01m'], [3599, '0h 59m'], [3600, '1h 00m'],
    [3725, '1h 02m'], [94500, '26h 15m'], [-5, '0h 00m'], [Number.NaN, '0h 00m'],
  ])('%d s reads %s', (s, text) => expect(formatDuration(s)).toBe(text));

  test('the ring number puts a thin space between hours and minutes', () => {
    expect(ringNumberText(3725)).toBe('1h\u200902m');
    expect(ringNumberText(0)).toBe('0h\u200900m');
  });
});

describe('clock time', () => {
  const at = Date.UTC(2026, 2, 10, 14, 5);
  // A no-break space keeps the time and AM/PM on one line.
  test.each([
    ['UTC', '2:05\u00a0PM'],
    ['America/New_York', '10:05\u00a0AM'],
    ['Asia/Kolkata', '7:35\u00a0PM'],
  ])('in %s', (zone, text) => expect(clockTime(at, zone)).toBe(text));

  test('midnight and noon', () => {
    expect(clockTime(Date.UTC(2026, 0, 1, 0, 0), 'UTC')).toBe('12:00\u00a0AM');
    expect(clockTime(Date.UTC(2026, 0, 1, 12, 0), 'UTC')).toBe('12:00\u00a0PM');
  });

  test('a zone the formatter rejects falls back to the local time text', () => {
    expect(clockTime(at, 'Not/AZone')).toBe(clockTime(at, null));
    expect(clockTime(at, 'Not/AZone')).toMatch(/^\d{1,2}:\d\d\u00a0(AM|PM)$/);
  });
});

describe('day word', () => {
  test.each([
    ['later today', NOW + 2 * HOUR, 'UTC', 'today'],
    ['earlier', NOW - 30 * HOUR, 'UTC', 'today'],
    ['tomorrow', NOW + 12 * HOUR, 'UTC', 'tomorrow'],
    ['three days ahead', NOW + 3 * 24 * HOUR, 'UTC', 'Friday'],
    // 15:00 UTC is 11:00 in New York; 13:30 UTC next day is still the next day there
    ['tomorrow in New York', NOW + 22 * HOUR + 30 * MIN, 'America/New_York', 'tomorrow'],
    // 15:00 UTC is already 00:00 Wednesday in Tokyo; 16:00 UTC is the same day there
    ['today in Tokyo', NOW + HOUR, 'Asia/Tokyo', 'today'],
    ['a rejected zone counts in UTC', NOW + 12 * HOUR, 'Not/AZone', 'tomorrow'],
  ])('%s', (_name, at, zone, word) => expect(dayWord(at, NOW, zone)).toBe(word));
});

describe('last sent', () => {
  test.each([
    [null, 'Nothing sent yet'],
    [NOW - 59000, 'Last sent just now'],
    [NOW + 5000, 'Last sent just now'],
    [NOW - MIN, 'Last sent 1m ago'],
    [NOW - 59 * MIN, 'Last sent 59m ago'],
    [NOW - 60 * MIN, 'Last sent 1h ago'],
    [NOW - 23 * HOUR - 59 * MIN, 'Last sent 23h ago'],
    [NOW - 25 * HOUR, 'Last sent 1d ago'],
    [NOW - 72 * HOUR, 'Last sent 3d ago'],
  ])('%s', (at, text) => expect(lastSent(at, NOW)).toBe(text));
});

test.each([
  ['Ada Lovelace', 'Ada'], ['Ada', 'Ada'], ['', null], [null, null], [' Ada', null],
])('first name of %s', (name, first) => expect(firstName(name)).toBe(first));
