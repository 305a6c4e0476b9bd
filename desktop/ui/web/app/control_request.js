// @ts-check
// The main window's question when a member asks to control this computer.
// This window denies by itself after 60 s, whether or not the helper
// request window is still open.

import { $, put, putHTML } from './dom.js';
import { avHtml } from './icons.js';
import { invoke } from './invoke.js';
import { lobbyAvatars, roleLabel } from './lobby.js';
import { closeModal, openModal } from './modals.js';
import { ensureScreenPermissions } from './permissions.js';
import { joined } from './state.js';

const CONTROL_DENY_MS = 60000;
const CONTROL_TICK_MS = 10000;

// `answered`: the peer last allowed or denied, not asked again while the
// states drawn before the core took the answer still list it.
const controlAsk = { peer: 0, shownAt: 0, denyTimer: 0, tickTimer: 0, answered: 0 };

function controlParts() {
  return {
    dlg: document.getElementById('dlg-control'),
    timer: document.getElementById('dlg-timer'),
    forSession: /** @type {HTMLInputElement} */ (document.getElementById('ctl-session')),
  };
}

function buildControlDialog() {
  const box = $('#dlg-control .dialog');
  if (!box || box.dataset.built) return;
  box.dataset.built = '1';
  box.setAttribute('aria-describedby', 'ctl-what');
  box.innerHTML = `
<div class="ctl-head"><span id="ctl-av"></span><div><h2 id="dlg-control-h"></h2><p class="t-cap" id="ctl-role"></p></div></div>
<p class="t-body" id="ctl-what"></p>
<p class="t-cap num" id="dlg-timer"></p>
<label class="ctl-check"><input type="checkbox" id="ctl-session"> <span id="ctl-session-t"></span></label>
<div class="actions"><button type="button" class="btn" id="ctl-deny">Don't allow</button><button type="button" class="btn secondary" id="ctl-mouse" title="Mouse only: no typing">Mouse only</button><button type="button" class="btn primary" id="ctl-allow">Allow</button></div>`;
}

function drawControlTimer() {
  const since = Math.round((Date.now() - controlAsk.shownAt) / 10000) * 10;
  put(controlParts().timer, `Denied by itself in ${Math.max(0, 60 - since)} s.`);
}

export function closeControlDialog() {
  clearTimeout(controlAsk.denyTimer);
  clearInterval(controlAsk.tickTimer);
  controlAsk.denyTimer = 0;
  controlAsk.tickTimer = 0;
  controlAsk.peer = 0;
  const { dlg } = controlParts();
  if (dlg) closeModal(dlg);
}

function showControlRequest(peer, name, s) {
  buildControlDialog();
  const member = (Array.isArray(s.peers) ? s.peers : []).find((p) => p && p.peer === peer) || {};
  const who = name || member.name || 'Someone';
  put(document.getElementById('dlg-control-h'), `${who} wants to control your computer`);
  put(document.getElementById('ctl-role'), `${roleLabel(member.role) || 'Member'} in ${(joined && joined.title) || 'this session'}`);
  put(document.getElementById('ctl-what'), `Mouse and keyboard on ${s.screen_label || 'the shared screen'}.`);
  put(document.getElementById('ctl-session-t'), `Allow ${who} for this session (don't ask again)`);
  putHTML(document.getElementById('ctl-av'), avHtml(who, lobbyAvatars.get(String(member.uid)) || '', 'lg'));
  const { dlg, forSession } = controlParts();
  forSession.checked = false;
  controlAsk.peer = peer;
  controlAsk.shownAt = Date.now();
  clearTimeout(controlAsk.denyTimer);
  clearInterval(controlAsk.tickTimer);
  controlAsk.denyTimer = setTimeout(() => {
    if (controlAsk.peer === peer) /** @type {HTMLButtonElement} */ (document.getElementById('ctl-deny')).click();
  }, CONTROL_DENY_MS);
  controlAsk.tickTimer = setInterval(drawControlTimer, CONTROL_TICK_MS);
  drawControlTimer();
  openModal(dlg, /** @type {HTMLButtonElement} */ (document.getElementById('ctl-deny')));
}

// From each render of the session view: the first request of the list is
// asked, and a shown one that is no longer listed goes.
export function syncControlRequest(s) {
  if (!s || typeof s !== 'object') return;
  const asks = s.i_am_host && Array.isArray(s.control_requests) ? s.control_requests : [];
  const valid = asks.filter((r) => Array.isArray(r) && r.length >= 2);
  if (!valid.some((r) => r[0] === controlAsk.answered)) controlAsk.answered = 0;
  const first = valid.find((r) => r[0] !== controlAsk.answered);
  if (!first) {
    if (controlAsk.peer) closeControlDialog();
    return;
  }
  if (controlAsk.peer === first[0]) return;
  showControlRequest(first[0], String(first[1] || ''), s);
}

export function denyControl() {
  const peer = controlAsk.peer;
  controlAsk.answered = peer;
  closeControlDialog();
  if (peer) invoke('deny_control', { peer }).catch(() => { /* the request runs out by itself; the next state clears it */ });
}

// Control needs the system's permission first; when the member has to act,
// the question comes back once the permissions dialog closes.
function allowControl(mouseOnly) {
  const peer = controlAsk.peer;
  if (!peer) return;
  const forSession = controlParts().forSession.checked;
  void ensureScreenPermissions().then((ready) => {
    if (controlAsk.peer !== peer) return null;
    closeControlDialog();
    // Not ready: the member acts first, and the next render asks again.
    if (!ready) return null;
    controlAsk.answered = peer;
    return invoke('allow_control', { peer, mouseOnly, forSession }).catch(() => { /* the next state shows whether control was granted */ });
  });
}

export function setupControlRequest() {
  buildControlDialog();
  const { dlg } = controlParts();
  /** @type {HTMLButtonElement} */ (document.getElementById('ctl-deny')).addEventListener('click', denyControl);
  /** @type {HTMLButtonElement} */ (document.getElementById('ctl-allow')).addEventListener('click', () => allowControl(false));
  /** @type {HTMLButtonElement} */ (document.getElementById('ctl-mouse')).addEventListener('click', () => allowControl(true));
  dlg.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Enter' && ['ctl-allow', 'ctl-mouse', 'ctl-session'].includes(/** @type {Element} */ (e.target).id)) return;
    denyControl();
  });
}
