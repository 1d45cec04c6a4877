// Page-wide stores: the panel-shown flag (panel window only) and the last reminder.
import { invoke, listen } from './bridge';
import { Store } from './store';

/** Page clock of the last "reminder" event, 0 before any. */
export const lastReminderAt = new Store<number>(0);

export function listenForReminders(): void {
  void listen('reminder', () => lastReminderAt.set(Date.now()));
}

/** A heading that takes the focus waits 15 s after a reminder, so its spoken notice is heard out. */
export function mayTakeFocus(): boolean {
  return document.hasFocus() && Date.now() - lastReminderAt.get() > 15000;
}

let shownStore: Store<boolean> | null = null;

/** The panel-shown store: a "panel-shown" event beats the reply of `panel_shown`. */
export function panelShown(): Store<boolean> {
  if (shownStore) return shownStore;
  const store = new Store(false);
  shownStore = store;
  let eventSeen = false;
  const subscribed = listen('panel-shown', (payload) => {
    eventSeen = true;
    store.set(payload === true);
  });
  subscribed.then(
    () => invoke<boolean>('panel_shown'),
    () => invoke<boolean>('panel_shown'),
  ).then((reply) => {
    if (!eventSeen) store.set(reply === true);
  }, () => undefined);
  return store;
}
