// @ts-check
// The one mapping from failures to the sentences people see: by the kind
// the core names, else the text as it came (too long a text reads as the
// generic sentence).

import { errorAction, errorKind } from './error_kinds.js';
import { SITE } from './words.js';

const NICE_SIGNED_OUT = 'You were signed out. Sign in with Halvern again.';
const NICE_NO_SESSION = "You're not in a session any more.";
const NICE_GENERIC = 'Something went wrong. Please try again; if it keeps happening, copy the diagnostics in Help.';

const NICE_MAX = 160;

export function errorText(error) {
  const raw = error && typeof error === 'object' && 'message' in error ? error.message : error;
  return (raw == null ? '' : String(raw)).replace(/^Error:\s*/, '');
}

export function nice(error) {
  const text = errorText(error);
  const action = errorAction(error);
  if (action === 'sign_in') return NICE_SIGNED_OUT;
  if (action === 'session_gone') return NICE_NO_SESSION;
  if (errorKind(error) === 'network') return `Can't reach ${SITE}. Check your internet connection and try again.`;
  return text.length > NICE_MAX ? NICE_GENERIC : text;
}
