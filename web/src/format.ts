// The common text formats: durations, the ring's figure, clock times, day words and
// the last-sent line.

const THIN_SPACE = '\u2009';

function wholeSeconds(seconds: number): number {
  return Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
}

/** Whole hours (unpadded) and the minutes of the hour in two digits. */
export function hoursMinutes(seconds: number): [string, string] {
  const s = wholeSeconds(seconds);
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return [String(hours), String(minutes).padStart(2, '0')];
}

/** "1h 02m". */
export function formatDuration(seconds: number): string {
  const [h, m] = hoursMinutes(seconds);
  return `${h}h ${m}m`;
}

/** The ring's figure as plain text: "1h\u200902m" (the view sets the units small). */
export function ringNumberText(seconds: number): string {
  const [h, m] = hoursMinutes(seconds);
  return `${h}h${THIN_SPACE}${m}m`;
}

/** Spoken form of a duration for the ring's accessible label: "0 hours 0 minutes". */
export function spokenDuration(seconds: number): string {
  const s = wholeSeconds(seconds);
  return `${Math.floor(s / 3600)} hours ${Math.floor((s % 3600) / 60)} minutes`;
}

// Formatters are costly to build; a few zones at most are ever used.
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(key: string, make: () => Intl.DateTimeFormat): Intl.DateTimeFormat {
  let f = formatters.get(key);
  if (!f) {
    f = make();
    formatters.set(key, f);
  }
  return f;
}

// A line never breaks between the time and AM/PM. Engines differ in the space they put
// there (plain, narrow no-break); the texts always carry a no-break space.
function joinedSpaces(text: string): string {
  return text.replace(/[ \u202f\u00a0]/g, '\u00a0');
}

/** "9:05\u00a0AM" in the zone, or in the system's zone when the zone is null or rejected. */
export function clockTime(ms: number, timeZone: string | null): string {
  const options: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit', hour12: true };
  if (timeZone) {
    try {
      const f = formatter(`clock|${timeZone}`, () => new Intl.DateTimeFormat('en-US', { ...options, timeZone }));
      return joinedSpaces(f.format(ms));
    } catch {
      // falls back to the system's zone below
    }
  }
  return joinedSpaces(formatter('clock|', () => new Intl.DateTimeFormat('en-US', options)).format(ms));
}

function dayNumber(ms: number, timeZone: string | null): number {
  try {
    const f = formatter(`date|${timeZone ?? ''}`, () =>
      new Intl.DateTimeFormat('en-US', {
        year: 'numeric', month: 'numeric', day: 'numeric', timeZone: timeZone ?? undefined,
      }));
    const parts = f.formatToParts(ms);
    const get = (type: string) => Number(parts.find((p) => p.type === type)?.value);
    const value = Date.UTC(get('year'), get('month') - 1, get('day'));
    if (Number.isNaN(value)) throw new Error('no date');
    return value / 86400000;
  } catch {
    const d = new Date(ms);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()) / 86400000;
  }
}

/** "today", "tomorrow" or the weekday of an upcoming instant, seen at nowMs. */
export function dayWord(atMs: number, nowMs: number, timeZone: string | null): string {
  const d = Math.round(dayNumber(atMs, timeZone) - dayNumber(nowMs, timeZone));
  if (d <= 0) return 'today';
  if (d === 1) return 'tomorrow';
  try {
    const f = formatter(`weekday|${timeZone ?? ''}`, () =>
      new Intl.DateTimeFormat('en-US', { weekday: 'long', timeZone: timeZone ?? undefined }));
    return f.format(atMs);
  } catch {
    return 'tomorrow';
  }
}

export function lastSent(lastSyncedAtMs: number | null, nowMs: number): string {
  if (lastSyncedAtMs === null) return 'Nothing sent yet';
  const m = Math.max(0, Math.floor((nowMs - lastSyncedAtMs) / 60000));
  if (m < 1) return 'Last sent just now';
  if (m < 60) return `Last sent ${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `Last sent ${h}h ago`;
  return `Last sent ${Math.floor(h / 24)}d ago`;
}

/** The text before the first space, or null when there is no name. */
export function firstName(memberName: string | null): string | null {
  if (!memberName) return null;
  const space = memberName.indexOf(' ');
  const first = space < 0 ? memberName : memberName.slice(0, space);
  return first === '' ? null : first;
}
