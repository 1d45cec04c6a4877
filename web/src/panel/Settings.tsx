// The settings screen: the three app settings, start at login, privacy and support
// links, sign-out with its confirmation, and the quit line.
import type { ComponentChildren } from 'preact';
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { DEVICE, PLACE, SUPPORT_EMAIL } from '../config';
import { lastSent } from '../format';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { AppSettings, EngineView } from '../types';
import { Panel } from './context';

function Switch({ title, on, disabled, onToggle }: {
  title: string; on: boolean | null; disabled: boolean; onToggle: () => void;
}) {
  return (
    <button type="button" role="switch" class={on ? 'sw on' : 'sw'} aria-checked={on === null ? undefined : on}
      aria-label={title} disabled={disabled} onClick={onToggle} />
  );
}

function Row({ title, small, children }: { title: string; small?: string; children: ComponentChildren }) {
  return (
    <div class="row">
      <div class="rt"><div>{title}</div>{small && <small>{small}</small>}</div>
      {children}
    </div>
  );
}

function LinkRow({ title, small, onClick, rowRef }: {
  title: string; small?: string; onClick: () => void; rowRef?: preact.Ref<HTMLButtonElement>;
}) {
  return (
    <button type="button" class="row btn" onClick={onClick} ref={rowRef}>
      <div class="rt"><div>{title}</div>{small && <small>{small}</small>}</div>
      <span class="v">Open ↗</span>
    </button>
  );
}

export function SettingsScreen({ view }: { view: EngineView }) {
  const { settings, route, returnRoute, signIn } = useContext(Panel);
  const s = useStore(settings.value);
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const [confirming, setConfirming] = useState(false);
  const stay = useRef<HTMLButtonElement>(null);
  const signOutRow = useRef<HTMLButtonElement>(null);
  const refocusRow = useRef(false);

  useEffect(() => {
    let alive = true;
    invoke<boolean>('autostart_enabled').then((v) => alive && setAutostart(v === true), () => alive && setAutostart(null));
    return () => { alive = false; };
  }, []);
  useEffect(() => {
    if (confirming) stay.current?.focus();
    else if (refocusRow.current) {
      refocusRow.current = false;
      signOutRow.current?.focus();
    }
  }, [confirming]);

  const save = (change: Partial<AppSettings>) => { if (s) void settings.save({ ...s, ...change }); };
  const toggleAutostart = () => {
    if (autostart === null) return;
    const before = autostart;
    setAutostart(!before);
    invoke<boolean>('autostart_set', { enabled: !before }).then((v) => setAutostart(v === true), () => setAutostart(before));
  };
  const open = (path: string) => () => { invoke('open_dashboard', { path }).catch(() => undefined); };
  const who = [view.memberName, view.orgName].filter((x) => x).join(', ');

  return (
    <div class="scroll">
      {confirming ? (
        <div class="set confirm">
          <div class="row">
            <div class="rt"><div><b>{`Sign out of this ${DEVICE}?`}</b></div>
              <small>{`Nothing is counted while you are signed out. Unsent time stays on this ${DEVICE} and sends when you sign in again.`}</small></div>
          </div>
          <div class="row acts tight">
            <button type="button" class="rbtn outline sm" ref={stay} onClick={() => {
              refocusRow.current = true;
              setConfirming(false);
            }}>Stay signed in</button>
            <button type="button" class="rbtn primary sm" onClick={() => {
              route.set('main');
              void signIn.signOut();
            }}>Sign out</button>
          </div>
        </div>
      ) : (
        <>
          <div class="set">
            <div class="row">
              <b class="rt">Settings</b>
              <button type="button" class="ib" aria-label="Close settings" onClick={() => route.set('main')}><Icon name="close" /></button>
            </div>
            <Row title={`Show time in ${PLACE}`} small="Only during your work day">
              <Switch title={`Show time in ${PLACE}`} on={s ? !s.hideMenuBarTime : null} disabled={!s}
                onToggle={() => s && save({ hideMenuBarTime: !s.hideMenuBarTime })} />
            </Row>
            <Row title={`Open Vesk when you log in to your ${DEVICE}`}>
              <Switch title={`Open Vesk when you log in to your ${DEVICE}`} on={autostart} disabled={autostart === null}
                onToggle={toggleAutostart} />
            </Row>
            <Row title="See the sites in my browser" small="Records the site name and page title. Never the full address.">
              <Switch title="See the sites in my browser" on={s ? s.browserExplainerAcknowledged : null} disabled={!s}
                onToggle={() => {
                  if (!s) return;
                  if (s.browserExplainerAcknowledged) save({ browserExplainerAcknowledged: false });
                  else {
                    returnRoute.set('settings');
                    route.set('browser-detail');
                  }
                }} />
            </Row>
            <Row title="Include private windows" small="Private windows count only if you also allow the Vesk extension in them.">
              <Switch title="Include private windows" on={s ? s.includePrivateWindows : null} disabled={!s}
                onToggle={() => s && save({ includePrivateWindows: !s.includePrivateWindows })} />
            </Row>
            <LinkRow title="Apps Vesk never records" onClick={open('/dashboard/settings?section=privacy')} />
            <LinkRow title={view.onePerson === false ? 'How Vesk works and what your team sees' : 'How Vesk works'}
              onClick={open('/dashboard/settings?section=privacy')} />
            <LinkRow title="Contact support" small={SUPPORT_EMAIL}
              onClick={() => { invoke('open_support_email').catch(() => undefined); }} />
            <button type="button" class="row btn" ref={signOutRow} onClick={() => setConfirming(true)}>
              <div class="rt">{`Sign out of this ${DEVICE}`}</div>
            </button>
          </div>
          <div class="setfoot">
            {who && <div>Signed in as {who}</div>}
            <div>{lastSent(view.lastSyncedAtMs, view.nowMs)}</div>
            <div>Vesk {view.appVersion}</div>
          </div>
        </>
      )}
      <div class="setquit">
        <span>Open or close Vesk from anywhere with Alt+Super+R</span>
        <button type="button" class="link" onClick={() => { invoke('app_quit').catch(() => undefined); }}>Quit Vesk</button>
      </div>
    </div>
  );
}
