// Screen tests of the panel and the welcome window over the built dist, with a fake
// bridge. Usage: node tests/screens.mjs DIST SCREENSHOT_DIR [name filter]
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DESKTOP_WORDS, launch, layoutFaults, open, serve, shoot, takeOpened } from './harness.mjs';

const [dist = 'dist', shots = join(tmpdir(), 'vesk-web-screenshots'), only] = process.argv.slice(2);
const NOW = Date.UTC(2026, 2, 10, 15, 0, 0);
const MIN = 60000;
const HOUR = 3600000;

function view(over = {}) {
  return {
    todayDate: '2026-03-10', todayActiveSeconds: 0, todayIdleSeconds: 0, todayBreakSeconds: 0, breakActive: false,
    breakStartedAtMs: null, manualWorkDayActive: false, isOnAutoStopped: false, isOvertime: false, sessionOpen: true,
    pauseReason: null, reclaimMinutes: null, scheduleMode: 'shift', consentOk: true, browserDetailOff: false,
    memberId: 'm1', timezone: 'UTC', shiftStartMs: NOW - 6 * HOUR, shiftEndMs: NOW + 2 * HOUR, lastDomain: null,
    lastAppName: null, lastSyncedAtMs: NOW - 5 * MIN, running: true, memberName: 'Ada Lovelace', orgName: 'Analytical Engines',
    onePerson: false, lastActiveTickAtMs: null, resumedAtMs: null, dayEndedToday: false, nowMs: NOW, updateRequired: false,
    appVersion: '0.8.0', projects: [], currentProjectId: null, awaitingStart: false, firstDay: false, countingSinceMs: null,
    readyAfterMs: null, role: 'member', reviewPending: false, noShifts: false, overtimeTailMinutes: 30, dayStartAuto: false,
    endedByMemberToday: false, dayEndedAtMs: null, dayIdleEnded: false, dayStartedHow: null, dayStartedAtMs: null,
    backFromMs: null, reviewAfterMinutes: null, reviewSplitAtMs: null, otherAppCounts: false, ...over,
  };
}

const SETTINGS = { includePrivateWindows: false, browserExplainerAcknowledged: true, hideMenuBarTime: false };

