// The welcome window's two illustrations: the scene of what is recorded, run by its
// beats, and the still scene of the sign-in.
import { useEffect, useState } from 'preact/hooks';
import { PLACE, WEB_HOST } from '../config';
import { Mark } from '../icons';

export interface Beat {
  at: number;
  stage?: string;
  caption?: string;
  again?: boolean;
}

export const SEES_BEATS: Beat[] = [
  { at: 0, stage: '1', caption: 'A normal morning.' },
  { at: 900, stage: '2', caption: 'Vesk picks out three things.' },
  { at: 1700, stage: '3' },
  { at: 2600, stage: '4', caption: 'Never what is inside.' },
  { at: 3600, caption: 'On a team, your team always sees your hours.', again: true },
];

/** The scene's state after every beat up to and including the last one. */
export function endState(beats: Beat[]): { stage: string; caption: string; again: boolean } {
  let state = { stage: '1', caption: '', again: false };
  for (const b of beats) {
    state = { stage: b.stage ?? state.stage, caption: b.caption ?? state.caption, again: b.again ?? state.again };
  }
  return state;
}

export function reducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function Desk({ still }: { still?: boolean }) {
  return (
    <div class="desk">
      <div class="mb">
        <span class="pill"><Mark size={7} class="pm" /><span>0h 00m</span><span class="bd" /></span>
        <span>9:41</span>
      </div>
      <div class="w w1"><div class="t"><i /><i /><i /></div><div class="ln" /><div class="ln" /><div class={still ? 'ln' : 'ln typing'} /></div>
      <div class="w w2"><div class="t"><i /><i /><i /><span class="url">{WEB_HOST}/pricing</span></div><div class="ln" /><div class="ln" /></div>
      {!still && <div class="w w3"><div class="t"><i /><i /><i /></div><div class="ln" /></div>}
      <div class="dock">{[0, 1, 2, 3, 4, 5].map((i) => <i key={i} />)}</div>
    </div>
  );
}

export function SeesScene() {
  const [state, setState] = useState(() => (reducedMotion() ? endState(SEES_BEATS) : endState(SEES_BEATS.slice(0, 1))));
  const [run, setRun] = useState(0);
  useEffect(() => {
    if (reducedMotion()) {
      setState(endState(SEES_BEATS));
      return;
    }
    setState(endState(SEES_BEATS.slice(0, 1)));
    const timers = SEES_BEATS.slice(1).map((b, i) =>
      setTimeout(() => setState(endState(SEES_BEATS.slice(0, i + 2))), b.at));
    return () => timers.forEach(clearTimeout);
  }, [run]);
  return (
    <>
      <div class="film sees" data-s={state.stage} role="img"
        aria-label="Vesk keeps the app in front, when you are away, and, if you turn it on, the site and page title in your browser. Never your screen, what you type, or the full address.">
        <div class="sky m" />
        <div class="cam"><Desk /></div>
        <div class="ledger"><div class="lh">What Vesk keeps</div></div>
        <div class="chip2 c1"><span class="ci notes" /><div><b>Notes</b><small>the app in front</small></div></div>
        <div class="chip2 c2"><span class="ci web" /><div><b>{WEB_HOST}<span class="cut">/pricing?plan=team&amp;ref=mail</span></b><small>Pricing</small></div></div>
        <div class="chip2 c3"><span class="ci clock" /><div><b>Away 10:42 to 10:58</b><small>stepped away</small></div></div>
        <span class="no n1">Your screen</span>
        <span class="no n2">What you type</span>
        <span class="no n3">Messages and files</span>
      </div>
      <p class="filmcap beat" key={state.caption}>{state.caption}</p>
      {/* Held in place until it shows, so that the scene above it does not move. */}
      <button type="button" class={state.again ? 'w-link dagain' : 'w-link dagain held'} disabled={!state.again}
        onClick={() => setRun((r) => r + 1)}>Watch it again</button>
    </>
  );
}

export function SignInScene() {
  return (
    <div class="film sgnf" data-s="w" role="img"
      aria-label={`Chrome opens on the Vesk sign-in page, you sign in, and you come back to Vesk in ${PLACE}.`}>
      <div class="sky m" />
      <div class="cam"><Desk still /><div class="veil" /></div>
      <div class="gch">
        <div class="tabs" />
        <div class="addr">{WEB_HOST}/sign-in</div>
        <div class="pg">
          <div class="pgl"><Mark size={10} class="pm" /><span>vesk</span></div>
          <div class="fld" />
          <div class="pbtn" />
        </div>
        <span class="ok" aria-hidden="true" />
      </div>
    </div>
  );
}
