// @ts-check
// The main window's one keyboard handler and the "Keyboard shortcuts" list.
// While this member controls the host and the picture has the focus, every
// key belongs to the host (remote_input.js) and nothing here acts.

import { singleKeys } from './boot.js';
import { pttName } from './call_bar.js';
import { denyControl } from './control_request.js';
import { closeDevMenu, devMenuOpen } from './devices.js';
import { $, $$, esc, isShown, putHTML } from './dom.js';
import { openHelp } from './help_drawer.js';
import { invoke } from './invoke.js';
import { closeModal, openModal, topModal } from './modals.js';
import { closeMore, moreOpen } from './more_menu.js';
import { toggleMini, wake } from './picture_chrome.js';
import { controlling, pointMode, setPoint } from './remote_input.js';
import { elementSize, video } from './screen_view.js';
import { askLeave, isViewing } from './session_view.js';
import { openSettings } from './settings_page.js';
import { isNarrow, toggleRail } from './side_panel.js';
import { lastState } from './state.js';
import { toggleDetails } from './status_line.js';
import { drawing, endRegionDraw, isFull, leaveFull, setView, setVmode, toggleFullscreen, vmode } from './view_modes.js';
import { currentView } from './views.js';
import { MOD } from './words.js';

const PANEL_WAKE_MS = 4000;
const ZOOM_STEP = 1.25;
const VIEW_KEYS = { Digit1: 'fit', Digit2: 'fill', Digit3: 'actual', Digit4: 'region' };
const F6_AREAS = ['sw-top', 'screen', 'rail', 'callbar'];
const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function keyRows() {
  const single = (k) => (singleKeys ? k : '');
  return [
    ['Microphone on / off', `${MOD}+Shift+M`, single('M')],
    ['Push to talk (hold, also in your DAW)', pttName(), ''],
    ['Camera on / off', `${MOD}+Shift+O`, ''],
    ['Raise / lower hand', `${MOD}+Shift+H`, ''],
    ['Ask for control / give control back', `${MOD}+Shift+K`, ''],
    ['Get your keyboard back while you control', 'Ctrl+Alt+Shift', ''],
    ['Host: take control back', 'Hold Esc 1 s', ''],
    ['Leave the session', `${MOD}+Shift+L`, ''],
    ['Full screen', 'F11', single('F')],
    ['Whole screen / Actual size', `${MOD}+9 / ${MOD}+Alt+0`, ''],
    ['Zoom the picture in / out', `${MOD}+Alt+= / -`, `${MOD}+wheel`],
    ['Move the picture', 'Hold Space and drag', ''],
    ['Point at a spot for everyone', singleKeys ? 'P' : 'Point button', singleKeys ? 'Point button' : ''],
    ['View modes 1 to 4', 'Alt+1..4', ''],
    ['People panel', `${MOD}+Shift+U`, ''],
    ['Show the controls over the picture', `${MOD}+Shift+V`, ''],
    ['Next / previous area', 'F6 / Shift+F6', ''],
    ['Settings', `${MOD}+,`, ''],
    ['Help', 'F1', ''],
    ['This list', `${MOD}+/`, single('?')],
    ['Close a dialog, menu or panel', 'Esc', ''],
  ];
}

function keysHtml() {
  const rows = keyRows().map(([what, key, second]) => `<tr><th scope="row">${esc(what)}</th>` +
    `<td><kbd>${esc(key)}</kbd>${second ? ` or <kbd>${esc(second)}</kbd>` : ''}</td></tr>`).join('');
  return '<h2 id="dlg-keys-h">Keyboard shortcuts</h2>' +
    `<table class="keys-table"><tbody>${rows}</tbody></table>` +
    '<div class="actions"><button type="button" class="btn primary" data-act="keys-close">Close</button></div>';
}

export function openKeys() {
  const dlg = document.getElementById('dlg-keys');
  putHTML(dlg.querySelector('.dialog'), keysHtml());
  openModal(dlg, dlg.querySelector('button[data-act="keys-close"]'));
}

export function closeKeys() {
  closeModal(document.getElementById('dlg-keys'));
}

// Over the Settings page the page stays open behind the list; other drawers close first.
export function showKeys() {
  if (!isShown(document.getElementById('v-settings'))) closeModal(document.getElementById('v-help'));
  openKeys();
}

function isTyping(el) {
  if (!el || !(el instanceof Element)) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
  return el.tagName === 'INPUT' && !['checkbox', 'radio', 'range', 'button', 'submit', 'reset'].includes(el.type);
}

function pictureFocused() {
  const screen = document.getElementById('screen');
  return Boolean(screen) && document.activeElement === screen;
}

function toggleMic() {
  const s = lastState;
  if (!s || !s.can_talk || s.ptt) return;
  invoke('set_muted', { muted: !s.muted }).catch(() => { /* the next state shows the microphone as it is */ });
}

function pressIfShown(id) {
  const b = document.getElementById(id);
  if (!isShown(b) || b.disabled) return false;
  b.click();
  return true;
}

// Escape as the cancel of the topmost modal.
function cancelModal(top) {
  if (top.id === 'dlg-control') denyControl();
  else closeModal(top);  // the permissions dialog closes without its follow-up
}

