// Whether Open Door is on for this account: the profile probe, the lobby's
// navigation item, and the search settings kept on this computer.

import { app, defaultSearch, doorOp, od } from './10-ops.js';
import { closePane, openPane, renderPane } from './31-pane.js';
import { myDaws, myLanguages } from './32-kit.js';
import { applyDoor } from './35-my-door.js';
import { stopEverything } from './45-room.js';

const PROBE_EVERY_MS = 5 * 60000;
let probing = null;

// Unforced, it returns at once while the last probe is under 5 minutes old.
export function probe(force) {
  if (!force && (probing || (od.checkedAt && Date.now() - od.checkedAt < PROBE_EVERY_MS))) {
    return probing || Promise.resolve();
  }
  od.checkedAt = Date.now();
  const run = doorOp('profile', { choices: true }).then((a) => {
    if (a.status === 404 && (!a.body.error || a.body.error === 'not_found')) {
      featureOff();
    } else if (a.status === 200) {
      setProfile(a.body);
      readSearch();
      featureOn();
      void loadDoor();
    } else if (a.status === 403 || a.status === 429) {
      featureOn();
    }
    renderPane();
  }, (error) => {
    // Unreached, the next look at the lobby asks again rather than 5 minutes on.
    if (app.errorAction(error) === 'retry') od.checkedAt = 0;
  }).finally(() => {
    if (probing === run) probing = null;
  });
  probing = run;
  return run;
}

export function setProfile(profile) {
  od.profile = profile && typeof profile === 'object' ? profile : {};
  if (od.profile.choices && typeof od.profile.choices === 'object') od.choices = od.profile.choices;
  // The entrance starts from what the profile already holds, so Continue
  // never sends its lists empty over them.
  od.ticks = { adult: false, rules: false };
  od.enterLanguages = myLanguages().slice(0, 5);
  od.enterDaws = myDaws().slice(0, 5);
}

function featureOn() {
  od.on = true;
  addNavItem();
}

function featureOff() {
  od.on = false;
  closePane();
  stopEverything();
  const item = document.getElementById('od-nav');
  if (item) item.remove();
  const sep = document.getElementById('od-nav-sep');
  if (sep) sep.remove();
}

// Signing out forgets everything of the account.
export function forgetAccount() {
  featureOff();
  od.profile = null;
  od.choices = null;
  od.checkedAt = 0;
  od.searchRead = false;
  od.search = defaultSearch();
  od.form = null;
  od.tab = 'door';
  od.sub = '';
  od.doors = [];
  od.total = 0;
}

function loadDoor() {
  return doorOp('door').then((a) => {
    if (a.status === 200) applyDoor(a.body.door, a.body.knocks);
  }, () => { /* no answer: the door stays as last heard until the next probe */ });
}

// ---- the navigation item ----

export function addNavItem() {
  if (document.getElementById('od-nav')) return updateNavItem();
  const spacer = document.querySelector('#lobby-body .lb-side .lb-spacer');
  if (!spacer) return;
  spacer.insertAdjacentHTML('beforebegin', '<div class="od-nav-sep" id="od-nav-sep" role="separator"></div>' +
    `<button type="button" class="od-nav" id="od-nav">${app.icon('door-open')}<span>Open Door</span>` +
    '<span class="dot live od-nav-dot" id="od-nav-dot" hidden><span class="sr-only">Your door is open</span></span>' +
    '<span class="badge" id="od-nav-n" hidden></span></button>');
  document.getElementById('od-nav').addEventListener('click', () => openPane());
  updateNavItem();
}

export function updateNavItem() {
  const dot = document.getElementById('od-nav-dot');
  if (!dot) return;
  const waiting = Boolean(od.ready && od.ready.state === 'waiting');
  dot.hidden = !(od.door || waiting);
  const badge = document.getElementById('od-nav-n');
  const n = od.knocks.length;
  if (badge.textContent !== String(n)) badge.textContent = String(n);
  badge.hidden = n === 0;
  const item = document.getElementById('od-nav');
  if (od.paneOpen) item.setAttribute('aria-current', 'page');
  else item.removeAttribute('aria-current');
}

// ---- stored on this computer ----

export function readStored(key, device) {
  try {
    const text = localStorage.getItem(device ? key : app.acctKey(key));
    const value = text ? JSON.parse(text) : null;
    return value && typeof value === 'object' ? value : null;
  } catch (e) {
    return null;
  }
}

export function writeStored(key, value, device) {
  try {
    localStorage.setItem(device ? key : app.acctKey(key), JSON.stringify(value));
  } catch (e) {
    // A full or refused storage only loses the remembered choice.
  }
}

// Read once, after the first profile that came back.
function readSearch() {
  if (od.searchRead) return;
  od.searchRead = true;
  const stored = readStored('hv.od.search');
  if (!stored) return;
  for (const k of ['anyLanguage', 'sameDaw', 'onlyGenres']) {
    if (typeof stored[k] === 'boolean') od.search[k] = stored[k];
  }
}

export function storeSearch() {
  const s = od.search;
  writeStored('hv.od.search', { anyLanguage: s.anyLanguage, sameDaw: s.sameDaw, onlyGenres: s.onlyGenres });
}

export function storeCard() {
  const f = Object.assign({}, od.form);
  delete f.utc_offset;
  writeStored('hv.od.card', f);
}
