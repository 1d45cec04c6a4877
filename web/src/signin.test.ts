import { describe, expect, test } from 'vitest';
import { SettingsStore } from './settings';
import { SignIn } from './signin';
import type { AppSettings } from './types';

/** A command layer whose replies the test settles by hand, in any order. */
function deferredCalls() {
  const calls: { cmd: string; args: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const invoke = <T,>(cmd: string, args?: Record<string, unknown>) =>
    new Promise<T>((resolve, reject) => calls.push({ cmd, args, resolve: resolve as (v: unknown) => void, reject }));
  return { calls, invoke };
}

const tick = () => new Promise((r) => setTimeout(r, 0));
const connected = { state: 'connected', memberId: 'm1' };

describe('sign-in phase', () => {
  test('a later fetch wins over an earlier one that answers last', async () => {
    const { calls, invoke } = deferredCalls();
    const s = new SignIn(invoke);
    void s.fetch();
    void s.fetch();
    calls[1].resolve({ state: 'unreachable' });
    await tick();
    calls[0].resolve(connected);
    await tick();
    expect(s.phase.get()).toEqual({ kind: 'idle', snapshot: { state: 'unreachable' } });
  });

  test('"auth-changed" supersedes a fetch under way, also its failure', async () => {
    const { calls, invoke } = deferredCalls();
    const s = new SignIn(invoke);
    void s.fetch();
    s.authChanged(connected);
    calls[0].reject('status failed');
    await tick();
    expect(s.phase.get()).toEqual({ kind: 'idle', snapshot: connected });
    expect(s.error.get()).toBeNull();
  });

  test('a failed fetch shows its text unchanged and the signed-out state', async () => {
    const { calls, invoke } = deferredCalls();
    const s = new SignIn(invoke);
    void s.fetch();
    calls[0].reject('keyring locked');
    await tick();
    expect(s.error.get()).toBe('keyring locked');
    expect(s.phase.get()).toEqual({ kind: 'idle', snapshot: { state: 'disconnected' } });
  });

  test.each([
    ['sign-in cancelled', null],
    ['sign-in: timed out', 'The browser confirmation timed out. Try again when ready.'],
    ['port busy', 'Vesk could not open the sign-in. Try again.'],
  ])('a connect rejected with %s, then a fresh snapshot', async (text, message) => {
    const { calls, invoke } = deferredCalls();
    const s = new SignIn(invoke);
    void s.connect();
    expect(s.phase.get()).toEqual({ kind: 'connecting' });
    calls[0].reject(text);
    await tick();
    expect(calls[1].cmd).toBe('auth_snapshot');
    calls[1].resolve({ state: 'disconnected' });
    await tick();
    expect(s.error.get()).toBe(message);
    expect(s.phase.get()).toEqual({ kind: 'idle', snapshot: { state: 'disconnected' } });
  });

  test('a connect whose fresh snapshot fails too lands signed out', async () => {
    const { calls, invoke } = deferredCalls();
    const s = new SignIn(invoke);
    void s.connect();
    calls[0].reject('x');
    await tick();
    calls[1].reject('y');
    await tick();
    expect(s.phase.get()).toEqual({ kind: 'idle', snapshot: { state: 'disconnected' } });
  });

  test.each([
    ['online while signed out fetches', { state: 'disconnected' }, 'online', true],
    ['unreachable while connected changes nothing', connected, 'unreachable', false],
    ['signedOut while connected fetches', connected, 'signedOut', true],
    ['unreachable while offline fetches', { state: 'unreachable' }, 'unreachable', true],
  ])('connection-changed: %s', async (_name, snapshot, payload, fetches) => {
    const { calls, invoke } = deferredCalls();
    const s = new SignIn(invoke);
    s.authChanged(snapshot);
    s.connectionChanged(payload);
    expect(calls.length).toBe(fetches ? 1 : 0);
  });

  test('connection-changed during the panel\'s own sign-in is ignored', () => {
    const { calls, invoke } = deferredCalls();
    const s = new SignIn(invoke);
    void s.connect();
    s.connectionChanged('online');
    expect(calls.map((c) => c.cmd)).toEqual(['auth_connect']);
  });

  test('a failed sign-out keeps the phase and shows the text unchanged', async () => {
    const { calls, invoke } = deferredCalls();
    const s = new SignIn(invoke);
    s.authChanged(connected);
    void s.signOut();
    calls[0].reject('identity not removable: busy');
    await tick();
    expect(s.phase.get()).toEqual({ kind: 'idle', snapshot: connected });
    expect(s.error.get()).toBe('identity not removable: busy');
  });
});

describe('settings saves', () => {
  const base: AppSettings = { includePrivateWindows: false, browserExplainerAcknowledged: false, hideMenuBarTime: false };

  test('the reply of an earlier save does not undo a later one', async () => {
    const { calls, invoke } = deferredCalls();
    const s = new SettingsStore(invoke);
    const first = { ...base, hideMenuBarTime: true };
    const second = { ...first, includePrivateWindows: true };
    void s.save(first);
    expect(s.value.get()).toEqual(first);
    void s.save(second);
    calls[1].resolve(second);
    await tick();
    calls[0].resolve(first);
    await tick();
    expect(s.value.get()).toEqual(second);
    expect(calls[0].args).toEqual({ settings: first });
  });

  test('a failed save reads the settings again; both failing leaves none', async () => {
    const { calls, invoke } = deferredCalls();
    const s = new SettingsStore(invoke);
    void s.save({ ...base, hideMenuBarTime: true });
    calls[0].reject('disk full');
    await tick();
    expect(calls[1].cmd).toBe('app_settings_get');
    calls[1].resolve(base);
    await tick();
    expect(s.value.get()).toEqual(base);

    void s.save({ ...base, includePrivateWindows: true });
    calls[2].reject('disk full');
    await tick();
    calls[3].reject('unreadable');
    await tick();
    expect(s.value.get()).toBeNull();
  });
});
