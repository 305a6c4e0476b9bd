// @ts-check
// Shared words, the service's names and version comparison.

export const SITE = '%HV_SERVICE_DOMAIN%';
export const SITE_BASE = '%HV_SERVICE_BASE%';
export const SUPPORT_EMAIL = '%HV_SUPPORT_EMAIL%';

export const ROLE = { owner: 'Owner', cohost: 'Co-host', musician: 'Musician', listener: 'Listener' };

// Set in boot from the root's data-os.
export let isMac = false;
export let MOD = 'Ctrl';

export function setPlatform(mac) {
  isMac = mac;
  MOD = mac ? 'Cmd' : 'Ctrl';
}

// The first app version that has each feature, and its words in notes.
export const FEATURE_MIN = {
  points: { ver: '0.1.98', words: 'pointing' },
  transport: { ver: '0.1.98', words: 'the DAW transport' },
  rec: { ver: '0.1.99', words: 'recording' },
  invites: { ver: '0.2.0', words: 'in-app invites' },
};
const PEER_VERSION_UNKNOWN = '0.1.97';

export function detectMac() {
  const os = document.documentElement.dataset.os;
  if (os) return os === 'mac';
  const p = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
  return p.indexOf('Mac') >= 0;
}

// Every render compares each person's version: the few versions of a room
// are read once.
const VERSION_CACHE_MAX = 256;
const versionCache = new Map();

function versionParts(v) {
  const text = String(v == null ? '' : v);
  let got = versionCache.get(text);
  if (!got) {
    const parts = text.split('.');
    got = Object.freeze([0, 1, 2].map((i) => {
      const n = parseInt(parts[i], 10);
      return Number.isFinite(n) ? n : 0;
    }));
    if (versionCache.size >= VERSION_CACHE_MAX) versionCache.clear();
    versionCache.set(text, got);
  }
  return got;
}

function cmpVer(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i++) {
    if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// An empty version is never older.
export function olderThan(a, b) {
  return Boolean(a) && Boolean(b) && cmpVer(a, b) < 0;
}

export function peerVer(peer) {
  return (peer && peer.ver) || PEER_VERSION_UNKNOWN;
}

export function lacks(peer, key) {
  const f = FEATURE_MIN[key];
  return Boolean(f) && olderThan(peerVer(peer), f.ver);
}

const missingCache = new Map();

export function missingFor(peer) {
  const ver = peerVer(peer);
  let got = missingCache.get(ver);
  if (!got) {
    got = Object.freeze(Object.keys(FEATURE_MIN).filter((k) => lacks(peer, k)).map((k) => FEATURE_MIN[k].words));
    if (missingCache.size >= VERSION_CACHE_MAX) missingCache.clear();
    missingCache.set(ver, got);
  }
  return got;
}

// A clock since `startMs`: m:ss, or h:mm:ss from an hour on.
export function elapsedSince(startMs) {
  const s = Math.max(0, Math.floor((Date.now() - startMs) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}
