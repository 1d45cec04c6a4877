// What the connected panel's screens share.
import { createContext } from 'preact';
import type { EngineStore } from '../engine';
import type { SettingsStore } from '../settings';
import type { SignIn } from '../signin';
import type { Store } from '../store';

export type Route = 'main' | 'settings' | 'help' | 'browser-detail';

export interface PanelContext {
  signIn: SignIn;
  route: Store<Route>;
  /** Where the browser-detail card goes back to. */
  returnRoute: Store<Route>;
  shown: Store<boolean>;
  engine: EngineStore;
  settings: SettingsStore;
}

export const Panel = createContext<PanelContext>(null as unknown as PanelContext);
