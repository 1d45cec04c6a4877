// The web view's local storage; a failed read counts as absent, a failed write is dropped.

export const HAS_EVER_CONNECTED = 'vesk.hasEverConnected';
export const ONBOARDING_DONE = 'vesk.onboarding.done.v1';
export const BD_CARD_DISMISSED = 'vesk.bdCardDismissed';

export function readFlag(key: string): boolean {
  try {
    return window.localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

export function writeFlag(key: string): void {
  try {
    window.localStorage.setItem(key, '1');
  } catch {
    // dropped
  }
}
