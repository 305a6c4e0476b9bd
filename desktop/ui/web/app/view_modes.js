// @ts-check
// How the shared screen fills the view: the mode remembered per host, the
// view bar, regions and presets, following the host's pointer, what the
// host is told to send, the minimap jump and full screen.

import { ak } from './account.js';
import { announce } from './announce.js';
import { readLocal, writeLocal } from './device_store.js';
import { $, $$, attr, drawnFromSame, isShown, setDisabled, setHidden } from './dom.js';
import { invoke } from './invoke.js';
import { moreOpen } from './more_menu.js';
import { input, pointMode, releaseInput } from './remote_input.js';
import { elementSize, lastLayout, present, video, viewPoint } from './screen_view.js';
import { isViewing, roomSid } from './session_view.js';
import { lastState } from './state.js';

const NEED_THROTTLE_MS = 200;
const SAME_LOOK_PX = 2;
const REGION_MIN = 0.02;
const FOLLOW_MARGIN = 0.2;
const FOLLOW_EASE = 0.18;
const FULL_HINT_MS = 3000;
const REVEAL_BOTTOM_PX = 96;
const REVEAL_TOP_PX = 72;
const REVEAL_HIDE_MS = 2500;

/** @type {import('../viewmath.js').View & { follow: boolean }} */
export let vmode = Object.assign({}, HVView.defaults, { follow: false });
let viewKeyHost = null;
let needTimer = 0;
export let drawing = null;  // region drawing: {start} while on
let revealTimer = 0;
let followRunning = false;

export function setVmode(mode) {
  vmode = mode;
}

function viewStoreKey(s) {
  const host = s && (s.peers || []).find((p) => p.peer === s.host);
  if (host && host.uid) return ak(`hv.vmode.host.${host.uid}`);
  return ak(`hv.vmode.${roomSid()}`);
}

function loadView(s) {
  let stored = null;
  for (const key of [viewStoreKey(s), ak(`hv.vmode.${roomSid()}`)]) {
    try {
      stored = JSON.parse(readLocal(key) || 'null');
    } catch (e) {
      stored = null;
    }
    if (stored && typeof stored === 'object') break;
  }
  const v = Object.assign({}, HVView.defaults, { follow: false }, stored || {});
  if (v.mode === 'fillw') v.mode = 'fill';
  if (HVView.MODES.indexOf(v.mode) < 0) v.mode = 'fit';
  return v;
}

// The view as laid out: "actual" is 1:1 with the host's real screen.
export function layoutView() {
  const v = Object.assign({}, vmode);
  const s = lastState;
  if (v.mode === 'actual' && s && s.screen_w && video.frame.width) {
    const r = s.screen_w / video.frame.width;
    if (r > 1.01) v.zoom = (Number(v.zoom) || 1) * r;
  }
  return v;
}

export function renderViewFor(s) {
  const host = (s.peers || []).find((p) => p.peer === s.host);
  const id = host ? `u${host.uid}` : `s${roomSid()}`;
  if (id !== viewKeyHost) {
    viewKeyHost = id;
    vmode = loadView(s);
    present();
  }
  renderViewBar();
}

export function setView(changes) {
  vmode = Object.assign({}, vmode, changes);
  writeLocal(viewStoreKey(lastState), JSON.stringify(vmode));
  renderViewBar();
  present();
  reportNeed();
}

// Whether mode `m` would draw the picture where it is drawn now.
function looksSame(m) {
  const el = elementSize();
  const vw = Math.max(16, video.frame.width);
  const vh = Math.max(9, video.frame.height);
  const dpr = window.devicePixelRatio || 1;
  const plain = (mode) => HVView.layout(el.w, el.h, vw, vh, Object.assign({}, layoutView(), { mode, panX: 0, panY: 0,
    zoom: mode === vmode.mode ? layoutView().zoom : 1 }), dpr);
  const a = plain(vmode.mode);
  const b = plain(m);
  return ['dx', 'dy', 'dw', 'dh'].every((k) => Math.abs(a[k] - b[k]) <= SAME_LOOK_PX);
}