/** Replies of a signed-in panel that is shown. */
function connected(v = view(), extra = {}) {
  return {
    auth_snapshot: { value: { state: 'connected', memberId: 'm1' } },
    panel_shown: { value: true },
    engine_state: { value: v },
    status_refresh: { value: v },
    app_settings_get: { value: SETTINGS },
    autostart_enabled: { value: false },
    sign_in_uses_chrome: { value: true },
    ...extra,
  };
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

// ---- screens by sign-in phase ----

test('signed out: connect your Mac, and the sign-up note', async (b, o) => {
  const s = await open(b, o, { replies: { auth_snapshot: { value: { state: 'disconnected' } }, panel_shown: { value: true }, open_sign_up: 'pending' } });
  await s.see('Connect your computer', 'Sign in once in your browser. Then Vesk counts from the top bar.');
  await shoot(s, shots, 'signed-out');
  await s.button('New to Vesk? Create an account').click();
  await s.see('Finish creating your account in your browser, then come back and sign in.');
  await s.settle('open_sign_up', { error: 'could not open the browser' });
  await s.button('New to Vesk? Create an account').waitFor();
  return s;
});

test('signed out after an earlier sign-in: welcome back', async (b, o) => {
  const s = await open(b, o, { storage: { 'vesk.hasEverConnected': '1' }, replies: { auth_snapshot: { value: { state: 'disconnected' } } } });
  await s.see('Welcome back', 'Sign in to pick up where you left off.');
  await s.button('Sign in').waitFor();
  return s;
});

test('a failed snapshot shows its text unchanged on the signed-out screen', async (b, o) => {
  const s = await open(b, o, { replies: { auth_snapshot: { error: 'keyring locked' } } });
  await s.see('Connect your computer', 'keyring locked');
  return s;
});

test('connecting: reopen, the 60 s text held while hidden, back cancels without a message', async (b, o) => {
  const s = await open(b, o, {
    clock: NOW,
    replies: {
      auth_snapshot: { value: { state: 'disconnected' } }, panel_shown: { value: true }, auth_connect: 'pending',
      sign_in_uses_chrome: { value: true }, auth_reopen: { error: 'No sign-in is waiting.' }, auth_cancel: { value: null },
    },
  });
  await s.button('Sign in with your browser').click();
  await s.see('Finish in your browser', 'Sign in there and choose Connect the app. This panel moves on by itself.');
  await shoot(s, shots, 'connecting');
  await s.button('Open Chrome again').click();
  await s.see('Vesk could not open the sign-in. Try again.');
  // From here only the test moves the clock; effects take hold on the next frames, so a
  // short run follows each change. The count began before the pause, by less than 5 s.
  await s.pause();
  await s.page.clock.runFor(200);
  await s.page.clock.runFor(30000);
  await s.emit('panel-shown', false);
  await s.page.clock.runFor(200);
  await s.page.clock.runFor(120000);
  await s.see('Sign in there and choose Connect the app. This panel moves on by itself.');
  await s.emit('panel-shown', true);
  await s.page.clock.runFor(200);
  await s.page.clock.runFor(25000);
  await s.see('Sign in there and choose Connect the app. This panel moves on by itself.');
  await s.page.clock.runFor(6000);
  await s.see('Still waiting for Chrome. Signed in already? Choose Connect the app on that page.');
  await s.button('Back').click();
  await s.waitForCall('auth_cancel');
  await s.settle('auth_connect', { error: 'sign-in cancelled' });
  await s.see('Connect your computer');
  await s.notSee('Vesk could not open the sign-in. Try again.');
  assert.equal((await s.calls('auth_snapshot')).length, 2);
  return s;
});

test('connecting: a timed-out sign-in shows the panel mapping', async (b, o) => {
  const s = await open(b, o, { replies: { auth_snapshot: { value: { state: 'disconnected' } }, auth_connect: { error: 'sign-in timed out' }, sign_in_uses_chrome: { value: false } } });
  await s.button('Sign in with your browser').click();
  await s.see('The browser confirmation timed out. Try again when ready.');
  return s;
});

test('signed out here, and offline', async (b, o) => {
  const s = await open(b, o, { replies: { auth_snapshot: { value: { state: 'reauthRequired', memberId: 'm1', message: 'Sign in again to continue.' } } } });
  await s.see('Signed out', 'You were signed out here',
    'Sign in again to keep counting. Your time so far is saved on this computer and sends after you sign in.');
  assert.equal(await s.page.evaluate(() => localStorage.getItem('vesk.onboarding.done.v1')), '1');
  assert.equal(await s.page.evaluate(() => localStorage.getItem('vesk.hasEverConnected')), '1');
  await s.emit('auth-changed', { state: 'unreachable', memberId: 'm1', message: 'offline' });
  await s.see('Offline', 'Vesk cannot reach app.vesk.ai', 'Your time is kept on this computer and sends when the connection is back.');
  await s.button('Try again').click();
  await s.waitForCall('auth_snapshot', 2);
  return s;
});

test('connection-changed: online while signed out fetches, unreachable while connected does not', async (b, o) => {
  const s = await open(b, o, { replies: { ...connected(), auth_snapshot: { value: { state: 'disconnected' } } } });
  await s.see('Connect your computer');
  await s.emit('connection-changed', 'online');
  await s.waitForCall('auth_snapshot', 2);
  await s.emit('auth-changed', { state: 'connected', memberId: 'm1' });
  await s.see('Counting');
  await s.emit('connection-changed', 'unreachable');
  await s.settled();
  assert.equal((await s.calls('auth_snapshot')).length, 2);
  return s;
});

// ---- the connected panel ----

test('counting: header, ring and the day commands with their replies', async (b, o) => {
  const v = view({ todayActiveSeconds: 3 * 3600 + 25 * 60, lastActiveTickAtMs: NOW - 90000 });
  const s = await open(b, o, { replies: connected(v, {
    break_start: { value: view({ nowMs: NOW + 1000, breakActive: true, breakStartedAtMs: NOW - 12 * MIN, todayActiveSeconds: 3600 }) },
  }) });
  await s.see('Ada Lovelace', 'Analytical Engines', 'Counting', 'Your day ends at 5:00 PM.', 'of 8h 00m scheduled');
  assert.equal(await s.page.getByRole('img', { name: '3h 25m counted' }).count(), 1);
  assert.equal(await s.page.locator('.ring .n').textContent(), '3h\u200925m');
  await shoot(s, shots, 'counting');
  await s.button('Open Vesk').click();
  assert.deepEqual((await s.waitForCall('open_dashboard'))[0].args, { path: '/dashboard' });
  await s.button('Take a break').click();
  assert.deepEqual((await s.waitForCall('break_start'))[0].args, {});
  await s.see('On a break since 2:48 PM', 'on your break', 'Eat something, take a walk. Counting waits for you.', '1h 00m counted today');
  assert.equal(await s.page.locator('.ring .n').textContent(), '12m');
  await shoot(s, shots, 'break');
  // An older poll that answers late does not undo the command's newer view.
  await s.reply('engine_state', { value: view({ nowMs: NOW }) });
  await s.waitForCall('engine_state', (await s.calls('engine_state')).length + 1);
  await s.settled();
  await s.see('On a break since 2:48 PM');
  return s;
});

test('the panel shows only its rounded card', async (b, o) => {
  const s = await open(b, o, { replies: connected() });
  await s.see('Counting');
  const looks = await s.page.evaluate(() => ({
    html: getComputedStyle(document.documentElement).backgroundColor,
    body: getComputedStyle(document.body).backgroundColor,
    radius: getComputedStyle(document.querySelector('.rp')).borderTopLeftRadius,
    window: document.documentElement.classList.contains('rp-window'),
  }));
  assert.deepEqual(looks, { html: 'rgba(0, 0, 0, 0)', body: 'rgba(0, 0, 0, 0)', radius: '14px', window: true });
  return s;
});

test('polling: 1 s focused, next minute + 20 ms blurred, none hidden', async (b, o) => {
  const start = NOW + 30000; // half a minute in
  const s = await open(b, o, { clock: start, replies: connected() });
  await s.see('Counting');
  await s.awake();
  await s.pause();
  const count = async () => (await s.calls('engine_state')).length;
  const first = await count();
  await s.page.clock.runFor(3000);
  assert.equal(await count(), first + 3);
  await s.focus(false); // calls at once, then at the next whole minute + 20 ms
  assert.equal(await count(), first + 4);
  const blurredAt = await s.page.evaluate(() => Date.now());
  const toMinute = 60000 - (blurredAt % 60000) + 20;
  await s.page.clock.runFor(toMinute - 50);
  assert.equal(await count(), first + 4);
  await s.page.clock.runFor(100);
  assert.equal(await count(), first + 5);
  await s.page.clock.runFor(60000);
  assert.equal(await count(), first + 6);
  await s.emit('panel-shown', false);
  assert.equal(await s.page.evaluate(() => document.documentElement.classList.contains('rp-asleep')), true);
  await s.page.clock.runFor(180000);
  assert.equal(await count(), first + 6);
  // Shown again: a poll at once and a status step.
  const statusBefore = (await s.calls('status_refresh')).length;
  await s.emit('panel-shown', true);
  assert.equal(await count(), first + 7);
  assert.equal((await s.calls('status_refresh')).length, statusBefore + 1);
  return s;
});

test('consent false: forced status steps every 5 s; consent null: none', async (b, o) => {
  for (const consentOk of [false, null]) {
    const v = view({ consentOk, onePerson: null });
    const s = await open(b, o, { clock: NOW, replies: connected(v) });
    await s.see('One step left', 'See how Vesk works', 'Read how Vesk works. Nothing is recorded until you agree.');
    await s.awake();
    await s.pause();
    if (consentOk === false) await shoot(s, shots, 'consent');
    const before = await s.calls('status_refresh');
    await s.page.clock.runFor(15000);
    const after = await s.calls('status_refresh');
    if (consentOk === false) {
      assert.equal(after.length - before.length, 3);
      assert.deepEqual(after.at(-1).args, { forced: true });
    } else {
      assert.equal(after.length, before.length);
    }
    await s.button('Read how Vesk works').click();
    assert.deepEqual((await s.calls('open_dashboard'))[0].args, { path: '/consent?flow=desktop' });
    await s.close();
  }
});

test('a "panel-shown" event beats the panel_shown reply', async (b, o) => {
  const s = await open(b, o, { replies: { ...connected(), panel_shown: 'pending' } });
  await s.waitForCall('panel_shown');
  await s.emit('panel-shown', true);
  await s.settle('panel_shown', { value: false });
  await s.settled();
  assert.equal(await s.page.evaluate(() => document.documentElement.classList.contains('rp-asleep')), false);
  return s;
});

test('update screen: busy until update_now settles', async (b, o) => {
  const s = await open(b, o, { replies: connected(view({ updateRequired: true }), { update_now: 'pending' }) });
  await s.see('Update ready', 'A new version of Vesk is ready', 'Update now to keep counting. It takes a few seconds, and your time so far is saved.');
  await s.button('Update now').click();
  assert.equal(await s.button('Update now').isDisabled(), true);
  await s.settle('update_now', { error: 'nothing to install' });
  await s.page.waitForFunction(() => !document.querySelector('.cact button').disabled);
  return s;
});

test('ready: start my day, and the announced start with OK', async (b, o) => {
  const waiting = view({ awaitingStart: true, running: false, scheduleMode: 'manual' });
  const s = await open(b, o, { replies: connected(waiting, {
    autostart_enabled: { value: true },
    start_my_day: { value: view({ nowMs: NOW + 1000, firstDay: true, countingSinceMs: NOW, consentOk: true }) },
  }) });
  await s.see('Ready when you are', 'Nothing counts until you press Start my day.', 'not counting yet',
    'Vesk opens when you log in, and waits for you.');
  assert.equal(await s.page.getByRole('img', { name: 'Not counting yet, 0 hours 0 minutes today' }).count(), 1);
  await shoot(s, shots, 'ready');
  await s.button('Start my day').click();
  await s.see('Counting since 3:00 PM, when you started your day.');
  await s.focused('id', 'counting-since');
  await s.close();

  const announced = view({ awaitingStart: true, readyAfterMs: NOW + 18 * HOUR });
  const t = await open(b, o, { replies: connected(announced, { ready_ok: { value: null } }) });
  await t.see('Ready for tomorrow');
  await t.see('Your day starts tomorrow at 9:00 AM. Then press Start\u00a0\u00a0my\u00a0\u00a0day in this panel or from the Vesk mark in the top bar. Nothing counts until you do.');
  await t.button('OK').click();
  assert.deepEqual((await t.waitForCall('ready_ok'))[0].args, {});
  return t;
});

const DAY_CASES = [
  { name: 'done for today', over: { scheduleMode: 'manual', running: false, dayEndedToday: true, dayStartAuto: true, dayEndedAtMs: NOW - HOUR, todayActiveSeconds: 7200 },
    texts: ['Done for today, Ada', "You weren't active after 2:00 PM, so your day ended then.", "If you're active again today, Vesk starts counting again."],
    presses: [['Start now', 'work_day_start', { startNow: false }], ['Recap your day', 'open_dashboard', { path: '/dashboard' }]] },
  { name: 'not counting yet', over: { scheduleMode: 'manual', running: false, dayStartAuto: true },
    texts: ['Not counting yet', 'Vesk starts counting when you start working.', "Checking Vesk doesn't start it."],
    presses: [['Start now', 'work_day_start', { startNow: true }]] },
  { name: 'waiting for the schedule', over: { running: false }, texts: ['Waiting for your schedule', 'Vesk starts counting on its own when your schedule begins.'] },
  { name: 'ready to start', over: { scheduleMode: 'manual', running: false },
    texts: ['Ready to start your day?', 'Nothing counts until you start.'], presses: [['Start my day', 'work_day_start', { startNow: false }]] },
  { name: 'paused', over: { pauseReason: 'unfocused', todayActiveSeconds: 5400 },
    texts: ['Paused', 'saved and safe', 'Your screen is locked or asleep. Counting starts again when you are back.'],
    presses: [['End my day', 'work_day_end', {}]] },
  { name: 'starts on its own', over: { pauseReason: 'outside_shift', shiftStartMs: NOW + 2 * HOUR, shiftEndMs: NOW + 10 * HOUR },
    texts: ['Starts on its own', 'your day starts', 'Vesk starts counting at 5:00 PM. Nothing to press.'] },
  { name: 'no shifts', over: { pauseReason: 'outside_shift', noShifts: true, shiftStartMs: null, shiftEndMs: null, role: 'admin' },
    texts: ['No shifts scheduled', 'Vesk starts counting on its own when you have a shift. Add one on Vesk.'],
    presses: [['Open the schedule', 'open_dashboard', { path: '/dashboard/shifts' }]] },
  { name: 'day off', over: { pauseReason: 'outside_shift' }, texts: ['No work day today', 'Enjoy the day off.'] },
  { name: 'overtime', over: { isOvertime: true, shiftEndMs: NOW - 10 * MIN, overtimeTailMinutes: 30, todayActiveSeconds: 30000 },
    texts: ['In overtime', 'extra time, counted', 'Your day ended at 2:50 PM. This time counts as overtime and wraps up on its own at 3:20 PM.',
      '8h 20m counted today. It is okay to call it a day.'],
    presses: [['End my day', 'work_day_end', {}]] },
  { name: 'wrap', over: { isOnAutoStopped: true, memberName: null, todayActiveSeconds: 28800 },
    texts: ["That's a wrap", 'Counting starts again tomorrow at 9:00 AM.'], presses: [['Recap my day', 'open_dashboard', { path: '/dashboard' }]] },
  { name: 'not counting here', over: { pauseReason: 'other_app_counts', otherAppCounts: true },
    texts: ['Not counting', "Your team counts with the Chrome extension, so time from this app doesn't count. Ask your admin to switch you."] },
  { name: 'sites not recorded', over: { browserDetailOff: true, otherAppCounts: true },
    texts: ['Sites are not being recorded. Apps still count. Adding the Vesk extension to your browser fixes it.',
      "Your team counts with the Chrome extension, so time from this app doesn't count. Ask your admin to switch you."],
    presses: [['Open the extension folder', 'open_automation_settings', {}], ['Take a break', 'break_start', {}]] },
];

test('day contents: texts, and the commands their buttons call', async (b, o) => {
  const s = await open(b, o, { replies: connected() });
  await s.see('Counting');
  let now = NOW;
  for (const c of DAY_CASES) {
    now += 1000;
    const v = view({ ...c.over, nowMs: now });
    await s.reply('engine_state', { value: v });
    try {
      await s.see(...c.texts);
      const other = await s.text("Your team counts with the Chrome extension, so time from this app doesn't count. Ask your admin to switch you.").count();
      assert.equal(other, v.otherAppCounts ? 1 : 0);
      for (const [label, cmd, args] of c.presses ?? []) {
        await s.reply(cmd, { value: cmd.startsWith('open_') ? null : v });
        const before = (await s.calls(cmd)).length;
        await s.button(label).click();
        const calls = await s.waitForCall(cmd, before + 1);
        assert.deepEqual(calls.at(-1).args, args);
      }
    } catch (error) {
      throw new Error(`${c.name}: ${error.message}`);
    }
  }
  return s;
});

test('away-time question answers', async (b, o) => {
  for (const [n, lead] of [[1, 'You were away for 1 minute.'], [0, 'You were away for 0 minutes.']]) {
    const s = await open(b, o, { replies: connected(view({ reclaimMinutes: n, todayActiveSeconds: 7200 }), {
      reclaim_answer: { value: view({ nowMs: NOW + 1, reclaimMinutes: n, todayActiveSeconds: 7200 }) },
    }) });
    await s.see('Welcome back', lead, 'Away time is not held against you.', '2h 00m counted today.');
    if (n === 1) {
      for (const [label, answer] of [['I was away', 'discard'], ['It was a break', 'break'], ['I was working', 'keep']]) {
        await s.button(label).click();
        const calls = await s.calls('reclaim_answer');
        assert.deepEqual(calls.at(-1).args, { answer });
        await s.reply('reclaim_answer', { value: view({ nowMs: NOW + calls.length * 10 + 1, reclaimMinutes: 1 }) });
      }
      // The question goes once the reply carries no offer.
      await s.reply('reclaim_answer', { value: view({ nowMs: NOW + 1000 }) });
      await s.button('I was working').click();
      await s.see('Counting');
    }
    await s.close();
  }
});

test('project picker: No project sends null and shows the note', async (b, o) => {
  const projects = [{ id: 'p1', name: 'Engines' }, { id: 'p2', name: 'Looms' }];
  const v = view({ projects, currentProjectId: 'p1' });
  const s = await open(b, o, { replies: connected(v, {
    project_set: { value: view({ nowMs: NOW + 1, projects, currentProjectId: null }) },
  }) });
  await s.see('Project', 'Engines');
  await s.page.locator('.sel').click();
  await s.see('Your projects', 'Looms', 'See all projects on the web');
  await s.page.getByRole('option', { name: 'Engines' }).click();
  await s.settled();
  assert.equal((await s.calls('project_set')).length, 0);
  await s.page.locator('.sel').click();
  await s.page.getByRole('option', { name: 'No project' }).click();
  assert.deepEqual((await s.waitForCall('project_set'))[0].args, { projectId: null });
  await s.see('From now on, your time counts to no project. Earlier time stays where it was.');
  return s;
});

test('day screen notes: review and browser detail', async (b, o) => {
  const v = view({ reviewPending: true });
  const s = await open(b, o, { replies: connected(v, { app_settings_get: { value: { ...SETTINGS, browserExplainerAcknowledged: false } } }) });
  await s.page.getByText('Time from this app is reviewed before it counts.').waitFor();
  await s.see('Browser detail is off, so browser time counts as just the browser name.');
  await s.button('Why?').click();
  await s.see('Your team counts your time from Vesk in your browser. Time from this app goes to your team to review first, so no hour counts twice.');
  await s.button('Turn it on').click();
  await s.see('Browser detail', 'See your sites, not just your browser', 'Never page content or full addresses');
  await s.button('Not now').click();
  await s.see('Counting');
  await s.notSee('Browser detail is off, so browser time counts as just the browser name.');
  // The review note stays open across screens.
  await s.see('Got it');
  return s;
});

test('day screen: the sites note opens the extension folder, then says what to do with it', async (b, o) => {
  const s = await open(b, o, { replies: connected(view({ browserDetailOff: true }), {
    open_automation_settings: { error: "could not open the extension's folder: open: xdg-open exited with status 4" },
  }) });
  const note = 'Sites are not being recorded. Apps still count. Adding the Vesk extension to your browser fixes it.';
  const steps = 'In your browser, open Extensions, turn on Developer mode, choose Load unpacked and pick the folder that opened.';
  await s.see(note);
  await shoot(s, shots, 'day-sites-note');
  // Nothing opened: the note stays as it was and shows no error.
  await s.button('Open the extension folder').click();
  await s.waitForCall('open_automation_settings');
  await s.settled();
  await s.see(note);
  await s.notSee(steps);
  await s.reply('open_automation_settings', { value: null });
  await s.button('Open the extension folder').click();
  await s.see(steps);
  await s.notSee(note);
  await shoot(s, shots, 'day-sites-note-opened');
  return s;
});

test('the platform words follow the desktop the agent runs on', async (b, o) => {
  const cases = [
    [DESKTOP_WORDS.xfce, 'the panel', 'After this, Vesk lives in the panel, at the top right.'],
    [DESKTOP_WORDS.other, 'the system tray', 'After this, Vesk lives in the system tray.'],
  ];
  let s;
  for (const [words, place, hint] of cases) {
    s = await open(b, o, { words, replies: { auth_snapshot: { value: { state: 'disconnected' } } } });
    await s.see('Connect your computer', `Sign in once in your browser. Then Vesk counts from ${place}.`);
    const w = await open(b, o, { label: 'welcome', words, replies: WELCOME });
    await w.see('Vesk counts your work hours on this computer. Here is how it works, in under a minute.', hint);
    const c = await open(b, o, { words, replies: connected(view({ awaitingStart: true, readyAfterMs: NOW + 18 * HOUR }), {}) });
    await c.see(`Your day starts tomorrow at 9:00 AM. Then press Start\u00a0\u00a0my\u00a0\u00a0day in this panel or from the Vesk mark in ${place}. Nothing counts until you do.`);
    await c.emit('navigate', 'settings');
    await c.see(`Show time in ${place}`);
  }
  return s;
});

// ---- layout: the fullest screens keep every content in reach ----

const PROJECTS = Array.from({ length: 12 }, (_, i) => ({ id: `p${i + 1}`, name: `Project ${i + 1}` }));
const EVERY_NOTE = { reviewPending: true, projects: PROJECTS, currentProjectId: 'p1', otherAppCounts: true, todayActiveSeconds: 3 * 3600 };

/** Scrolls the screen's scrolling area to its end; false when it has nothing to scroll. */
function scrollToEnd(s) {
  return s.page.evaluate(() => {
    const area = document.querySelector('.main, .scroll');
    if (!area || area.scrollHeight <= area.clientHeight) return false;
    area.scrollTop = area.scrollHeight;
    return true;
  });
}

async function noLayoutFaults(s, name) {
  const faults = await layoutFaults(s);
  await shoot(s, shots, name);
  if (await scrollToEnd(s)) {
    await shoot(s, shots, `${name}-end`);
    await s.page.evaluate(() => { document.querySelector('.main, .scroll').scrollTop = 0; });
  }
  for (const f of faults) console.log(`     ${name}: ${f}`);
  assert.deepEqual(faults, [], name);
}

const FULLEST = [
  { name: 'counting', over: EVERY_NOTE, settings: { browserExplainerAcknowledged: false }, why: true, project: 'Project 2', list: true },
  { name: 'counting-first-day', over: { ...EVERY_NOTE, firstDay: true, countingSinceMs: NOW - 30 * MIN, browserDetailOff: true },
    why: true, project: 'No project' },
  { name: 'counting-back', over: { ...EVERY_NOTE, scheduleMode: 'manual', manualWorkDayActive: true, shiftStartMs: null, shiftEndMs: null,
    dayStartedHow: 'back', dayStartedAtMs: NOW - 20 * MIN, backFromMs: NOW - 50 * MIN, browserDetailOff: true }, why: true, project: 'Project 3' },
  { name: 'counting-sign-out-failed', over: EVERY_NOTE, settings: { browserExplainerAcknowledged: false }, why: true, signOutFails: true },
  { name: 'paused', over: { ...EVERY_NOTE, pauseReason: 'unfocused' }, project: 'Project 2' },
  { name: 'done-for-today', over: { scheduleMode: 'manual', dayEndedToday: true, dayEndedAtMs: NOW - HOUR, dayStartAuto: true, otherAppCounts: true } },
  { name: 'overtime', over: { isOvertime: true, shiftEndMs: NOW - 10 * MIN, todayActiveSeconds: 30000, otherAppCounts: true } },
  { name: 'away-time', over: { reclaimMinutes: 42, todayActiveSeconds: 7200 } },
  { name: 'ready-announced', over: { awaitingStart: true, readyAfterMs: NOW + 20 * HOUR } },
  { name: 'ready', over: { awaitingStart: true }, autostart: true },
  { name: 'browser-detail', over: {}, settings: { browserExplainerAcknowledged: false }, card: true },
];

test('layout: the fullest screens keep every button in reach and nothing over the header', async (b, o) => {
  const failures = [];
  for (const c of FULLEST) {
    const over = { ...c.over, memberName: 'Augusta Ada King, Countess of Lovelace' };
    const v = view(over);
    const s = await open(b, o, { replies: connected(v, {
      app_settings_get: { value: { ...SETTINGS, ...c.settings } },
      autostart_enabled: { value: c.autostart === true },
      project_set: { value: view({ ...over, nowMs: NOW + 1, currentProjectId: PROJECTS.find((p) => p.name === c.project)?.id ?? null }) },
      auth_disconnect: { error: 'Vesk could not remove the sign-in from the keyring: the Secret Service did not answer.' },
    }) });
    try {
      await s.see('Augusta Ada King, Countess of Lovelace');
      await s.settled();
      if (c.autostart) await s.see('Vesk opens when you log in, and waits for you.');
      if (c.why) {
        await s.button('Why?').click();
        await s.see('Got it');
      }
      if (c.project) {
        await s.page.locator('.sel').click();
        await s.page.getByRole('option', { name: c.project }).click();
        await s.page.getByText('From now on, your time counts to').waitFor();
      }
      if (c.signOutFails) {
        await s.button('Settings').click();
        await s.button('Sign out of this computer').click();
        await s.button('Sign out').click();
        await s.see('Vesk could not remove the sign-in from the keyring: the Secret Service did not answer.', 'Counting');
      }
      if (c.card) {
        await s.button('Turn it on').click();
        await s.see('See your sites, not just your browser');
        await s.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
      }
      await noLayoutFaults(s, `layout-${c.name}`);
      if (c.list) {
        await s.page.locator('.sel').click();
        await s.see('Your projects');
        await noLayoutFaults(s, `layout-${c.name}-project-list`);
      }
    } catch (error) {
      failures.push(`${c.name}: ${error.message.split('\n')[0]}`);
    } finally {
      await s.close();
    }
  }
  assert.deepEqual(failures, []);
});

test('layout: settings and the sign-out question stay in reach', async (b, o) => {
  const s = await open(b, o, { replies: connected(view({ memberName: 'Augusta Ada King, Countess of Lovelace' }), { autostart_enabled: { value: true } }) });
  await s.see('Counting');
  await s.button('Settings').click();
  await s.see('Show time in the top bar');
  await noLayoutFaults(s, 'layout-settings');
  await s.button('Sign out of this computer').click();
  await s.see('Sign out of this computer?');
  await noLayoutFaults(s, 'layout-sign-out-question');
  return s;
});

// Computed looks of the classes that the buttons' common rule must not override.
const INK = 'rgb(29, 27, 22)';
const INK_64 = 'rgba(29, 27, 22, 0.64)';
const INK_78 = 'rgba(29, 27, 22, 0.78)';
const PAPER = 'rgb(248, 245, 238)';

async function looks(s, locator) {
  return locator.evaluate((e) => {
    const c = getComputedStyle(e);
    return { size: c.fontSize, weight: c.fontWeight, color: c.color, family: c.fontFamily.split(',')[0].replaceAll('"', '') };
  });
}

async function assertLooks(s, table) {
  const wrong = [];
  for (const [what, locator, want] of table) {
    const got = await looks(s, locator);
    for (const [k, v] of Object.entries(want)) if (got[k] !== v) wrong.push(`${what}: ${k} ${got[k]}, not ${v}`);
  }
  for (const w of wrong) console.log(`     ${w}`);
  assert.deepEqual(wrong, []);
}

test('styles: links, icon buttons and panel buttons keep their own sizes and colours', async (b, o) => {
  const v = view({ reviewPending: true, projects: PROJECTS, currentProjectId: 'p1' });
  const s = await open(b, o, { replies: connected(v, { app_settings_get: { value: { ...SETTINGS, browserExplainerAcknowledged: false } } }) });
  await s.see('Counting');
  const link = { size: '12.5px', color: INK };
  const button = { size: '14px', weight: '500', color: INK, family: 'DM Sans' };
  await assertLooks(s, [
    ['"Why?" in a hint', s.button('Why?'), link],
    ['"Turn it on" in a note', s.button('Turn it on'), link],
    ['the header\'s "Open Vesk"', s.button('Open Vesk'), { color: INK_64 }],
    ['the header\'s "Settings"', s.button('Settings'), { color: INK_64 }],
    ['"Take a break"', s.button('Take a break'), button],
    ['the project select', s.page.locator('.sel'), { size: '13px', color: INK }],
  ]);
  await s.button('Why?').click();
  await assertLooks(s, [['"Got it" in a note', s.button('Got it'), link]]);

  await s.button('Settings').click();
  await s.see('Show time in the top bar');
  await assertLooks(s, [
    ['the header\'s "Settings", pressed', s.button('Settings'), { color: INK }],
    ['"Close settings"', s.button('Close settings'), { color: INK_64 }],
    ['"Quit Vesk"', s.button('Quit Vesk'), link],
  ]);
  await s.button('Close settings').click();

  await s.reply('engine_state', { value: view({ nowMs: NOW + 5000, reclaimMinutes: 12 }) });
  await s.see('I was away');
  for (const label of ['I was away', 'It was a break', 'I was working']) {
    await assertLooks(s, [[`the away-time answer "${label}"`, s.button(label), button]]);
  }

  await s.reply('engine_state', { value: view({ nowMs: NOW + 10000, awaitingStart: true }) });
  await s.see('Ready when you are');
  await assertLooks(s, [
    ['"Not now" under the ready screen', s.button('Not now'), link],
    ['"Start my day"', s.button('Start my day'), { size: '14px', weight: '600', color: PAPER, family: 'DM Sans' }],
  ]);

  await s.reply('engine_state', { value: view({ nowMs: NOW + 15000, scheduleMode: 'manual', dayStartAuto: true, running: false }) });
  await s.see('Not counting yet');
  await assertLooks(s, [['the quiet "Start now"', s.button('Start now'), { ...button, color: INK_78 }]]);
  return s;
});

// The dot of a status line stands beside the first line of its text, and every further
// line starts where the first one does.
async function assertWrapsBesideItsDot(s, text, name) {
  const line = s.page.locator('.stl', { hasText: text });
  await line.waitFor();
  const g = await line.evaluate((e) => {
    const dot = e.querySelector('.pdot').getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(e.querySelector('span:not(.pdot)'));
    const lines = [...range.getClientRects()].map((r) => ({ left: r.left, top: r.top, bottom: r.bottom }));
    return { dot: { left: dot.left, right: dot.right, mid: (dot.top + dot.bottom) / 2 }, lines };
  });
  await shoot(s, shots, name);
  assert.ok(g.lines.length >= 2, `${name}: the line does not wrap`);
  const first = g.lines[0];
  assert.ok(Math.abs(g.dot.mid - (first.top + first.bottom) / 2) <= 2, `${name}: the dot is not beside the first line`);
  assert.ok(first.left > g.dot.right, `${name}: the text starts under the dot`);
  for (const l of g.lines) assert.ok(Math.abs(l.left - first.left) <= 1, `${name}: a wrapped line starts at ${l.left}, the first at ${first.left}`);
}

test('a wrapped error line starts beside its dot, on the signed-out and re-sign-in cards', async (b, o) => {
  const timedOut = 'The browser confirmation timed out. Try again when ready.';
  for (const [state, button, name] of [['disconnected', 'Sign in with your browser', 'signed-out-error'], ['reauthRequired', 'Sign in again', 'reauth-error']]) {
    const s = await open(b, o, { replies: {
      auth_snapshot: { value: { state, memberId: 'm1', message: 'x' } }, panel_shown: { value: true },
      auth_connect: { error: 'sign-in timed out' }, sign_in_uses_chrome: { value: true },
    } });
    await s.button(button).click();
    await s.see(timedOut);
    await assertWrapsBesideItsDot(s, timedOut, name);
    await s.close();
  }
});

test('settings: switches, browser detail, start at login, foot and sign-out', async (b, o) => {
  const v = view({ memberName: null, orgName: 'Analytical Engines', lastSyncedAtMs: NOW - 25 * HOUR, onePerson: null });
  const s = await open(b, o, { replies: connected(v, {
    app_settings_get: { value: { includePrivateWindows: false, browserExplainerAcknowledged: false, hideMenuBarTime: true } },
    app_settings_set: 'pending',
    autostart_enabled: { value: false },
    autostart_set: { error: 'no autostart folder' },
    auth_disconnect: { value: { state: 'disconnected' } },
  }) });
  await s.see('Counting');
  await s.emit('navigate', 'settings');
  await s.see('Settings', 'Show time in the top bar', 'Only during your work day', 'How Vesk works',
    'Signed in as Analytical Engines', 'Last sent 1d ago', 'Vesk 0.8.0', 'Open or close Vesk from anywhere with Alt+Super+R');
  await shoot(s, shots, 'settings');
  const menuBar = s.page.getByRole('switch', { name: 'Show time in the top bar' });
  assert.equal(await menuBar.getAttribute('aria-checked'), 'false');
  await menuBar.click();
  assert.equal(await menuBar.getAttribute('aria-checked'), 'true');
  const save = (await s.waitForCall('app_settings_set'))[0];
  assert.deepEqual(save.args, { settings: { includePrivateWindows: false, browserExplainerAcknowledged: false, hideMenuBarTime: false } });
  await s.settle('app_settings_set', { value: save.args.settings });

  const login = s.page.getByRole('switch', { name: 'Open Vesk when you log in to your computer' });
  await login.click();
  assert.deepEqual((await s.waitForCall('autostart_set'))[0].args, { enabled: true });
  await s.page.waitForFunction(() => document.querySelector('[aria-label="Open Vesk when you log in to your computer"]').getAttribute('aria-checked') === 'false');

  await s.page.getByRole('switch', { name: 'See the sites in my browser' }).click();
  await s.see('See your sites, not just your browser');
  await s.button('Turn on browser detail').click();
  await s.see('Show time in the top bar');
  assert.equal(await s.page.getByRole('switch', { name: 'See the sites in my browser' }).getAttribute('aria-checked'), 'true');

  await s.page.getByRole('button', { name: /^Contact support support@vesk\.ai Open ↗$/ }).click();
  await s.waitForCall('open_support_email');
  await s.button('Sign out of this computer').click();
  await s.see('Sign out of this computer?', 'Nothing is counted while you are signed out. Unsent time stays on this computer and sends when you sign in again.');
  await s.focused('textContent', 'Stay signed in');
  await s.button('Stay signed in').click();
  await s.focused('textContent', 'Sign out of this computer');
  await s.button('Sign out of this computer').click();
  await s.button('Sign out').click();
  await s.waitForCall('auth_disconnect');
  await s.see('Welcome back');
  return s;
});

test('Escape hides the panel; the reminder speaks in a live region', async (b, o) => {
  const s = await open(b, o, { clock: NOW, replies: connected(view(), { panel_hide: { value: null } }) });
  await s.see('Counting');
  await s.page.keyboard.press('Escape');
  await s.waitForCall('panel_hide');
  await s.emit('reminder', null);
  await s.page.clock.runFor(150);
  assert.equal(await s.page.locator('.sr[aria-live="polite"]').textContent(), 'Vesk: ready when you are, not counting yet.');
  await s.page.clock.runFor(5000);
  assert.equal(await s.page.locator('.sr[aria-live="polite"]').textContent(), '');
  return s;
});

// ---- the welcome window ----

const WELCOME = { sign_in_uses_chrome: { value: true }, auth_waiting: { value: false }, auth_connect: 'pending', auth_reopen: { value: null }, welcome_finish: { value: null } };

test('welcome: intro end state, the scene, sign-in, back and reopen, finish on auth-changed', async (b, o) => {
  const s = await open(b, o, { label: 'welcome', clock: NOW, replies: WELCOME });
  await s.see('Welcome to Vesk', 'Vesk counts your work hours on this computer. Here is how it works, in under a minute.',
    'After this, Vesk lives in the top bar, at the top right.');
  assert.equal(await s.page.locator('.word span').nth(3).evaluate((e) => e.style.animationDelay), '1.38s');
  // CSS animations run on the page's own time, not the fake clock: wait for them to end.
  await s.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  await shoot(s, shots, 'welcome-intro');
  await s.button('Get started').click();
  await s.see('What Vesk sees, and what it never sees', 'A normal morning.');
  await s.page.clock.runFor(1000);
  await s.see('Vesk picks out three things.');
  await s.page.clock.runFor(3000);
  await s.see('On a team, your team always sees your hours.', 'Watch it again');
  assert.equal(await s.page.locator('.film').getAttribute('data-s'), '4');
  await s.button('Next').click();
  await s.see('Connect your computer');
  await s.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  await shoot(s, shots, 'welcome-signin');
  const clickedAt = await s.page.evaluate(() => Date.now());
  await s.button('Sign in with your browser').click();
  await s.see('Finish in Chrome', 'Sign in there and choose Connect the app. This window moves on by itself.');
  await s.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  await shoot(s, shots, 'welcome-waiting');
  await s.waitForCall('auth_connect');
  // The late timer was armed between the click and the pause.
  await s.pause();
  const pausedAt = await s.page.evaluate(() => Date.now());
  await s.page.clock.runFor(clickedAt + 55000 - pausedAt);
  await s.see('Sign in there and choose Connect the app. This window moves on by itself.');
  await s.page.clock.runFor(pausedAt + 60100 - (clickedAt + 55000));
  await s.see('Still waiting for Chrome. Signed in already? Choose Connect the app on that page.');
  await s.button('Back').click();
  await s.page.clock.runFor(200);
  await s.button('Sign in with your browser').click();
  await s.page.clock.runFor(200);
  await s.see('Sign in there and choose Connect the app. This window moves on by itself.');
  await s.waitForCall('auth_reopen');
  assert.equal((await s.calls('auth_connect')).length, 1);
  await s.emit('auth-changed', { state: 'connected', memberId: 'm1' });
  await s.waitForCall('welcome_finish');
  assert.equal(await s.page.evaluate(() => localStorage.getItem('vesk.hasEverConnected')), '1');
  return s;
});

test('welcome: reauthRequired returns to sign-in without a message; a time-out maps', async (b, o) => {
  const s = await open(b, o, { label: 'welcome', replies: { ...WELCOME, sign_in_uses_chrome: { value: false } } });
  await s.button('I have used Vesk before. Sign in').click();
  await s.button('Sign in with your browser').click();
  await s.see('Finish in your browser');
  await s.settle('auth_connect', { value: { state: 'reauthRequired', memberId: 'm1', message: 'x' } });
  await s.see('Connect your computer');
  assert.equal(await s.page.locator('.werr').count(), 0);
  await s.button('Sign in with your browser').click();
  await s.settle('auth_connect', { error: 'sign-in timed out' });
  await s.see('Your browser did not hand the sign-in back in time. Try again when you are ready.');
  await s.reply('auth_connect', { value: { state: 'unreachable', memberId: 'm1', message: 'offline' } });
  await s.button('Sign in with your browser').click();
  await s.waitForCall('welcome_finish');
  return s;
});

test('welcome with reduced motion: final frames at once', async (b, o) => {
  const s = await open(b, o, { label: 'welcome', reducedMotion: true, replies: WELCOME });
  await s.see('Welcome to Vesk');
  const hidden = await s.page.evaluate(() => [...document.querySelectorAll('.wb h1, .wb p, .wacts, .word span, .tile')]
    .filter((e) => getComputedStyle(e).opacity !== '1').length);
  assert.equal(hidden, 0);
  await shoot(s, shots, 'welcome-reduced-motion');
  await s.button('Get started').click();
  await s.see('On a team, your team always sees your hours.', 'Watch it again');
  assert.equal(await s.page.locator('.film').getAttribute('data-s'), '4');
  return s;
});

test('welcome: a click on the intro jumps to its end state', async (b, o) => {
  const s = await open(b, o, { label: 'welcome', clock: NOW, replies: WELCOME });
  await s.see('Welcome to Vesk');
  await s.page.clock.runFor(500);
  await s.page.locator('.wb').click({ position: { x: 20, y: 200 } });
  const state = await s.page.evaluate(() => ({
    skipped: document.querySelector('.wb').classList.contains('skip'),
    glow: getComputedStyle(document.querySelector('.glow')).opacity,
    h1: getComputedStyle(document.querySelector('.wb h1')).opacity,
  }));
  assert.deepEqual(state, { skipped: true, glow: '0.45', h1: '1' });
  return s;
});

test('welcome: at 0.5 s the mark is drawing in and its halo is still transparent', async (b, o) => {
  const s = await open(b, o, { label: 'welcome', replies: WELCOME });
  await s.see('Welcome to Vesk');
  // Every entrance starts with the view; hold them all at 0.5 s.
  await s.page.evaluate(() => document.getAnimations().forEach((a) => { a.pause(); a.currentTime = 500; }));
  await s.page.evaluate(() => document.fonts.ready);
  const opacity = (q) => s.page.locator(q).evaluate((e) => getComputedStyle(e).opacity);
  await shoot(s, shots, 'welcome-intro-0.5s');
  assert.equal(await opacity('.halo'), '0');
  assert.notEqual(await opacity('.tile'), '0');
  assert.equal(await opacity('.wb h1'), '0');
  return s;
});

test('welcome: the scene of what is recorded, stage by stage, in its frame and without moving the heading', async (b, o) => {
  const s = await open(b, o, { label: 'welcome', clock: NOW, replies: WELCOME });
  await s.see('Welcome to Vesk');
  // From here only the test moves the beats; the step still draws, its effects wait.
  await s.pause();
  await s.button('Get started').click();
  await s.see('What Vesk sees, and what it never sees', 'A normal morning.');
  await s.page.evaluate(() => Promise.all(document.querySelector('.wsb').getAnimations().map((a) => a.finished)));
  const heading = () => s.page.locator('.wsb h1').evaluate((e) => e.getBoundingClientRect().top);
  const top = await heading();
  // The fake clock moves the beats; the transitions they start run on the page's own time.
  const reach = async (done, arg) => {
    for (let i = 0; i < 60 && !(await s.page.evaluate(done, arg)); i += 1) await s.page.clock.runFor(100);
    assert.ok(await s.page.evaluate(done, arg));
    await s.page.evaluate(() => Promise.all(document.querySelector('.film').getAnimations({ subtree: true })
      .filter((a) => a instanceof CSSTransition).map((a) => a.finished)));
    await s.page.evaluate(() => document.fonts.ready);
  };
  const outside = () => s.page.evaluate(() => {
    const film = document.querySelector('.film').getBoundingClientRect();
    return [...document.querySelectorAll('.film .chip2, .film .no, .film .ledger')]
      .filter((e) => getComputedStyle(e).opacity !== '0')
      .filter((e) => {
        const r = e.getBoundingClientRect();
        return r.left < film.left || r.right > film.right || r.top < film.top || r.bottom > film.bottom;
      }).map((e) => `${e.className} ends at x ${Math.round(e.getBoundingClientRect().right - film.left)} of ${Math.round(film.width)}`);
  });
  for (const stage of ['1', '2', '3', '4']) {
    await reach((st) => document.querySelector('.film').getAttribute('data-s') === st, stage);
    await shoot(s, shots, `welcome-sees-${stage}`);
    assert.deepEqual(await outside(), [], `stage ${stage}`);
    assert.equal(await heading(), top, `the heading at stage ${stage}`);
  }
  await reach(() => [...document.querySelectorAll('button')].some((e) => e.textContent === 'Watch it again'
    && getComputedStyle(e).visibility === 'visible'));
  await s.see('On a team, your team always sees your hours.');
  await shoot(s, shots, 'welcome-sees-end');
  assert.equal(await heading(), top, 'the heading once "Watch it again" shows');
  return s;
});

// ---- the words of another platform ----

// What no text of a Linux member's screens may hold.
const FOREIGN_WORDS = ['Mac', 'macOS', 'System Settings', 'Keychain', 'Finder', 'Safari', 'menu bar', '⌘', '⌥'];

/** The texts among `shown` that name another platform's things. */
function foreignTexts(shown) {
  return shown.filter((t) => FOREIGN_WORDS.some((w) => t.includes(w)));
}

// Every screen, and each state of it that shows text of its own, with one text that only it
// shows. The tests above reach them all; the run checks every text each one showed.
const SCREENS_AND_STATES = [
  ['panel: signed out', 'Connect your computer'],
  ['panel: signed out, sign-up started', 'Finish creating your account in your browser, then come back and sign in.'],
  ['panel: signed out before', 'Sign in to pick up where you left off.'],
  ['panel: connecting', 'Sign in there and choose Connect the app. This panel moves on by itself.'],
  ['panel: connecting, late', 'Still waiting for Chrome. Signed in already? Choose Connect the app on that page.'],
  ['panel: connecting, its error line', 'Vesk could not open the sign-in. Try again.'],
  ['panel: sign-in timed out', 'The browser confirmation timed out. Try again when ready.'],
  ['panel: re-sign-in', 'Sign in again to keep counting. Your time so far is saved on this computer and sends after you sign in.'],
  ['panel: offline', 'Your time is kept on this computer and sends when the connection is back.'],
  ['panel: update', 'Update now to keep counting. It takes a few seconds, and your time so far is saved.'],
  ['panel: consent', 'Read how Vesk works. Nothing is recorded until you agree.'],
  ['panel: ready, announced', 'Your day starts tomorrow at 9:00 AM. Then press Start\u00a0\u00a0my\u00a0\u00a0day in this panel or from the Vesk mark in the top bar. Nothing counts until you do.'],
  ['panel: ready', 'Vesk opens when you log in, and waits for you.'],
  ['day: counting', 'Your day ends at 5:00 PM.'],
  ['day: counting, first day', 'Counting since 2:30 PM, when you started your day.'],
  ['day: back', 'No activity from 2:10 PM to 2:40 PM, so that time doesn\'t count.'],
  ['day: break', 'Eat something, take a walk. Counting waits for you.'],
  ['day: paused', 'Your screen is locked or asleep. Counting starts again when you are back.'],
  ['day: done for today', "If you're active again today, Vesk starts counting again."],
  ['day: not counting yet', "Checking Vesk doesn't start it."],
  ['day: waiting for the schedule', 'Vesk starts counting on its own when your schedule begins.'],
  ['day: ready to start', 'Nothing counts until you start.'],
  ['day: starts on its own', 'Vesk starts counting at 5:00 PM. Nothing to press.'],
  ['day: no shifts', 'Vesk starts counting on its own when you have a shift. Add one on Vesk.'],
  ['day: day off', 'Enjoy the day off.'],
  ['day: overtime', '8h 20m counted today. It is okay to call it a day.'],
  ['day: wrap', 'Counting starts again tomorrow at 9:00 AM.'],
  ['day: not counting here', "Your team counts with the Chrome extension, so time from this app doesn't count. Ask your admin to switch you."],
  ['day: away-time question', 'Away time is not held against you.'],
  ['day: review note', 'Your team counts your time from Vesk in your browser. Time from this app goes to your team to review first, so no hour counts twice.'],
  ['day: project note', 'From now on, your time counts to no project. Earlier time stays where it was.'],
  ['day: browser note, detail off', 'Browser detail is off, so browser time counts as just the browser name.'],
  ['day: browser note, sites not recorded', 'Sites are not being recorded. Apps still count. Adding the Vesk extension to your browser fixes it.'],
  ['day: browser note, the folder opened', 'In your browser, open Extensions, turn on Developer mode, choose Load unpacked and pick the folder that opened.'],
  ['browser-detail card', "The site's name and its page title, read on your computer"],
  ['settings', 'Private windows count only if you also allow the Vesk extension in them.'],
  ['settings: sign-out question', 'Nothing is counted while you are signed out. Unsent time stays on this computer and sends when you sign in again.'],
  ['welcome: intro', 'Vesk counts your work hours on this computer. Here is how it works, in under a minute.'],
  ['welcome: what Vesk sees', 'On a team, your team always sees your hours.'],
  ['welcome: sign-in', 'Sign in once in your browser. Then Vesk counts from the top bar.'],
  ['welcome: waiting', 'Sign in there and choose Connect the app. This window moves on by itself.'],
  ['welcome: waiting, late', 'Still waiting for Chrome. Signed in already? Choose Connect the app on that page.'],
  ['welcome: sign-in timed out', 'Your browser did not hand the sign-in back in time. Try again when you are ready.'],
  ['welcome: sign-in scene', 'Chrome opens on the Vesk sign-in page, you sign in, and you come back to Vesk in the top bar.'],
];

// ---- runner ----

const { server, origin } = await serve(dist);
const browser = await launch();
let failed = 0;
const everShown = new Set();
const fail = (name, error) => {
  failed += 1;
  console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).split('\n').slice(0, 6).join('\n     ')}`);
};
for (const t of tests) {
  if (only && !t.name.includes(only)) continue;
  const started = Date.now();
  let screen;
  try {
    screen = await t.fn(browser, origin);
    if (screen?.errors?.length) throw screen.errors[0];
    const shown = [];
    for (const s of takeOpened()) {
      await s.close();
      shown.push(...s.collected);
    }
    shown.forEach((x) => everShown.add(x));
    assert.deepEqual(foreignTexts(shown), [], 'texts that name another platform');
    console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
  } catch (error) {
    fail(t.name, error);
  } finally {
    for (const s of [screen, ...takeOpened()]) await s?.close?.().catch(() => undefined);
  }
}
if (!only) {
  // Clock times hold no-break spaces of their own: compare the words only.
  const words = (t) => t.replace(/\s+/g, ' ');
  const texts = [...everShown].map(words);
  const unseen = SCREENS_AND_STATES.filter(([, marker]) => !texts.some((x) => x.includes(words(marker)))).map(([state]) => state);
  try {
    if (unseen.length) throw new Error(`screens and states the tests never showed: ${unseen.join('; ')}`);
    console.log(`ok   every screen and state shown, none naming another platform (${texts.length} texts)`);
  } catch (error) {
    fail('every screen and state shown', error);
  }
}
await browser.close();
server.close();
console.log(failed ? `${failed} screen test(s) failed` : 'all screen tests passed');
process.exit(failed ? 1 : 0);
