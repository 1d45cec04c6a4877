// Error texts of the sign-in, chosen by substrings of the failure's text.

export const CANNOT_OPEN = 'Vesk could not open the sign-in. Try again.';

/** The string conversion of a rejection. */
export function failureText(reason: unknown): string {
  return String(reason);
}

export function panelSignInError(text: string): string {
  if (text.includes('timed out')) return 'The browser confirmation timed out. Try again when ready.';
  if (text.includes('already in progress')) return 'A connection attempt is already open in your browser.';
  return CANNOT_OPEN;
}

/** The panel's `auth_connect`: a cancelled sign-in shows nothing. */
export function panelConnectError(text: string): string | null {
  if (text.includes('sign-in cancelled')) return null;
  return panelSignInError(text);
}

export function welcomeSignInError(text: string, chrome: boolean): string {
  if (text.includes('timed out')) {
    return `${chrome ? 'Chrome' : 'Your browser'} did not hand the sign-in back in time. Try again when you are ready.`;
  }
  return CANNOT_OPEN;
}
