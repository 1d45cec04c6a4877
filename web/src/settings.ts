// The settings store: saves ordered by a save counter; a failed save reads them again.
import { Counter } from './counters';
import type { Invoke } from './signin';
import { Store } from './store';
import type { AppSettings } from './types';

export class SettingsStore {
  readonly value = new Store<AppSettings | null>(null);
  private readonly saves = new Counter();
  private alive = true;

  constructor(private readonly call: Invoke) {}

  async load(): Promise<void> {
    try {
      const reply = await this.call<AppSettings>('app_settings_get');
      if (this.alive) this.value.set(reply);
    } catch {
      // dropped
    }
  }

  async save(next: AppSettings): Promise<void> {
    const token = this.saves.raise();
    this.value.set(next);
    try {
      const reply = await this.call<AppSettings>('app_settings_set', { settings: next });
      if (this.alive && this.saves.isCurrent(token)) this.value.set(reply);
    } catch {
      let again: AppSettings | null = null;
      try {
        again = await this.call<AppSettings>('app_settings_get');
      } catch {
        again = null;
      }
      if (this.alive && this.saves.isCurrent(token)) this.value.set(again);
    }
  }

  dispose(): void {
    this.alive = false;
  }
}
