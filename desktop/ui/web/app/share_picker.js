// @ts-check
// The share picker: a display or one window, with small pictures of each and
// a live preview of the choice; the last choice is remembered here.

import { readLocal, writeLocal } from './device_store.js';
import { $, $$, attr, esc, put } from './dom.js';
import { invoke } from './invoke.js';
import { closeModal, openModal } from './modals.js';
import { nice } from './nice.js';
import { ensureScreenPermissions } from './permissions.js';
import { CONTACTS_SENTENCE } from './session_view.js';
import { loadShareList } from './sharing.js';
import { lastState } from './state.js';
import { base64Bytes } from './status_line.js';
import { toast } from './toasts.js';

const SHARE_PREVIEW_MS = 1500;
const DAW_WINDOWS = ['fl studio', 'ableton', 'live 1', 'logic', 'cubase', 'nuendo', 'studio one', 'reaper', 'bitwig', 'pro tools'];

const picker = { list: [], choice: null, timer: 0, busy: false, run: 0 };

function shareLabel(m, withSize) {
  return m.window || !withSize ? m.name : `${m.name} - ${m.width}x${m.height}${m.primary ? ' (main)' : ''}`;
}

function firstChoice(list) {
  const last = readLocal('hv.lastshare');
  const displays = list.filter((m) => !m.window);
  const windows = list.filter((m) => m.window);
  return list.find((m) => m.id === last) || displays.find((m) => m.primary) || displays[0] ||
    windows.find((m) => DAW_WINDOWS.some((d) => String(m.name).toLowerCase().includes(d))) || windows[0] || null;
}

function drawRgbaInto(canvas, answer, keepSize) {
  if (!answer || !answer.rgba || !(answer.w > 0) || !(answer.h > 0)) return;
  const bytes = base64Bytes(answer.rgba);
  if (bytes.length !== answer.w * answer.h * 4) return;
  const img = new ImageData(bytes, answer.w, answer.h);
  if (!keepSize) {
    canvas.width = answer.w;
    canvas.height = answer.h;
    canvas.getContext('2d').putImageData(img, 0, 0);
    return;
  }
  const tmp = document.createElement('canvas');
  tmp.width = answer.w;
  tmp.height = answer.h;
  tmp.getContext('2d').putImageData(img, 0, 0);
  const ctx = canvas.getContext('2d');
  const r = Math.min(canvas.width / answer.w, canvas.height / answer.h);
  const w = answer.w * r;
  const h = answer.h * r;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(tmp, (canvas.width - w) / 2, (canvas.height - h) / 2, w, h);
}

export async function openSharePicker() {
  const s = lastState;
  if (s && s.screen_locked) {
    toast('info', CONTACTS_SENTENCE);
    return;
  }
  if (!(await ensureScreenPermissions())) return;
  const dlg = document.getElementById('dlg-share');
  const grid = document.getElementById('share-grid');
  const run = ++picker.run;
  picker.choice = null;
  picker.list = [];
  grid.textContent = 'Looking for screens and windows...';
  put(document.getElementById('share-line'), '');
  openModal(dlg, /** @type {HTMLButtonElement} */ (document.getElementById('share-cancel')));
  clearInterval(picker.timer);
  picker.timer = setInterval(previewTick, SHARE_PREVIEW_MS);
  let list;
  try {
    list = await invoke('list_monitors');
  } catch (e) {
    if (run === picker.run) grid.textContent = nice(e);
    return;
  }
  if (run !== picker.run || dlg.hidden) return;
  if (typeof loadShareList === 'function') loadShareList();
  picker.list = Array.isArray(list) ? list.filter((m) => m && m.id != null) : [];
  drawShareGrid();
  const first = firstChoice(picker.list);
  if (first) pickShare(first.id, false);
  // after the dialog's own first focus
  setTimeout(() => {
    const chosen = $('#share-grid .share-card.on');
    if (chosen && run === picker.run) chosen.focus({ preventScroll: true });
  }, 0);
  void loadThumbs(run);
}

function shareCard(m, i) {
  return `<button class="share-card" role="option" aria-selected="false" tabindex="-1" data-share="${i}">` +
    `<canvas width="320" height="200"></canvas><span class="share-name" title="${esc(shareLabel(m, true))}">${esc(shareLabel(m, true))}</span></button>`;
}

