// The Open Door pane of the lobby: opening and closing it, its head and
// tabs, choosing the screen, and the one set of listeners its screens use
// (data-od on a click, data-oi on input, data-oc on change).

import { D, app, doorHooks, od, paneActions, paneChanges, paneInputs } from './10-ops.js';
import { probe, updateNavItem } from './30-feature.js';
import { entranceScreen } from './33-entrance.js';
import { formScreen } from './34-card.js';
import { myDoorScreen } from './35-my-door.js';
import { readyScreen } from './36-ready.js';
import { cancelSkip, doorsScreen, startSearch, stopSearch } from './37-doors.js';

function paneEl() {
  let pane = document.getElementById('od-pane');
  if (pane) return pane;
  const main = document.querySelector('#lobby-body .lb-main');
  if (!main) return null;
  main.insertAdjacentHTML('afterend', '<section class="od-pane" id="od-pane" aria-labelledby="od-title" hidden>' +
    '<div class="od-head" id="od-head"></div><div class="od-cols"><div class="od-body" id="od-body"></div>' +
    '<aside class="od-side" id="od-side"></aside></div></section>');
  pane = document.getElementById('od-pane');
  pane.addEventListener('click', onPaneClick);
  pane.addEventListener('input', (e) => runField(paneInputs, 'data-oi', e));
  pane.addEventListener('change', (e) => runField(paneChanges, 'data-oc', e));
  return pane;
}

function lobbyColumns(show) {
  const main = /** @type {HTMLElement | null} */ (document.querySelector('#lobby-body .lb-main'));
  const side = document.getElementById('lb-pj');
  if (main) main.hidden = !show;
  if (side) side.hidden = !show;
}

// Opens the pane, optionally on `tab` and `sub`.
export function openPane(tab, sub) {
  const pane = paneEl();
  if (!pane) return;
  if (tab) od.tab = tab;
  if (sub !== undefined) od.sub = sub || '';
  od.paneOpen = true;
  for (const item of document.querySelectorAll('#lobby-body .lb-nav-item[aria-current]')) item.removeAttribute('aria-current');
  lobbyColumns(false);
  pane.hidden = false;
  updateNavItem();
  renderPane();
  if (!od.profile) probe(true);
  if (od.tab === 'doors' && !od.sub) startSearch();
  else stopSearch();
}

export function closePane() {
  if (!od.paneOpen) return;
  od.paneOpen = false;
  od.skipAsk = '';
  stopSearch();
  const pane = document.getElementById('od-pane');
  if (pane) pane.hidden = true;
  lobbyColumns(true);
  updateNavItem();
}

export function selectTab(tab) {
  od.tab = tab;
  od.sub = '';
  od.readyEdit = false;
  od.skipAsk = '';
  renderPane();
  if (tab === 'doors') startSearch();
  else stopSearch();
}
paneActions.tab = (el) => selectTab(el.dataset.v);

// ---- rendering ----

export function entrancePassed() {
  return Boolean(od.profile) && D.entrance(od.profile).ok;
}

function headMarkup() {
  const receipt = od.sub === 'receipt';
  let html = `<h1 class="t-h1" id="od-title">${receipt ? 'Session receipt' : 'Open Door'}</h1>`;
  if (!receipt && od.profile && od.profile.adult_required) html += '<span class="od-adult"><b>18+</b> - adults only</span>';
  if (!receipt && entrancePassed()) {
    const tabs = [['ready', 'Ready'], ['door', 'My door'], ['doors', 'Doors that fit me']];
    html += '<div class="seg od-tabs" role="tablist" aria-label="Open Door">' + tabs.map(([id, label]) => {
      const count = id === 'doors' && od.total ? ` <span class="num od-tab-n">${od.total}</span>` : '';
      const on = od.tab === id;
      return `<button type="button" role="tab" aria-selected="${on}" aria-pressed="${on}" data-od="tab" data-v="${id}"` +
        ` data-f="tab-${id}">${label}${count}</button>`;
    }).join('') + '</div>';
  }
  return html;
}

// {main, side} of the screen that applies first.
function currentScreen() {
  if (!od.profile) return { main: '<p class="od-loading t-body"><span class="spinner" aria-hidden="true"></span>Loading Open Door...</p>', side: '' };
  if (od.sub === 'receipt' && doorHooks.receipt) {
    return { main: doorHooks.receipt(), side: doorHooks.receiptSide ? doorHooks.receiptSide() : '' };
  }
  if (!entrancePassed()) return entranceScreen();
  if (od.sub !== 'form') {
    if (od.tab === 'ready') return readyScreen();
    if (od.tab === 'doors') return doorsScreen();
    if (od.door) return myDoorScreen();
  }
  return formScreen();
}

const paneMarkup = { head: null, body: null, side: null };

function putPart(id, html) {
  if (paneMarkup[id] === html) return false;
  paneMarkup[id] = html;
  document.getElementById(`od-${id}`).innerHTML = html;
  return true;
}

// Writes only the parts whose markup changed; the focused field keeps its
// focus, with the caret at its end.
export function renderPane() {
  updateNavItem();
  const pane = document.getElementById('od-pane');
  if (!pane || !od.paneOpen) return;
  const active = document.activeElement;
  const key = active && pane.contains(active) ? active.getAttribute('data-f') : null;
  const screen = currentScreen();
  const changed = [putPart('head', headMarkup()), putPart('body', screen.main), putPart('side', screen.side)];
  if (!key || !changed.some(Boolean) || pane.contains(active)) return;
  // A button, a field or a list.
  const again = /** @type {HTMLInputElement | null} */ (pane.querySelector(`[data-f="${CSS.escape(key)}"]`));
  if (!again) return;
  again.focus({ preventScroll: true });
  if (typeof again.setSelectionRange === 'function' && /^(text|search|)$/.test(again.type || '')) {
    const end = again.value.length;
    try {
      again.setSelectionRange(end, end);
    } catch (e) {
      // Fields without a caret keep focus only.
    }
  }
}

// ---- listeners ----

function onPaneClick(e) {
  const link = e.target.closest('[data-od-url]');
  if (link) {
    e.preventDefault();
    app.invoke('open_halvern_url', { url: link.getAttribute('data-od-url') }).catch(() => { /* the service's own addresses always pass the core's check */ });
    return;
  }
  const el = e.target.closest('[data-od]');
  if (!el || el.disabled) return;
  const run = paneActions[el.dataset.od];
  if (run) run(el, e);
}

function runField(table, attr, e) {
  const el = e.target.closest(`[${attr}]`);
  const run = el && table[el.getAttribute(attr)];
  if (run) run(el, e);
}

// Escape takes back a skip question, wherever the focus is.
function onPaneKey(e) {
  if (e.key !== 'Escape' || !od.skipAsk || !od.paneOpen || e.defaultPrevented) return;
  e.preventDefault();
  cancelSkip();
}

// The lobby's other items and New session close the pane.
export function watchLobbyNav() {
  const body = document.getElementById('lobby-body');
  if (!body || body.dataset.odWatch) return;
  body.dataset.odWatch = '1';
  document.addEventListener('keydown', onPaneKey);
  body.addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('[data-nav], [data-act="new-session"]')) closePane();
  }, true);
}
