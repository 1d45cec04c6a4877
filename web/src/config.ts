// Build settings and the two platform words of the texts.

declare const __VESK_WEB_HOST__: string;
declare const __VESK_SUPPORT_EMAIL__: string;

export const DEVICE = 'Mac';
export const PLACE = 'the menu bar';

/** Host name of the service's web app, from the origin the agent is built with. */
export const WEB_HOST: string = typeof __VESK_WEB_HOST__ === 'string' ? __VESK_WEB_HOST__ : 'app.vesk.ai';

/** The support mailbox that `open_support_email` writes to. */
export const SUPPORT_EMAIL: string =
  typeof __VESK_SUPPORT_EMAIL__ === 'string' ? __VESK_SUPPORT_EMAIL__ : 'support@vesk.ai';