function drawShareGrid() {
  const grid = document.getElementById('share-grid');
  const displays = picker.list.map((m, i) => [m, i]).filter(([m]) => !m.window);
  const windows = picker.list.map((m, i) => [m, i]).filter(([m]) => m.window);
  let html = '';
  if (displays.length) html += `<h3 class="t-label">Displays</h3><div class="share-row">${displays.map(([m, i]) => shareCard(m, i)).join('')}</div>`;
  if (windows.length) html += `<h3 class="t-label">One window</h3><div class="share-row">${windows.map(([m, i]) => shareCard(m, i)).join('')}</div>`;
  grid.innerHTML = html;
}

function shareCards() {
  return $$('#share-grid .share-card');
}

function pickShare(id, focus) {
  const at = picker.list.findIndex((m) => m.id === id);
  if (at < 0) return;
  picker.choice = id;
  for (const card of shareCards()) {
    const on = Number(card.getAttribute('data-share')) === at;
    attr(card, 'aria-selected', on ? 'true' : 'false');
    card.tabIndex = on ? 0 : -1;
    card.classList.toggle('on', on);
    if (on && focus) card.focus({ preventScroll: true });
  }
  const m = picker.list[at];
  put(document.getElementById('share-line'), `${shareLabel(m, !m.window)} - this is what the others will see`);
  picker.busy = false;
  void previewTick();
}

async function loadThumbs(run) {
  for (const [i, m] of picker.list.entries()) {
    if (run !== picker.run || document.getElementById('dlg-share').hidden) return;
    let answer = null;
    try {
      answer = await invoke('share_thumb', { id: m.id });
    } catch (e) { /* the card stays dark */ }
    const card = $(`#share-grid [data-share="${i}"] canvas`);
    if (card && run === picker.run) drawRgbaInto(card, answer, false);
  }
}

async function previewTick() {
  const dlg = document.getElementById('dlg-share');
  if (dlg.hidden) {
    clearInterval(picker.timer);
    return;
  }
  if (picker.busy || picker.choice == null) return;
  picker.busy = true;
  const id = picker.choice;
  let answer = null;
  try {
    answer = await invoke('share_thumb', { id });
  } catch (e) { /* the last picture stays */ }
  if (id === picker.choice) {
    picker.busy = false;
    drawRgbaInto(document.getElementById('share-prev'), answer, true);
  }
}

async function startShare() {
  if (picker.choice == null) {
    toast('warn', 'Pick a screen first');
    return;
  }
  const id = picker.choice;
  writeLocal('hv.lastshare', id);
  closeModal(document.getElementById('dlg-share'));
  picker.run++;
  try {
    await invoke('start_share', { monitor: id });
  } catch (e) {
    toast('warn', 'Could not share the screen', nice(e));
  }
}

function onShareKeys(e) {
  const cards = shareCards();
  const at = cards.findIndex((c) => c.getAttribute('aria-selected') === 'true');
  if (e.key === 'Enter') {
    if (/** @type {Element} */ (e.target).id === 'share-cancel') return;
    e.preventDefault();
    void startShare();
    return;
  }
  if (!cards.length || !/** @type {Element} */ (e.target).closest('#share-grid')) return;
  const card = cards[0];
  const grid = document.getElementById('share-grid');
  const cols = Math.max(1, Math.round(grid.clientWidth / (card.offsetWidth || 1)));
  const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: cols, ArrowUp: -cols }[e.key];
  let next = -1;
  if (step) next = Math.min(cards.length - 1, Math.max(0, at + step));
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = cards.length - 1;
  if (next < 0) return;
  e.preventDefault();
  pickShare(picker.list[Number(cards[next].getAttribute('data-share'))].id, true);
}

export function setupSharePicker() {
  const grid = document.getElementById('share-grid');
  grid.addEventListener('click', (e) => {
    const card = /** @type {Element} */ (e.target).closest('.share-card');
    if (card) pickShare(picker.list[Number(card.getAttribute('data-share'))].id, false);
  });
  grid.addEventListener('dblclick', (e) => {
    const card = /** @type {Element} */ (e.target).closest('.share-card');
    if (!card) return;
    pickShare(picker.list[Number(card.getAttribute('data-share'))].id, false);
    void startShare();
  });
  document.getElementById('dlg-share').addEventListener('keydown', onShareKeys);
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-share')).addEventListener('click', startShare);
}