export function panApplies() {
  const s = lastState;
  return (vmode.mode === 'actual' || vmode.mode === 'fill') && (!(s && s.i_have_control) || input.spaceDown);
}

function renderViewButtons(bar, current) {
  for (const b of $$('[data-view]', bar)) {
    const m = b.getAttribute('data-view');
    attr(b, 'aria-checked', m === current ? 'true' : 'false');
    const same = video.hasPicture && m !== current && m !== 'region' && looksSame(m);
    setDisabled(b, same);
    attr(b, 'title', same ? (m === 'fit' ? 'Already showing the whole screen' : 'Looks the same as now at this window size') : b.dataset.tip);
  }
}

export function renderViewBar() {
  const bar = document.getElementById('view-bar');
  if (!bar) return;
  const s = lastState;
  setHidden(bar, !isViewing(s));
  const current = drawing ? 'region' : vmode.mode;
  // The buttons' states follow from the view, the sizes and the host's screen only.
  if (!drawnFromSame('view-bar', [current, { ...vmode }, video.hasPicture, video.elW, video.elH, video.frame.width,
    video.frame.height, window.devicePixelRatio || 1, s && s.screen_w])) renderViewButtons(bar, current);
  const preset = /** @type {HTMLSelectElement} */ (document.getElementById('region-preset'));
  setHidden(preset, vmode.mode !== 'region');
  const dawOpt = preset.querySelector('option[value="daw"]');
  setDisabled(dawOpt, !dawRect(s));
  const screen = document.getElementById('screen');
  screen.classList.toggle('pan', panApplies() && !pointMode);
  const follow = /** @type {HTMLButtonElement} */ (document.getElementById('btn-follow'));
  setHidden(follow, !(vmode.mode === 'actual' || vmode.mode === 'fill'));
  const ctl = Boolean(s && s.i_have_control);
  setDisabled(follow, ctl);
  attr(follow, 'title', ctl ? 'Use the minimap (bottom left) to move around while you control' : "Follow the host's pointer (keeps it in view)");
  attr(follow, 'aria-pressed', vmode.follow ? 'true' : 'false');
  startFollow();
  const more = /** @type {HTMLButtonElement} */ (document.getElementById('more-follow'));
  setHidden(more, follow.hidden);
}

function dawRect(s) {
  const parts = String((s && s.screen_daw) || '').split(',').map(Number);
  if (parts.length !== 4 || !parts.every((n) => Number.isFinite(n) && n >= 0 && n <= 1)) return null;
  return { x: parts[0], y: parts[1], w: parts[2], h: parts[3] };
}

function onViewButton(m) {
  if (m === 'fit' || m === 'fill') setView({ mode: m, panX: 0, panY: 0 });
  else if (m === 'region') {
    if (vmode.region) setView({ mode: 'region' });
    else startRegionDraw();
  } else if (m === 'actual') setView({ mode: 'actual' });
}

export function reportNeed() {
  if (needTimer) return;
  needTimer = setTimeout(() => {
    needTimer = 0;
    const s = lastState;
    if (!s || s.i_am_host || !video.hasPicture) return;
    const el = elementSize();
    const vw = video.frame.width;
    const vh = video.frame.height;
    const dpr = window.devicePixelRatio || 1;
    const n = HVView.neededSize(el.w, el.h, vw, vh, layoutView(), dpr);
    const f = s.screen_w && vw ? s.screen_w / vw : 1;
    let view = null;
    if (el.w > 8 && el.h > 8 && !s.my_rec) {
      const r = HVView.visibleRect(HVView.layout(el.w, el.h, vw, vh, layoutView(), dpr), el.w, el.h, vw, vh);
      if ([r.x, r.y, r.w, r.h].every(Number.isFinite) && r.w > 0 && r.h > 0) view = [r.x, r.y, r.w, r.h];
    }
    invoke('set_view_need', { w: Math.round(n.w * f), h: Math.round(n.h * f), view }).catch(() => { /* the next resize or view change asks again */ });
  }, NEED_THROTTLE_MS);
}

