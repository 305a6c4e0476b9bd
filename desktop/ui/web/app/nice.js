// @ts-check
// The one mapping from raw error texts to the sentences people see.

import { SITE } from './words.js';

const NICE_SIGNED_OUT = 'You were signed out. Sign in with Halvern again.';
const NICE_NO_SESSION = "You're not in a session any more.";
const NICE_PRIVACY = "Your computer's privacy settings blocked this. Open Settings > Permissions.";
const NICE_GENERIC = 'Something went wrong. Please try again; if it keeps happening, copy the diagnostics in Help.';

export const NETWORK_WORDS = /timed? ?out|dns|resolve|connection refused|connection reset|network|tls|certificate|error sending request|os error 1[01]0\d/i;
const PERMISSION_WORDS = /permission|denied|not allowed|notallowederror/i;
const INTERNAL_WORDS = /[{}<>]|0x[0-9a-f]+|panicked|unwrap|hresult|errno|\(os error/i;

export function errorText(error) {
  const raw = error && typeof error === 'object' && 'message' in error ? error.message : error;
  return (raw == null ? '' : String(raw)).replace(/^Error:\s*/, '');
}

export function nice(error) {
  const text = errorText(error);
  if (/signed_out/i.test(text)) return NICE_SIGNED_OUT;
  if (/not in a session/i.test(text)) return NICE_NO_SESSION;
  if (NETWORK_WORDS.test(text)) return `Can't reach ${SITE}. Check your internet connection and try again.`;
  if (PERMISSION_WORDS.test(text)) return text.length < 140 ? text : NICE_PRIVACY;
  if (INTERNAL_WORDS.test(text) || text.length > 160) return NICE_GENERIC;
  return text;
}
