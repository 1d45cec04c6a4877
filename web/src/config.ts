// Build settings and the platform words of the texts.

declare const __VESK_WEB_HOST__: string;
declare const __VESK_SUPPORT_EMAIL__: string;

declare global {
  interface Window {
    __VESK_CONFIG__?: { device?: string; place?: string; corner?: string };
  }
}

// The host hands the words of the desktop it runs on to the page before its script runs.
const words = (typeof window === 'undefined' ? undefined : window.__VESK_CONFIG__) ?? {};

/** What the member's computer is called: "computer". */
export const DEVICE: string = words.device || 'computer';
/** Where Vesk's item sits: "the top bar", "the panel" or "the system tray". */
export const PLACE: string = words.place || 'the system tray';
/** Where that is on the screen ("at the top right"); empty where the desktop decides. */
export const CORNER: string = words.corner ?? '';
/** The place with its corner when known: "the top bar, at the top right". */
export const PLACE_ON_SCREEN: string = CORNER ? `${PLACE}, ${CORNER}` : PLACE;

/** Host name of the service's web app, from the origin the agent is built with. */
export const WEB_HOST: string = typeof __VESK_WEB_HOST__ === 'string' ? __VESK_WEB_HOST__ : 'app.vesk.ai';

/** The support mailbox that `open_support_email` writes to. */
export const SUPPORT_EMAIL: string =
  typeof __VESK_SUPPORT_EMAIL__ === 'string' ? __VESK_SUPPORT_EMAIL__ : 'support@vesk.ai';
