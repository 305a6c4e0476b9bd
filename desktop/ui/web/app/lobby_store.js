// @ts-check
// What the lobby keeps on this computer: hidden sessions and past sessions
// per account, the member's name and the pre-join microphone choice.

import { ak } from './account.js';

const HIDDEN_KEY = 'hv.hidden.sessions';
const HIDDEN_KEEP_MS = 90 * 86400000;
const PAST_KEY = 'hv.past';
const PAST_MAX = 30;

export function readStored(key, fallback) {
  try {
    const raw = localStorage.getItem(key);
    if (raw === null) return fallback;
    const v = JSON.parse(raw);
    return v === null || v === undefined ? fallback : v;
  } catch (e) {
    return fallback;
  }
}

export function writeStored(key, value) {
  try {
    localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
  } catch (e) { /* storage refused: kept for this run only */ }
}

// sid -> time hidden (ms).
export function hiddenSessions() {
  const v = readStored(ak(HIDDEN_KEY), {});
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function writeHidden(change) {
  const now = Date.now();
  const kept = {};
  for (const [sid, at] of Object.entries(hiddenSessions())) {
    if (typeof at === 'number' && now - at <= HIDDEN_KEEP_MS) kept[sid] = at;
  }
  change(kept, now);
  writeStored(ak(HIDDEN_KEY), kept);
}

export function hideSession(sid) {
  writeHidden((h, now) => { h[sid] = now; });
}

export function unhideSession(sid) {
  writeHidden((h) => { delete h[sid]; });
}

export function pastSessions() {
  const v = readStored(ak(PAST_KEY), []);
  if (!Array.isArray(v)) return [];
  return v.filter((e) => e && typeof e.sid === 'string' && typeof e.title === 'string');
}

export function notePast(entry) {
  const list = pastSessions().filter((e) => e.sid !== entry.sid);
  list.unshift(entry);
  writeStored(ak(PAST_KEY), list.slice(0, PAST_MAX));
}
