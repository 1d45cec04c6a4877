// The engine view store of the connected panel, with polling paced by attention:
// every second while shown and focused, 20 ms past each whole minute while shown and
// not focused, never while hidden; status steps on show, on focus and, while consent
// is false, every 5 s.
import { newerView, pollDelay } from './counters';
import type { Invoke } from './signin';
import { Store } from './store';
import type { EngineView } from './types';

export const CONSENT_POLL_MS = 5000;

export class EngineStore {
  readonly view = new Store<EngineView | null>(null);
  private consentMissing = false;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private consentTimer: ReturnType<typeof setInterval> | null = null;
  private showing = false;
  private generation = 0;
  private alive = true;
  private cleanups: (() => void)[] = [];

  constructor(private readonly call: Invoke, private readonly panelShown: Store<boolean>) {}

  /** Every EngineView reply of every command comes through here. */
  take(view: EngineView): void {
    if (!this.alive) return;
    this.consentMissing = view.consentOk === false;
    this.view.set(newerView(this.view.get(), view));
    this.updateConsentTimer();
  }

  /** Runs a day command whose reply is an EngineView; failures change nothing. */
  async command(cmd: string, args: Record<string, unknown> = {}): Promise<boolean> {
    try {
      this.take(await this.call<EngineView>(cmd, args));
      return true;
    } catch {
      return false;
    }
  }

  start(): void {
    const shown = this.panelShown.get();
    // While shown, the first poll is the mount's engine_state.
    if (!shown) this.fetch('engine_state', {}, -1);
    this.cleanups.push(this.panelShown.subscribe((value) => (value ? this.shown() : this.hidden())));
    const onFocus = () => this.attentionChanged(true);
    const onBlur = () => this.attentionChanged(false);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    this.cleanups.push(() => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    });
    if (shown) this.shown();
  }

  dispose(): void {
    this.alive = false;
    this.hidden();
    for (const c of this.cleanups) c();
    this.cleanups = [];
  }

  private fetch(cmd: string, args: Record<string, unknown>, generation: number): void {
    this.call<EngineView>(cmd, args).then(
      (view) => {
        // A reply of a poll that outlived its showing is dropped.
        if (generation >= 0 && generation !== this.generation) return;
        this.take(view);
      },
      () => undefined,
    );
  }

  private statusStep(forced: boolean): void {
    this.fetch('status_refresh', { forced }, this.generation);
  }

  private poll = (): void => {
    this.pollTimer = null;
    if (!this.showing) return;
    this.fetch('engine_state', {}, this.generation);
    this.pollTimer = setTimeout(this.poll, pollDelay(document.hasFocus(), Date.now()));
  };

  private shown(): void {
    if (this.showing || !this.alive) return;
    this.showing = true;
    this.generation += 1;
    this.poll();
    this.statusStep(this.consentMissing);
    this.updateConsentTimer();
  }

  private hidden(): void {
    this.showing = false;
    this.generation += 1;
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.updateConsentTimer();
  }

  private attentionChanged(focused: boolean): void {
    if (!this.showing) return;
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.poll();
    if (focused) this.statusStep(this.consentMissing);
  }

  private updateConsentTimer(): void {
    const wanted = this.showing && this.alive && this.view.get()?.consentOk === false;
    if (wanted && this.consentTimer === null) {
      this.consentTimer = setInterval(() => this.statusStep(true), CONSENT_POLL_MS);
    } else if (!wanted && this.consentTimer !== null) {
      clearInterval(this.consentTimer);
      this.consentTimer = null;
    }
  }
}