function startRegionDraw() {
  setView({ mode: 'fit' });
  drawing = { start: null };
  setHidden(document.getElementById('region-draw'), false);
  setHidden(document.getElementById('region-box'), true);
  document.getElementById('toasts').classList.add('held');
  renderViewBar();
}

export function endRegionDraw() {
  drawing = null;
  setHidden(document.getElementById('region-draw'), true);
  setHidden(document.getElementById('region-box'), true);
  document.getElementById('toasts').classList.remove('held');
  renderViewBar();
}

export function elementPoint(e) {
  const r = document.getElementById('screen').getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

function setupRegionDraw() {
  const layer = document.getElementById('region-draw');
  const box = document.getElementById('region-box');
  layer.addEventListener('pointerdown', (e) => {
    if (!drawing || /** @type {Element} */ (e.target).closest('.mode-pill')) return;
    drawing.start = elementPoint(e);
    layer.setPointerCapture(e.pointerId);
  });
  layer.addEventListener('pointermove', (e) => {
    if (!drawing || !drawing.start) return;
    const p = elementPoint(e);
    Object.assign(box.style, { left: `${Math.min(p.x, drawing.start.x)}px`, top: `${Math.min(p.y, drawing.start.y)}px`,
      width: `${Math.abs(p.x - drawing.start.x)}px`, height: `${Math.abs(p.y - drawing.start.y)}px` });
    setHidden(box, false);
  });
  layer.addEventListener('pointerup', (e) => {
    if (!drawing || !drawing.start) return;
    const L = lastLayout;
    const clampIn = (p) => ({ x: Math.min(L.dx + L.dw, Math.max(L.dx, p.x)), y: Math.min(L.dy + L.dh, Math.max(L.dy, p.y)) });
    const vw = Math.max(16, video.frame.width);
    const vh = Math.max(9, video.frame.height);
    const a = HVView.toSource(clampIn(drawing.start), L, vw, vh);
    const b = HVView.toSource(clampIn(elementPoint(e)), L, vw, vh);
    endRegionDraw();
    if (a && b && Math.abs(a.x - b.x) >= REGION_MIN && Math.abs(a.y - b.y) >= REGION_MIN) {
      setView({ mode: 'region', region: { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) } });
    }
  });
  /** @type {HTMLButtonElement} */ (document.getElementById('region-exit')).addEventListener('click', endRegionDraw);
  /** @type {HTMLSelectElement} */ (document.getElementById('region-preset')).addEventListener('change', (e) => {
    const name = /** @type {HTMLInputElement} */ (e.target).value;
    /** @type {HTMLInputElement} */ (e.target).value = '';
    if (name === 'draw') {
      startRegionDraw();
      return;
    }
    const region = HVView.preset(name, Math.max(16, video.frame.width), Math.max(9, video.frame.height), dawRect(lastState));
    if (region) setView({ mode: 'region', region });
  });
}

// Runs every display frame while following is on and a picture is viewed.
function startFollow() {
  if (followRunning || !vmode.follow || !isViewing(lastState)) return;
  followRunning = true;
  requestAnimationFrame(followFrame);
}

function followFrame() {
  followRunning = false;
  startFollow();
  const s = lastState;
  if (!vmode.follow || !s || s.i_have_control || !Array.isArray(s.host_cursor) || input.drag || !video.hasPicture) return;
  if (vmode.mode !== 'actual' && vmode.mode !== 'fill') return;
  const L = lastLayout;
  if (!L) return;
  const el = elementSize();
  const p = viewPoint(s.host_cursor[0], s.host_cursor[1], L, 1);
  const mx = el.w * FOLLOW_MARGIN;
  const my = el.h * FOLLOW_MARGIN;
  const over = (v, lo, hi) => (v < lo ? v - lo : v > hi ? v - hi : 0);
  const ex = over(p.x, mx, el.w - mx);
  const ey = over(p.y, my, el.h - my);
  if (Math.abs(ex) < 1 && Math.abs(ey) < 1) return;
  vmode = HVView.panBy(vmode, L, ex * FOLLOW_EASE, ey * FOLLOW_EASE);
  present();
  reportNeed();
}

