// @ts-check
// The Permissions dialog, the one-time question about a blocked
// microphone, and the lobby's "Fix" links.

import { esc, isShown, put, putHTML } from './dom.js';
import { icon } from './icons.js';
import { invoke } from './invoke.js';
import { closeModal, openModal } from './modals.js';
import { nice } from './nice.js';
import { toast } from './toasts.js';
import { currentView } from './views.js';
import { SUPPORT_EMAIL } from './words.js';

const PERM_TEXT = {
  microphone: { icon: 'mic', name: 'Microphone', reason: 'For your voice.' },
  camera: { icon: 'video', name: 'Camera', reason: 'Only while you turn your camera on.' },
};
const PERM_CHIP = {
  granted: { text: 'Granted', cls: 'live' },
  not_yet: { text: 'Not yet', cls: '' },
  denied: { text: 'Off', cls: 'warn' },
};
const PERM_RECHECK_MS = 1200;
const PERM_FOCUS_RECHECK_MS = 300;

let permRows = [];
let permFocus = null;     // ids the dialog is about, or null for all
let permFollowUp = null;  // run after closing when everything shown is granted
let permAsked = [];       // ids whose request or system page was opened

function permDialog() {
  return document.getElementById('dlg-perm');
}

function permShownRows() {
  return permRows.filter((r) => !permFocus || permFocus.indexOf(r.id) >= 0);
}

function permAllGranted() {
  return permShownRows().every((r) => r.state === 'granted');
}

async function readPermRows() {
  try {
    const answer = await invoke('permission_rows');
    const rows = answer && Array.isArray(answer.rows) ? answer.rows : [];
    permRows = rows.filter((r) => r && r.state !== 'not_needed');
  } catch (e) {
    permRows = [];
  }
  return permRows;
}

function permRowHtml(row) {
  const t = PERM_TEXT[row.id] || { icon: 'shield-check', name: row.id, reason: '' };
  const chip = PERM_CHIP[row.state] || { text: row.state, cls: '' };
  let button = '';
  if (row.state === 'not_yet') {
    button = `<button class="btn sm" data-perm-allow="${esc(row.id)}">Allow</button>`;
  } else if (row.state === 'denied') {
    button = `<button class="btn sm" data-perm="${esc(row.id)}">Open Settings</button>`;
  }
  return `<li class="perm-row" data-id="${esc(row.id)}">${icon(t.icon, 'i18')}` +
    `<div class="perm-what"><div class="perm-name">${esc(t.name)}</div>` +
    `<div class="t-cap">${esc(t.reason)}</div>` +
    (row.note ? `<div class="t-cap perm-note">${esc(row.note)}</div>` : '') + '</div>' +
    `<span class="chip ${chip.cls}">${esc(chip.text)}</span>${button}</li>`;
}

// Only Windows has the per-app privacy switches the page's own sentence
// speaks of; on Linux the sound server and the desktop's privacy switches
// are what keep a microphone or camera from a program.
const PERM_INTRO = {
  mac: 'Your system can block the microphone and camera for desktop apps. Allow them in its settings; this window checks again by itself.',
  other: 'On Linux the sound server (PipeWire or PulseAudio) can mute the microphone, and the privacy settings can turn ' +
    'it and the camera off for apps. Check both; this window checks again by itself.',
};

function renderPerms() {
  const rows = permShownRows();
  const intro = PERM_INTRO[document.documentElement.dataset.os || 'other'];
  if (intro) put(document.getElementById('perm-intro'), intro);
  const one = permFocus && permFocus.length === 1 ? PERM_TEXT[permFocus[0]] : null;
  put(document.getElementById('dlg-perm-h'), one ? one.name : 'Permissions');
  putHTML(document.getElementById('perm-rows'), rows.map(permRowHtml).join(''));
  put(/** @type {HTMLButtonElement} */ (document.getElementById('perm-close')), permAllGranted() ? (permFollowUp ? 'Continue' : 'Done') : 'Later');
}

function permOpen() {
  return isShown(permDialog());
}

async function recheckPerms() {
  if (!permOpen()) return;
  await readPermRows();
  if (permOpen()) renderPerms();
}

export async function showPerms(ids, followUp) {
  permFocus = Array.isArray(ids) && ids.length ? ids.slice() : null;
  permFollowUp = typeof followUp === 'function' ? followUp : null;
  permAsked = [];
  await readPermRows();
  renderPerms();
  openModal(permDialog(), /** @type {HTMLButtonElement} */ (document.getElementById('perm-close')));
}

function rememberAsked(id) {
  if (permAsked.indexOf(id) < 0) permAsked.push(id);
  setTimeout(recheckPerms, PERM_RECHECK_MS);
}

export function permOpenSettings(kind) {
  invoke('open_permission_settings', { kind }).catch(() => { /* the system settings did not open; the button stays for another try */ });
  rememberAsked(kind);
}

function permAllow(id) {
  invoke('permission_request', { id }).catch(() => { /* the next permission read shows the row as it is */ });
  rememberAsked(id);
}

// The closing button; Escape closes without the follow-up.
export function closePerms() {
  const run = permAllGranted() ? permFollowUp : null;
  closeModal(permDialog());
  permFollowUp = null;
  if (run) run();
}

export function resetScreenPermission(el) {
  const id = (el && el.getAttribute('data-id')) || 'screen';
  invoke('reset_screen_permission', { id }).catch((e) => toast('warn', nice(e)));
}

export function permDiagnosticsLines(d) {
  const line = (what, state, note) => `${what}: ${state}${note ? ` (${note})` : ''}`;
  return ['Permissions diagnostics', `app: ${d.exe}`, line('microphone', d.microphone, d.mic_note),
    line('camera', d.camera, d.cam_note)];
}

async function copyPermDetails() {
  let lines;
  try {
    lines = permDiagnosticsLines((await invoke('perm_diagnostics')) || {});
  } catch (e) {
    lines = ['Permissions diagnostics: not available'];
  }
  try {
    await navigator.clipboard.writeText(lines.join('\n'));
  } catch (e) {
    return;
  }
  toast('info', 'Permission details copied', `Paste them into your message to ${SUPPORT_EMAIL}.`);
}

// After a sign-in and at each start when signed in: a blocked microphone
// opens the dialog once; anything else asks nothing.
export async function askMicOnce() {
  if (currentView === 'signin') return;
  try {
    const answer = await invoke('permission_rows');
    const rows = answer && Array.isArray(answer.rows) ? answer.rows : [];
    const mic = rows.find((r) => r && r.id === 'microphone');
    if (!mic || mic.state !== 'denied' || currentView === 'signin') return;
    invoke('permission_intro_done').catch(() => { /* the intro shows again next time; nothing is lost */ });
    await showPerms(['microphone']);
  } catch (e) { /* nothing asks */ }
}

// Hosting and remote control need no system permission on this platform.
export function ensureScreenPermissions() {
  return Promise.resolve(true);
}

export function setupPermissions() {
  const rows = document.getElementById('perm-rows');
  if (rows) {
    rows.addEventListener('click', (e) => {
      const b = /** @type {Element} */ (e.target).closest('[data-perm-allow]');
      if (b) permAllow(b.getAttribute('data-perm-allow'));
    });
  }
  const copy = /** @type {HTMLButtonElement} */ (document.getElementById('perm-copy'));
  if (copy) copy.addEventListener('click', copyPermDetails);
  window.addEventListener('focus', () => setTimeout(recheckPerms, PERM_FOCUS_RECHECK_MS));
}
