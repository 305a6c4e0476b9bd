// @ts-check
// Per-account data in local storage: "hv.a." + account tag + "." + the key
// without its "hv.". Storage failures are ignored throughout.

import { loadInboxMarks } from './inbox.js';

const ACCOUNT_LISTS = ['hv.past', 'hv.hidden.sessions', 'hv.recent.people', 'hv.inv.seen', 'hv.inv.gone', 'hv.req.seen'];
const ACCOUNT_PREFIXES = ['hv.chat.seen.', 'hv.vmode.'];
const ACCOUNT_ROOT = 'hv.a.';

export let accountTag = '';

function normaliseTag(raw) {
  return String(raw == null ? '' : raw).replace(/[^0-9a-f]/g, '').slice(0, 32);
}

export function ak(key) {
  return `${ACCOUNT_ROOT}${accountTag || '_'}.${String(key).replace(/^hv\./, '')}`;
}

function isAccountKey(key) {
  return ACCOUNT_LISTS.indexOf(key) >= 0 || ACCOUNT_PREFIXES.some((p) => key.startsWith(p));
}

function storedKeys() {
  try {
    const keys = [];
    for (let i = 0; i < localStorage.length; i++) keys.push(localStorage.key(i));
    return keys;
  } catch (e) {
    return [];
  }
}

// `adopt`: plain keys of an older page move to this account (only at boot,
// for an account that was already signed in); otherwise they are dropped.
export function setAccount(tag, adopt) {
  accountTag = normaliseTag(tag);
  const own = `${ACCOUNT_ROOT}${accountTag || '_'}.`;
  for (const key of storedKeys()) {
    try {
      if (isAccountKey(key)) {
        if (adopt && accountTag && localStorage.getItem(ak(key)) === null) {
          localStorage.setItem(ak(key), localStorage.getItem(key));
        }
        localStorage.removeItem(key);
      } else if (key.startsWith(ACCOUNT_ROOT) && !key.startsWith(own)) {
        localStorage.removeItem(key);
      }
    } catch (e) { /* storage refused: nothing to keep */ }
  }
  loadInboxMarks();
}

export function clearAccountData() {
  for (const key of storedKeys()) {
    try {
      if (key.startsWith(ACCOUNT_ROOT) || isAccountKey(key)) localStorage.removeItem(key);
    } catch (e) { /* storage refused */ }
  }
  accountTag = '';
  loadInboxMarks();
}
