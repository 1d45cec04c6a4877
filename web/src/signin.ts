// The panel's sign-in phase: snapshot fetches ordered by a request counter, so that a
// connect, a sign-out or an "auth-changed" supersedes a fetch under way.
import { Counter } from './counters';
import { failureText, panelConnectError } from './errors';
import { HAS_EVER_CONNECTED, ONBOARDING_DONE, writeFlag } from './storage';
import { Store } from './store';
import type { AuthSnapshot } from './types';

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export type Phase =
  | { kind: 'loading' }
  | { kind: 'connecting' }
  | { kind: 'idle'; snapshot: AuthSnapshot };

const DISCONNECTED: AuthSnapshot = { state: 'disconnected' };

function asSnapshot(value: unknown): AuthSnapshot {
  return value !== null && typeof value === 'object' && typeof (value as AuthSnapshot).state === 'string'
    ? (value as AuthSnapshot) : DISCONNECTED;
}

export function isConnected(phase: Phase): boolean {
  return phase.kind === 'idle' && phase.snapshot.state === 'connected';
}

export class SignIn {
  readonly phase = new Store<Phase>({ kind: 'loading' });
  readonly error = new Store<string | null>(null);
  private readonly requests = new Counter();

  constructor(private readonly call: Invoke) {}

  private take(value: unknown, remember = true): void {
    const snapshot = asSnapshot(value);
    if (remember) {
      if (snapshot.state === 'reauthRequired') writeFlag(ONBOARDING_DONE);
      if (snapshot.state === 'connected' || snapshot.state === 'reauthRequired') writeFlag(HAS_EVER_CONNECTED);
    }
    this.phase.set({ kind: 'idle', snapshot });
  }

  async fetch(): Promise<void> {
    const token = this.requests.raise();
    try {
      const reply = await this.call('auth_snapshot');
      if (this.requests.isCurrent(token)) this.take(reply);
    } catch (reason) {
      if (!this.requests.isCurrent(token)) return;
      this.error.set(failureText(reason));
      this.take(DISCONNECTED);
    }
  }

  async connect(): Promise<void> {
    this.requests.raise();
    this.error.set(null);
    this.phase.set({ kind: 'connecting' });
    try {
      const reply = await this.call('auth_connect');
      this.requests.raise();
      this.take(reply);
    } catch (reason) {
      this.requests.raise();
      const message = panelConnectError(failureText(reason));
      if (message !== null) this.error.set(message);
      try {
        const reply = await this.call('auth_snapshot');
        this.requests.raise();
        this.take(reply);
      } catch {
        this.requests.raise();
        this.take(DISCONNECTED);
      }
    }
  }

  async signOut(): Promise<void> {
    this.requests.raise();
    this.error.set(null);
    try {
      const reply = await this.call('auth_disconnect');
      this.requests.raise();
      this.take(reply, false);
    } catch (reason) {
      this.requests.raise();
      this.error.set(failureText(reason));
    }
  }

  authChanged(payload: unknown): void {
    this.requests.raise();
    this.take(payload);
  }

  connectionChanged(payload: unknown): void {
    const phase = this.phase.get();
    if (phase.kind === 'connecting') return;
    if (payload === 'unreachable' && isConnected(phase)) return;
    void this.fetch();
  }
}
