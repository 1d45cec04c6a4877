// The screens by sign-in phase: signed out, connecting, signed out here, offline.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { DEVICE, PLACE, WEB_HOST } from '../config';
import { failureText, panelSignInError } from '../errors';
import { HAS_EVER_CONNECTED, readFlag } from '../storage';
import type { Store } from '../store';
import { useStore } from '../store';
import { Card, ErrorLine } from './parts';

export function SignUp() {
  const [sent, setSent] = useState(false);
  if (sent) {
    return <p class="rqalt" role="status">Finish creating your account in your browser, then come back and sign in.</p>;
  }
  return (
    <button type="button" class="rbtn quiet" onClick={() => {
      setSent(true);
      invoke('open_sign_up').catch(() => setSent(false));
    }}>New to Vesk? Create an account</button>
  );
}

export function SignedOutScreen({ onSignIn }: { onSignIn: () => void }) {
  if (readFlag(HAS_EVER_CONNECTED)) {
    return <Card heading="Welcome back" body="Sign in to pick up where you left off."
      action={{ label: 'Sign in', onClick: onSignIn }} />;
  }
  return (
    <Card heading={`Connect your ${DEVICE}`} body={`Sign in once in your browser. Then Vesk counts from ${PLACE}.`}>
      <div class="cact">
        <button type="button" class="rbtn lg primary" onClick={onSignIn}>Sign in with your browser</button>
        <SignUp />
      </div>
    </Card>
  );
}

export const STILL_WAITING_MS = 60000;

export function ConnectingScreen({ shown }: { shown: Store<boolean> }) {
  const visible = useStore(shown);
  const [chrome, setChrome] = useState(true);
  const [late, setLate] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Time left on the still-waiting count; it runs only while the panel is shown.
  const left = useRef(STILL_WAITING_MS);

  useEffect(() => {
    let alive = true;
    invoke<boolean>('sign_in_uses_chrome').then((v) => alive && setChrome(v === true), () => alive && setChrome(false));
    return () => { alive = false; };
  }, []);

  useEffect(() => {
    if (late || !visible) return;
    const armedAt = Date.now();
    const timer = setTimeout(() => { left.current = 0; setLate(true); }, Math.max(0, left.current));
    return () => {
      clearTimeout(timer);
      left.current = Math.max(0, left.current - (Date.now() - armedAt));
    };
  }, [visible, late]);

  const browser = chrome ? 'Chrome' : 'your browser';
  const body = late
    ? `Still waiting for ${browser}. Signed in already? Choose Connect the app on that page.`
    : 'Sign in there and choose Connect the app. This panel moves on by itself.';
  return (
    <Card heading="Finish in your browser" body={body} live action={{
      label: chrome ? 'Open Chrome again' : 'Open the sign-in page again',
      onClick: () => {
        setError(null);
        invoke('auth_reopen').catch((reason) => setError(panelSignInError(failureText(reason))));
      },
    }}>
      <div class="cact-row">
        <ErrorLine text={error} />
        <button type="button" class="rbtn quiet" onClick={() => { invoke('auth_cancel').catch(() => undefined); }}>Back</button>
      </div>
    </Card>
  );
}

export function ReauthScreen({ onSignIn, error }: { onSignIn: () => void; error: string | null }) {
  return (
    <Card status={{ text: 'Signed out', tone: 'clay' }} heading="You were signed out here"
      body={`Sign in again to keep counting. Your time so far is saved on this ${DEVICE} and sends after you sign in.`}
      action={{ label: 'Sign in again', onClick: onSignIn }}>
      <ErrorLine text={error} />
    </Card>
  );
}

export function OfflineScreen({ onRetry }: { onRetry: () => void }) {
  return (
    <Card status={{ text: 'Offline', tone: 'brk' }} heading={`Vesk cannot reach ${WEB_HOST}`}
      body={`Your time is kept on this ${DEVICE} and sends when the connection is back.`}
      action={{ label: 'Try again', onClick: onRetry, outline: true }} />
  );
}