export function toggleFollow() {
  setView({ follow: !vmode.follow });
}

function minimapJump(e) {
  const map = document.getElementById('minimap');
  const r = map.getBoundingClientRect();
  const p = { x: Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)), y: Math.min(1, Math.max(0, (e.clientY - r.top) / r.height)) };
  const el = elementSize();
  setView(HVView.centerOn(vmode, lastLayout, p, el.w, el.h, Math.max(16, video.frame.width), Math.max(9, video.frame.height)));
}

function setupMinimap() {
  const map = document.getElementById('minimap');
  let held = false;
  map.addEventListener('pointerdown', (e) => {
    e.stopPropagation();
    held = true;
    map.setPointerCapture(e.pointerId);
    minimapJump(e);
  });
  map.addEventListener('pointermove', (e) => {
    e.stopPropagation();
    if (held) minimapJump(e);
  });
  map.addEventListener('pointerup', (e) => {
    e.stopPropagation();
    held = false;
  });
  map.addEventListener('wheel', (e) => e.stopPropagation());
}

export function isFull() {
  return document.getElementById('v-session').classList.contains('full');
}

export function toggleFullscreen() {
  releaseInput();
  const view = document.getElementById('v-session');
  const on = !view.classList.contains('full');
  view.classList.toggle('full', on);
  if (on) {
    const hint = document.getElementById('full-hint');
    setHidden(hint, false);
    setTimeout(() => { hint.hidden = true; }, FULL_HINT_MS);
    announce('Full screen. Press Escape to exit.');
    reveal('dock');
  }
  const win = window.HVShell && HVShell.window;
  if (win && win.setFullscreen) win.setFullscreen(on).catch(() => { /* the page goes full screen inside the window all the same */ });
  present();
}

export function leaveFull() {
  if (isFull()) toggleFullscreen();
}

function reveal(which) {
  const view = document.getElementById('v-session');
  view.classList.add(which === 'top' ? 'show-top' : 'show-dock');
  clearTimeout(revealTimer);
  revealTimer = setTimeout(hideRevealed, REVEAL_HIDE_MS);
}

function hideRevealed() {
  const view = document.getElementById('v-session');
  const keep = (sel) => {
    const el = $(sel, view);
    return el && (el.matches(':hover') || el.contains(document.activeElement));
  };
  if (moreOpen() || isShown(document.getElementById('dev-menu'))) {
    revealTimer = setTimeout(hideRevealed, REVEAL_HIDE_MS);
    return;
  }
  if (!keep('.fbar')) view.classList.remove('show-dock');
  if (!keep('.sw-top')) view.classList.remove('show-top');
  if (view.classList.contains('show-dock') || view.classList.contains('show-top')) revealTimer = setTimeout(hideRevealed, REVEAL_HIDE_MS);
}

function setupFullReveal() {
  const view = document.getElementById('v-session');
  view.addEventListener('pointermove', (e) => {
    if (!isFull()) return;
    if (e.clientY >= window.innerHeight - REVEAL_BOTTOM_PX || !(lastState && lastState.i_have_control)) reveal('dock');
    if (e.clientY <= REVEAL_TOP_PX) reveal('top');
  });
  view.addEventListener('focusin', (e) => {
    if (!isFull()) return;
    if (/** @type {Element} */ (e.target).closest('.fbar')) reveal('dock');
    if (/** @type {Element} */ (e.target).closest('.sw-top')) reveal('top');
  });
  /** @type {HTMLButtonElement} */ (document.getElementById('full-exit')).addEventListener('click', leaveFull);
}

export function setupViewModes() {
  for (const b of $$('#view-bar [data-view]')) {
    b.dataset.tip = b.getAttribute('title') || '';
    b.addEventListener('click', () => onViewButton(b.getAttribute('data-view')));
  }
  setupRegionDraw();
  setupMinimap();
  setupFullReveal();
}
