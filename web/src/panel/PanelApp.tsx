// The panel window: the screen by sign-in phase, and the connected panel with its
// header, stores and screens in their order.
import { useContext, useEffect, useMemo, useRef } from 'preact/hooks';
import { invoke, listen, startDragging } from '../bridge';
import { EngineStore } from '../engine';
import { Icon, Mark } from '../icons';
import { lastReminderAt, panelShown } from '../page';
import { SettingsStore } from '../settings';
import { isConnected, SignIn } from '../signin';
import { Store, useStore } from '../store';
import type { EngineView } from '../types';
import type { Route } from './context';
import { Panel } from './context';
import { DayScreen } from './DayScreen';
import { ErrorLine } from './parts';
import { BrowserDetailCard, ConsentScreen, ReadyScreen, UpdateScreen } from './Screens';
import { SettingsScreen } from './Settings';
import { ConnectingScreen, OfflineScreen, ReauthScreen, SignedOutScreen } from './SignedOut';

// Presses here never start a window drag.
const NO_DRAG = 'button, a, input, select, textarea, label, [role="option"], [role="switch"], .plist';

function Header({ view }: { view: EngineView }) {
  const { route } = useContext(Panel);
  const r = useStore(route);
  const inSettings = r === 'settings' || r === 'help';
  return (
    <div class="hd">
      <Mark size={24} />
      <div class="who">
        <div class="nm">{view.memberName ?? 'Vesk'}</div>
        {view.orgName ? <div class="org">{view.orgName}</div> : null}
      </div>
      <button type="button" class="ib" aria-label="Open Vesk"
        onClick={() => { invoke('open_dashboard', { path: '/dashboard' }).catch(() => undefined); }}>
        <Icon name="external" />
      </button>
      <button type="button" class={inSettings ? 'ib on' : 'ib'} aria-label="Settings" aria-pressed={inSettings}
        onClick={() => route.set(inSettings ? 'main' : 'settings')}>
        <Icon name="cog" />
      </button>
    </div>
  );
}

function ConnectedScreen({ view }: { view: EngineView }) {
  const route = useStore(useContext(Panel).route);
  if (route === 'settings' || route === 'help') return <SettingsScreen view={view} />;
  if (route === 'browser-detail') return <BrowserDetailCard />;
  if (view.updateRequired) return <UpdateScreen />;
  if (view.consentOk !== true) return <ConsentScreen view={view} />;
  if (view.awaitingStart) return <ReadyScreen view={view} />;
  return <DayScreen view={view} />;
}

function Connected({ signIn, route, returnRoute, shown }: {
  signIn: SignIn; route: Store<Route>; returnRoute: Store<Route>; shown: Store<boolean>;
}) {
  const ctx = useMemo(() => ({
    signIn, route, returnRoute, shown,
    engine: new EngineStore(invoke, shown),
    settings: new SettingsStore(invoke),
  }), []);
  useEffect(() => {
    ctx.engine.start();
    void ctx.settings.load();
    return () => {
      ctx.engine.dispose();
      ctx.settings.dispose();
    };
  }, []);
  const view = useStore(ctx.engine.view);
  const error = useStore(signIn.error);
  if (view === null) return null;
  return (
    <Panel.Provider value={ctx}>
      <Header view={view} />
      <ConnectedScreen view={view} />
      <ErrorLine text={error} />
    </Panel.Provider>
  );
}

/** The polite live region of the start-of-day reminder. */
function ReminderRegion() {
  const region = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let fill: ReturnType<typeof setTimeout> | undefined;
    let clear: ReturnType<typeof setTimeout> | undefined;
    return lastReminderAt.subscribe(() => {
      const el = region.current;
      if (!el) return;
      el.textContent = '';
      clearTimeout(fill);
      clearTimeout(clear);
      fill = setTimeout(() => { el.textContent = 'Vesk: ready when you are, not counting yet.'; }, 100);
      clear = setTimeout(() => { el.textContent = ''; }, 5000);
    });
  }, []);
  return <div class="sr" aria-live="polite" ref={region} />;
}

export function PanelApp() {
  const signIn = useMemo(() => new SignIn(invoke), []);
  const route = useMemo(() => new Store<Route>('main'), []);
  const returnRoute = useMemo(() => new Store<Route>('main'), []);
  const shown = useMemo(() => panelShown(), []);
  const phase = useStore(signIn.phase);
  const error = useStore(signIn.error);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.add('rp-window');
    const asleep = (visible: boolean) => root.classList.toggle('rp-asleep', !visible);
    asleep(shown.get());
    const unsubscribe = shown.subscribe(asleep);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') invoke('panel_hide').catch(() => undefined);
    };
    const onDown = (e: MouseEvent) => {
      if (e.button !== 0) return;
      if (e.target instanceof Element && e.target.closest(NO_DRAG)) return;
      startDragging();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown);
    const subscriptions = [
      listen('navigate', (p) => route.set(p === 'settings' ? 'settings' : p === 'help' ? 'help' : 'main')),
      listen('auth-changed', (p) => signIn.authChanged(p)),
      listen('connection-changed', (p) => signIn.connectionChanged(p)),
    ];
    void signIn.fetch();
    return () => {
      unsubscribe();
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown);
      for (const s of subscriptions) void s.then((un) => un());
    };
  }, []);

  let screen = null;
  if (phase.kind === 'connecting') screen = <ConnectingScreen shown={shown} />;
  else if (phase.kind === 'idle') {
    const state = phase.snapshot.state;
    if (state === 'connected') {
      screen = <Connected signIn={signIn} route={route} returnRoute={returnRoute} shown={shown} />;
    } else if (state === 'reauthRequired') {
      screen = <ReauthScreen onSignIn={() => void signIn.connect()} error={error} />;
    } else if (state === 'unreachable') {
      screen = <OfflineScreen onRetry={() => void signIn.fetch()} />;
    } else {
      screen = <SignedOutScreen onSignIn={() => void signIn.connect()} />;
    }
  }
  const showsError = phase.kind !== 'loading' && !isConnected(phase)
    && !(phase.kind === 'idle' && phase.snapshot.state === 'reauthRequired');
  return (
    <div class="rp">
      {screen}
      {showsError && <ErrorLine text={error} />}
      <ReminderRegion />
    </div>
  );
}
