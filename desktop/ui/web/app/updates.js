// @ts-check
// Updates: the offer (bar, More menu item, Settings mark, dialog), the
// blocking "Update required" and withdrawn screen, the session version note,
// and the Settings page's check and plug-in install.

import { appVersion } from './boot.js';
import { $, $$, onClick, put } from './dom.js';
import { copyDiagnostics } from './help_drawer.js';
import { invoke, listen } from './invoke.js';
import { openModal, setInert } from './modals.js';
import { errorText, nice } from './nice.js';
import { hidePopovers } from './popovers.js';
import { joined } from './state.js';
import { toast } from './toasts.js';
import { currentView } from './views.js';
import { SITE, SITE_BASE, olderThan } from './words.js';

const UPD_LATER_KEY = 'hv.upd.later';
const COMPAT_RECHECK_MS = 10 * 60 * 1000;
const SESSION_NOTE_MS = 20000;
const UPD_DEFAULT_NOTE = 'Updating takes about a minute and keeps your sign-in and settings.';
const UPD_DOWNLOADING = 'Downloading the update and checking its signature - this can take a few minutes...';
const UPD_INSTALLING = 'Installing - confirm the system prompt; the app restarts by itself.';

let updateOffer = null;   // the offered update
let updateLater = false;  // the member put this offer off
export let compat = null;        // the compat_info answer
let requiredShown = false;
let withdrawnShown = false;
let compatTimer = 0;
let sessionNoteFor = '';  // the minimum the session version note was shown for
let updateBusy = false;

function laterMark(o) {
  return `${o.version || ''}${o.plugin || ''}`;
}

function readLater() {
  try {
    return sessionStorage.getItem(UPD_LATER_KEY);
  } catch (e) {
    return null;
  }
}

function writeLater(value) {
  try {
    if (value === null) sessionStorage.removeItem(UPD_LATER_KEY);
    else sessionStorage.setItem(UPD_LATER_KEY, value);
  } catch (e) { /* storage refused */ }
}

function updateWhat(o, inDialog) {
  const parts = [];
  if (o.version) parts.push(`Halvern Session ${o.version}`);
  if (o.plugin) parts.push(`${inDialog ? 'the plugin' : 'plugin'} ${o.plugin}`);
  return parts.join(' and ');
}

function updateBarText(o) {
  return `Update available: ${updateWhat(o, false)}`;
}

function setOffer(o) {
  updateOffer = o;
  updateLater = false;
  writeLater(null);
  put(document.getElementById('upd-bar-t'), updateBarText(o));
  syncUpdatePlaces();
}

// Where an offer shows: the bar outside the session view (unless put off),
// the More menu's item and the Settings buttons' mark in the session.
export function syncUpdatePlaces() {
  const bar = document.getElementById('upd-bar');
  if (bar) bar.hidden = !updateOffer || updateLater || currentView === 'session';
  const item = /** @type {HTMLButtonElement} */ (document.getElementById('mm-update'));
  if (item) item.hidden = !updateOffer;
  for (const b of $$('#v-session [data-act="settings"]')) b.classList.toggle('upd-mark', Boolean(updateOffer));
}

function onUpdateAvailable(p) {
  if (!p) return;
  if (p.revoked) {
    if (p.status === 'available') setOffer(p);
    showWithdrawn(p);
    return;
  }
  if (readLater() === laterMark(p)) return;
  setOffer(p);
}

function putOffLater() {
  if (!updateOffer) return;
  updateLater = true;
  writeLater(laterMark(updateOffer));
  syncUpdatePlaces();
}

export async function openUpdateDialog() {
  const o = updateOffer;
  if (!o) return;
  const dlg = document.getElementById('dlg-update');
  const inSession = Boolean(joined);
  put(document.getElementById('ud-text'), `Installs ${updateWhat(o, true)} together. ` +
    (inSession ? 'You leave the session for about a minute and come back to it by yourself.' : 'The app restarts by itself.') +
    ' Your system may ask for permission once.');
  if (!updateBusy) put(document.getElementById('ud-status'), o.notes || '');
  const daw = document.getElementById('ud-daw');
  daw.hidden = true;
  openModal(dlg, $('#dlg-update [data-act="ud-cancel"].btn'));
  try {
    const name = await invoke('daw_running');
    if (name && typeof name === 'string') {
      put(daw, `Close ${name} first: the update also replaces the plugin it has loaded.`);
      daw.hidden = false;
    }
  } catch (e) { /* no DAW line */ }
}

async function installFromDialog() {
  const go = /** @type {HTMLButtonElement} */ (document.getElementById('ud-go'));
  const status = document.getElementById('ud-status');
  go.disabled = true;
  updateBusy = true;
  put(status, UPD_DOWNLOADING);
  try {
    await invoke('update_install', { rejoin: Boolean(joined) });
    put(status, UPD_INSTALLING);
  } catch (e) {
    put(status, errorText(e));
    go.disabled = false;
  }
  updateBusy = false;
}

