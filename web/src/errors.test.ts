import { describe, expect, test } from 'vitest';
import { panelConnectError, panelSignInError, welcomeSignInError } from './errors';

describe('panel mapping', () => {
  test.each([
    ['sign-in: timed out waiting for the browser', 'The browser confirmation timed out. Try again when ready.'],
    ['a sign-in is already in progress', 'A connection attempt is already open in your browser.'],
    ['timed out, already in progress', 'The browser confirmation timed out. Try again when ready.'],
    ['could not open the browser', 'Vesk could not open the sign-in. Try again.'],
    ['sign-in cancelled', 'Vesk could not open the sign-in. Try again.'],
  ])('%s', (text, message) => expect(panelSignInError(text)).toBe(message));

  test('a cancelled connect shows nothing; other connects map as above', () => {
    expect(panelConnectError('sign-in cancelled')).toBeNull();
    expect(panelConnectError('error: sign-in cancelled by the member')).toBeNull();
    expect(panelConnectError('timed out')).toBe('The browser confirmation timed out. Try again when ready.');
  });
});

test.each([
  ['timed out', true, 'Chrome did not hand the sign-in back in time. Try again when you are ready.'],
  ['timed out', false, 'Your browser did not hand the sign-in back in time. Try again when you are ready.'],
  ['already in progress', true, 'Vesk could not open the sign-in. Try again.'],
  ['sign-in cancelled', false, 'Vesk could not open the sign-in. Try again.'],
  ['anything', true, 'Vesk could not open the sign-in. Try again.'],
])('welcome mapping of %s (chrome %s)', (text, chrome, message) =>
  expect(welcomeSignInError(text, chrome)).toBe(message));
