// The welcome window: intro, what Vesk sees, sign-in and waiting for the browser.
import { useEffect, useRef, useState } from 'preact/hooks';
import { DRAG_REGION, invoke, listen, watchDragRegion } from '../bridge';
import { DEVICE, PLACE, PLACE_ON_SCREEN } from '../config';
import { failureText, welcomeSignInError } from '../errors';
import { Mark } from '../icons';
import { SignUp } from '../panel/SignedOut';
import { HAS_EVER_CONNECTED, ONBOARDING_DONE, writeFlag } from '../storage';
import type { AuthSnapshot } from '../types';
import { SeesScene, SignInScene } from './scenes';

type Step = 'intro' | 'sees' | 'signin' | 'waiting';

export const LATE_MS = 60000;

function finish(): void {
  writeFlag(HAS_EVER_CONNECTED);
  writeFlag(ONBOARDING_DONE);
  invoke('welcome_finish').catch(() => undefined);
}

function ends(snapshot: unknown): boolean {
  const state = (snapshot as AuthSnapshot | null)?.state;
  return state === 'connected' || state === 'unreachable';
}

/** Animation delay of letter i of the wordmark, with two decimals. */
export function letterDelay(i: number): string {
  return `${(1.2 + 0.06 * i).toFixed(2)}s`;
}

function Wordmark() {
  return <div class="wsl"><Mark size={24} /><span>vesk</span></div>;
}

function Intro({ go }: { go: (s: Step) => void }) {
  const [skipped, setSkipped] = useState(false);
  return (
    <div class={skipped ? 'wb skip' : 'wb'} onClick={() => setSkipped(true)}>
      <div class="glow" aria-hidden="true" />
      <div class="lockup">
        <div class="stage">
          <span class="halo" />
          <svg class="tile" width="96" height="96" viewBox="0 0 64 64" aria-hidden="true">
            <rect width="64" height="64" rx="15.4" fill="#1D1B16" />
            <path class="mk-lime" pathLength={1} d="M39.6 19.5h7.9l-5.6 13.1-3.9-9.2z" />
            <path class="mk-cream" d="M16.5 19.5h7.8l7.7 17.9 3.2-7.5 4.2 9.8-3.9 9h-7.4z" fill="#F8F5EE" />
          </svg>
        </div>
        <div class="word" aria-label="vesk">
          {'vesk'.split('').map((ch, i) => <span key={i} aria-hidden="true" style={{ animationDelay: letterDelay(i) }}>{ch}</span>)}
        </div>
      </div>
      <h1>Welcome to Vesk</h1>
      <p>{`Vesk counts your work hours on this ${DEVICE}. Here is how it works, in under a minute.`}</p>
      <div class="wacts">
        <button type="button" class="rbtn lg primary" onClick={() => go('sees')}>Get started</button>
        <button type="button" class="w-link" onClick={() => go('signin')}>I have used Vesk before. Sign in</button>
      </div>
      <p class="whint">{`After this, Vesk lives in ${PLACE_ON_SCREEN}.`}</p>
    </div>
  );
}

export function WelcomeApp() {
  const [step, setStep] = useState<Step>('intro');
  const [error, setError] = useState<string | null>(null);
  const [chrome, setChrome] = useState(true);
  const [late, setLate] = useState(false);
  const started = useRef(false);
  const chromeRef = useRef(true);

  useEffect(() => {
    watchDragRegion();
    invoke<boolean>('sign_in_uses_chrome').then((v) => { chromeRef.current = v === true; setChrome(v === true); },
      () => { chromeRef.current = false; setChrome(false); });
    const sub = listen('auth-changed', (p) => { if (ends(p)) finish(); });
    return () => void sub.then((un) => un());
  }, []);

  useEffect(() => {
    setLate(false);
    if (step !== 'waiting') return;
    const timer = setTimeout(() => setLate(true), LATE_MS);
    return () => clearTimeout(timer);
  }, [step]);

  const signIn = async () => {
    setError(null);
    setStep('waiting');
    let waiting = started.current;
    if (!waiting) waiting = await invoke<boolean>('auth_waiting').then((v) => v === true, () => false);
    if (waiting) {
      started.current = true;
      invoke('auth_reopen').catch((reason) => setError(welcomeSignInError(failureText(reason), chromeRef.current)));
      return;
    }
    started.current = true;
    try {
      const reply = await invoke('auth_connect');
      started.current = false;
      if (ends(reply)) finish();
      else setStep('signin');
    } catch (reason) {
      started.current = false;
      setError(welcomeSignInError(failureText(reason), chromeRef.current));
      setStep('signin');
    }
  };

  const browser = chrome ? 'Chrome' : 'your browser';
  let body;
  switch (step) {
    case 'intro':
      body = <Intro go={setStep} />;
      break;
    case 'sees':
      body = (
        <div class="ws">
          <Wordmark />
          <div class="wsb">
            <h1>What Vesk sees, and what it never sees</h1>
            <SeesScene />
          </div>
          <div class="wsf">
            <div class="w-dots" aria-hidden="true"><i /><i class="on" /><i /></div>
            <span class="grow" />
            <button type="button" class="w-link rbtn quiet" onClick={() => setStep('signin')}>Skip to sign in</button>
            <button type="button" class="rbtn primary" onClick={() => setStep('signin')}>Next</button>
          </div>
        </div>
      );
      break;
    case 'signin':
      body = (
        <div class="ws">
          <Wordmark />
          <div class="wsb center">
            <div class="wconn"><div class="wconn-col">
              <h1>Connect your {DEVICE}</h1>
              <p>Sign in once in your browser. Then Vesk counts from {PLACE}.</p>
              <div class="wacts">
                <button type="button" class="rbtn lg primary" onClick={() => void signIn()}>Sign in with your browser</button>
                <SignUp />
              </div>
              {error && <p class="werr" role="alert">{error}</p>}
            </div></div>
          </div>
          <div class="wsf" />
        </div>
      );
      break;
    case 'waiting':
      body = (
        <div class="ws">
          <Wordmark />
          <div class="wsb">
            <h1>{chrome ? 'Finish in Chrome' : 'Finish in your browser'}</h1>
            <SignInScene />
            <p class="filmcap" role="status">{late
              ? `Still waiting for ${browser}. Signed in already? Choose Connect the app on that page.`
              : 'Sign in there and choose Connect the app. This window moves on by itself.'}</p>
            <button type="button" class="w-link dagain" onClick={() => setStep('signin')}>Back</button>
            {error && <p class="werr" role="alert">{error}</p>}
          </div>
          <div class="wsf">
            <span class="grow" />
            <button type="button" class="rbtn primary" onClick={() => void signIn()}>
              {chrome ? 'Open Chrome again' : 'Open the sign-in page again'}
            </button>
          </div>
        </div>
      );
      break;
  }
  return (
    <div class="welcome-root">
      <div class="drag" {...{ [DRAG_REGION]: '' }} />
      {body}
    </div>
  );
}