// Escape without a modal: the first open thing of the room closes.
function escapeRoom() {
  if (moreOpen()) closeMore(true);
  else if (devMenuOpen()) closeDevMenu(true);
  else if (isShown(document.getElementById('details'))) toggleDetails();
  else if (drawing) endRegionDraw();
  else if (pointMode) setPoint(false);
  else if (document.getElementById('v-session').classList.contains('mini')) toggleMini(false);
  else if (isNarrow() && document.getElementById('v-session').classList.contains('rail-open')) toggleRail(false);
  else if (isFull()) leaveFull();
  else return false;
  return true;
}

function areaFocusTarget(area) {
  const inside = $$(FOCUSABLE, area).find((el) => !el.disabled && isShown(el) && el.getClientRects().length > 0);
  if (inside) return inside;
  if (!area.hasAttribute('tabindex')) area.setAttribute('tabindex', '-1');
  return area;
}

function moveArea(back) {
  const areas = F6_AREAS.map((id) => document.getElementById(id)).filter((el) => isShown(el) && el.getClientRects().length > 0);
  if (!areas.length) return;
  const at = areas.findIndex((a) => a.contains(document.activeElement));
  let next;
  if (at < 0) next = back ? areas.length - 1 : 0;
  else next = (at + (back ? areas.length - 1 : 1)) % areas.length;
  const area = areas[next];
  const target = area.id === 'screen' ? area : areaFocusTarget(area);
  target.focus({ preventScroll: true });
}

function zoomPicture(factor) {
  const el = elementSize();
  const vw = Math.max(16, video.frame.width);
  const vh = Math.max(9, video.frame.height);
  const centre = { x: el.w / 2, y: el.h / 2 };
  setVmode(HVView.zoomAt(vmode, factor, centre, el.w, el.h, vw, vh, window.devicePixelRatio || 1));
  setView({});
}

// The picture's own keys while watching someone else's screen; true when one acted.
function pictureKey(e) {
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && !e.altKey && !e.shiftKey && e.code === 'Digit9') setView({ mode: 'fit', panX: 0, panY: 0 });
  else if (ctrl && e.altKey && (e.code === 'Digit0' || e.code === 'Numpad0')) setView({ mode: 'actual', zoom: 1 });
  else if (ctrl && e.altKey && (e.code === 'Equal' || e.code === 'NumpadAdd')) zoomPicture(ZOOM_STEP);
  else if (ctrl && e.altKey && (e.code === 'Minus' || e.code === 'NumpadSubtract')) zoomPicture(1 / ZOOM_STEP);
  else if (e.altKey && !ctrl && !e.shiftKey && VIEW_KEYS[e.code]) viewButton(VIEW_KEYS[e.code]);
  else if (e.key === 'F11' && !ctrl && !e.altKey) toggleFullscreen();
  else return false;
  return true;
}

function viewButton(mode) {
  const b = $(`#view-bar [data-view="${mode}"]`);
  if (b && !b.disabled) b.click();
}

function onShortcutKey(e) {
  if (e.defaultPrevented) return;
  const inSession = currentView === 'session';
  if (inSession && controlling() && pictureFocused()) return;
  const act = () => e.preventDefault();
  const top = topModal();
  if (e.key === 'Escape') {
    if (isShown(document.getElementById('upd-req'))) return;  // nothing behind the blocking screen closes
    if (top) {
      act();
      cancelModal(top);
    } else if (inSession && escapeRoom()) {
      act();
    } else if (moreOpen()) {
      act();
      closeMore(true);
    }
    return;
  }
  const drawer = top && (top.id === 'v-help' || top.id === 'v-settings');
  if (top && !drawer) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.key === 'F1' && !ctrl && !e.altKey) return act(), openHelp();
  if (ctrl && !e.shiftKey && key === ',') return act(), openSettings();
  if (ctrl && (key === '/' || key === '?')) return act(), showKeys();
  if (inSession && ctrl && e.shiftKey && !e.altKey) {
    const code = e.code.startsWith('Key') ? e.code.slice(3).toLowerCase() : key;
    const room = {
      m: toggleMic,
      o: () => pressIfShown('btn-cam'),
      h: () => pressIfShown('btn-hand-up'),
      k: () => pressIfShown('btn-control'),
      l: askLeave,
      u: () => toggleRail(),
      v: () => wake(PANEL_WAKE_MS),
    }[code];
    if (room) return act(), room();
  }
  if (inSession && e.key === 'F6' && !ctrl && !e.altKey) return act(), moveArea(e.shiftKey);
  const typing = isTyping(e.target);
  if (inSession && !top && isViewing(lastState) && !typing && pictureKey(e)) return act();
  if (ctrl && !e.altKey && !e.shiftKey && ['=', '+', '-', '0'].includes(e.key)) return act();
  if (typing || ctrl || e.altKey) return;
  if (!singleKeys) return;
  if (e.key === '?') return act(), showKeys();
  if (e.key === '/' && isShown(document.getElementById('v-help'))) {
    const q = /** @type {HTMLInputElement} */ (document.getElementById('help-q'));
    if (q) return act(), q.focus({ preventScroll: true });
  }
  if (!inSession || top || e.shiftKey) return;
  if (key === 'm') return act(), toggleMic();
  if (!isViewing(lastState)) return;
  if (key === 'f') return act(), toggleFullscreen();
  if (key === 'p') return act(), setPoint(!pointMode);
}

// Key hints written "MODKEY" in the page name this platform's modifier.
export function setupShortcuts() {
  for (const k of $$('kbd')) if (k.textContent.includes('MODKEY')) k.textContent = k.textContent.replace(/MODKEY/g, MOD);
  document.addEventListener('keydown', onShortcutKey);
}
