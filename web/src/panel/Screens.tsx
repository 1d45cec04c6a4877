// The connected panel's screens before the day screen: update, consent, ready, and
// the browser-detail card.
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { DEVICE, PLACE, WEB_HOST } from '../config';
import { clockTime, dayWord } from '../format';
import { mayTakeFocus } from '../page';
import { BD_CARD_DISMISSED, writeFlag } from '../storage';
import { useStore } from '../store';
import type { EngineView } from '../types';
import { Panel } from './context';
import { Card, Ring } from './parts';

export function UpdateScreen() {
  const [busy, setBusy] = useState(false);
  return (
    <Card status={{ text: 'Update ready', tone: 'brk' }} heading="A new version of Vesk is ready"
      body="Update now to keep counting. It takes a few seconds, and your time so far is saved."
      action={{
        label: 'Update now', disabled: busy,
        onClick: () => {
          setBusy(true);
          invoke('update_now').finally(() => setBusy(false)).catch(() => undefined);
        },
      }} />
  );
}

export function ConsentScreen({ view }: { view: EngineView }) {
  return (
    <Card status={{ text: 'One step left', tone: 'brk' }} heading="See how Vesk works"
      body={view.onePerson === false
        ? 'Read how Vesk works and what your team can see. Nothing is recorded until you agree.'
        : 'Read how Vesk works. Nothing is recorded until you agree.'}
      action={{
        label: 'Read how Vesk works',
        onClick: () => { invoke('open_dashboard', { path: '/consent?flow=desktop' }).catch(() => undefined); },
      }} />
  );
}

const NBSP2 = '\u00a0\u00a0';

export function ReadyScreen({ view }: { view: EngineView }) {
  const { engine } = useContext(Panel);
  const heading = useRef<HTMLHeadingElement>(null);
  const [autostart, setAutostart] = useState(false);
  useEffect(() => {
    let alive = true;
    invoke<boolean>('autostart_enabled').then((v) => alive && setAutostart(v === true), () => undefined);
    if (mayTakeFocus()) heading.current?.focus({ preventScroll: true });
    return () => { alive = false; };
  }, []);

  const ring = (
    <Ring ring={{
      fill: 0, color: 'sage-deep', dim: true, first: false, number: { seconds: 0 },
      caption: 'not counting yet', label: 'Not counting yet, 0 hours 0 minutes today',
    }} />
  );

  if (view.readyAfterMs !== null) {
    const day = dayWord(view.readyAfterMs, view.nowMs, view.timezone);
    const time = clockTime(view.readyAfterMs, view.timezone);
    return (
      <div class="main">
        <h2 class="big rdy" tabIndex={-1} ref={heading}>Ready for {day}</h2>
        {ring}
        <p class="ctx">{`Your day starts ${day} at ${time}. Then press Start${NBSP2}my${NBSP2}day in this panel or from the Vesk mark in ${PLACE}. Nothing counts until you do.`}</p>
        <div class="acts">
          <button type="button" class="rbtn primary" onClick={() => { invoke('ready_ok').catch(() => undefined); }}>OK</button>
        </div>
      </div>
    );
  }
  return (
    <div class="main">
      <h2 class="big rdy" tabIndex={-1} ref={heading}>Ready when you are</h2>
      {ring}
      <p class="ctx">{view.scheduleMode === 'manual'
        ? 'Nothing counts until you press Start my day.'
        : 'Nothing counts until you press Start my day. After that, Vesk follows your schedule each day.'}</p>
      <div class="acts">
        <button type="button" class="rbtn primary" onClick={async () => {
          if (await engine.command('start_my_day')) {
            // The day screen draws with the reply; focus its first-day line when there is one.
            setTimeout(() => document.getElementById('counting-since')?.focus({ preventScroll: true }), 0);
          }
        }}>Start my day</button>
      </div>
      <button type="button" class="link" onClick={() => { invoke('ready_not_now').catch(() => undefined); }}>Not now</button>
      {autostart && <p class="ctx hint">Vesk opens when you log in, and waits for you.</p>}
    </div>
  );
}

export function BrowserDetailCard() {
  const { route, returnRoute, settings } = useContext(Panel);
  const current = useStore(settings.value);
  const back = () => route.set(returnRoute.get());
  return (
    <div class="ob">
      <div class="ob-body">
        <span class="ob-pill">Browser detail</span>
        <h3>See your sites, not just your browser</h3>
        <p>Right now, browser time lands in your day as just "Chrome" or "Brave". With browser detail on, Vesk records the site too, like <span class="ob-domain">{WEB_HOST}</span>, so your own activity view tells the whole story.</p>
        <ul class="ob-sees">
          <li>{`The site's name and its page title, read on your ${DEVICE}`}</li>
        </ul>
        <ul class="ob-sees never">
          <li>Never page content or full addresses</li>
          <li>Never private windows, unless you include them</li>
        </ul>
        <div class="ob-kcnote">
          <svg class="i" width="16" height="16" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z M3 12h18 M12 3c3 3 3 15 0 18 M12 3c-3 3-3 15 0 18" /></svg>
          <span>Vesk reads the site through its own extension, added once to each browser. It answers one question, which site is in front. Nothing else is asked, read, or changed.</span>
        </div>
        <p class="ob-fineprint">Change your mind anytime in Settings. Saying no keeps tracking exactly as it is today, apps only.</p>
      </div>
      <div class="ob-nav">
        <button type="button" class="rbtn quiet" onClick={() => { writeFlag(BD_CARD_DISMISSED); back(); }}>Not now</button>
        <button type="button" class="rbtn primary" onClick={() => {
          if (current) void settings.save({ ...current, browserExplainerAcknowledged: true });
          back();
        }}>Turn on browser detail</button>
      </div>
    </div>
  );
}
