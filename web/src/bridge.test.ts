import { afterEach, describe, expect, test, vi } from 'vitest';

// A window with the host's message handler, recording what the page sends.
function host(reply: (message: { cmd: string; args: unknown }) => Promise<unknown>) {
  const sent: { cmd: string; args: unknown }[] = [];
  const win = {
    webkit: { messageHandlers: { vesk: { postMessage: (text: string) => {
      const m = JSON.parse(text);
      sent.push(m);
      return reply(m);
    } } } },
    __VESK_WINDOW__: { label: 'welcome' },
  } as Record<string, unknown>;
  vi.stubGlobal('window', win);
  return { sent, win };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('bridge', () => {
  test('a command goes out as {cmd, args} and its JSON text comes back parsed', async () => {
    const { sent } = host(async () => '{"b":1,"a":[true,null]}');
    const { invoke } = await import('./bridge');
    expect(await invoke('engine_state')).toEqual({ b: 1, a: [true, null] });
    expect(await invoke('status_refresh', { forced: true })).toBeTruthy();
    expect(sent).toEqual([{ cmd: 'engine_state', args: {} }, { cmd: 'status_refresh', args: { forced: true } }]);
  });

  test('a failing command rejects with its error text', async () => {
    host(async () => { throw new Error('sign-in timed out'); });
    const { invoke } = await import('./bridge');
    await expect(invoke('auth_connect')).rejects.toBe('sign-in timed out');
  });

  test('events: one subscription per name, payloads parsed, unlisten after the last handler', async () => {
    const { sent, win } = host(async () => 'null');
    const { listen, windowLabel } = await import('./bridge');
    expect(windowLabel()).toBe('welcome');
    const seen: unknown[] = [];
    const un1 = await listen('navigate', (p) => seen.push(['one', p]));
    const un2 = await listen('navigate', (p) => seen.push(['two', p]));
    const deliver = win.__veskEvent as (n: string, p: unknown) => void;
    deliver('navigate', '"settings"');
    deliver('auth-changed', '{"state":"connected"}');
    deliver('navigate', { state: 'as a value' });
    un1();
    un2();
    expect(seen).toEqual([['one', 'settings'], ['two', 'settings'], ['one', { state: 'as a value' }], ['two', { state: 'as a value' }]]);
    expect(sent).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'navigate' } },
      { cmd: 'plugin:event|unlisten', args: { event: 'navigate' } },
    ]);
  });
});