function requiredParts() {
  const id = (name) => document.getElementById(name);
  return { screen: id('upd-req'), text: id('ur-text'), status: id('ur-status'), go: id('ur-go') };
}

function showBlockingScreen(text) {
  const p = requiredParts();
  put(p.text, text);
  const wasHidden = p.screen.hidden;
  p.screen.hidden = false;
  document.getElementById('app').inert = true;
  const layer = $('.top-layer');
  if (layer) layer.inert = true;
  hidePopovers();
  if (wasHidden) {
    put(p.status, '');
    setTimeout(() => p.go.focus({ preventScroll: true }), 0);
  }
}

function hideBlockingScreen() {
  const p = requiredParts();
  p.screen.hidden = true;
  document.getElementById('app').inert = false;
  const layer = $('.top-layer');
  if (layer) layer.inert = false;
  setInert();
}

function showWithdrawn(p) {
  withdrawnShown = true;
  requiredShown = false;
  const version = appVersion || p.current || '';
  const offered = p.status === 'available' && p.version ? ` - please update to ${p.version}` : '';
  showBlockingScreen(`This version (${version}) was withdrawn by Halvern${offered}. ${p.notes || UPD_DEFAULT_NOTE}`);
}

async function checkCompat() {
  try {
    compat = (await invoke('compat_info')) || null;
  } catch (e) {
    compat = null;
  }
  if (withdrawnShown) return;
  const min = compat && compat.app_min;
  if (olderThan(appVersion, min)) {
    requiredShown = true;
    showBlockingScreen(`You have ${appVersion}; ${SITE} now needs ${min} or newer. ${(compat && compat.notes) || UPD_DEFAULT_NOTE}`);
  } else if (requiredShown) {
    requiredShown = false;
    hideBlockingScreen();
  }
  clearTimeout(compatTimer);
  if (requiredShown) compatTimer = setTimeout(checkCompat, COMPAT_RECHECK_MS);
}

export function startCompatCheck() {
  void checkCompat();
}

async function installFromBlockingScreen() {
  const p = requiredParts();
  if (p.go.disabled) return;
  p.go.disabled = true;
  put(p.status, 'Looking for the update...');
  try {
    const r = (await invoke('update_check')) || { status: '' };
    if (r.status !== 'available') {
      put(p.status, `The update isn't published yet. Try again in a few minutes, or download it from ${SITE}.`);
    } else {
      setOffer(r);
      put(p.status, UPD_DOWNLOADING);
      await invoke('update_install', { rejoin: false });
      put(p.status, UPD_INSTALLING);
    }
  } catch (e) {
    put(p.status, nice(e));
  }
  p.go.disabled = false;
}

export function noteSessionVersion(state) {
  const min = state && state.min_app;
  if (!min || min === sessionNoteFor || !olderThan(appVersion, min)) return;
  sessionNoteFor = min;
  toast('warn', `This session needs Halvern Session ${min}`,
    `You have ${appVersion}. Some things may not work - update when you leave (More > Update).`, { ms: SESSION_NOTE_MS });
}

// The Settings page's "Check for updates": writes into `statusEl`.
export async function checkForUpdates(statusEl) {
  put(statusEl, `Checking ${SITE}...`);
  try {
    const r = (await invoke('update_check')) || { status: '' };
    if (r.status === 'available') {
      setOffer(r);
      put(statusEl, `${updateBarText(r)}. ${r.notes || ''}`.trim());
      void openUpdateDialog();
    } else if (r.status === 'up_to_date' && r.not_set_up) {
      put(statusEl, `Updates are not checked in this build (it has no update key). This is ${r.current || 'this version'}.`);
    } else if (r.status === 'up_to_date') {
      put(statusEl, r.none_published
        ? `You're up to date (${r.current || 'this version'}). No updates have been published yet.`
        : "You're up to date (app and plugin).");
    } else {
      put(statusEl, nice(r.message || r.status || ''));
    }
  } catch (e) {
    put(statusEl, nice(e));
  }
}

// The Settings page's "Install plugin": writes into `statusEl`.
export async function installPlugin(statusEl) {
  put(statusEl, 'Installing the plugin...');
  try {
    const r = (await invoke('plugin_install')) || /** @type {Partial<CommandReplies['plugin_install']>} */ ({});
    put(statusEl, r.restart
      ? `Plugin ${r.version} installed. Restart ${r.restart} to load it (it still runs the old one).`
      : `Plugin ${r.version} installed. Rescan plugins in your DAW if it does not show up.`);
  } catch (e) {
    put(statusEl, nice(e));
  }
}

export function setupUpdates() {
  onClick('upd-later', putOffLater);
  onClick('ud-go', installFromDialog);
  onClick('ur-go', installFromBlockingScreen);
  onClick('ur-download', () => invoke('open_halvern_url', { url: `${SITE_BASE}/products/session/` }).catch(() => { /* the browser did not open; the address stays on the card */ }));
  onClick('ur-diag', () => copyDiagnostics());
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && requiredShown) void checkCompat();
  });
  void listen('update-available', onUpdateAvailable);
}
