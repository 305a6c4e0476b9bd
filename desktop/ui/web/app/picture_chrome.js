// @ts-check
// The picture's own controls: resting when the pointer rests, the pin, the
// top-left chips' fitting and the pop-out mini window.

import { announce } from './announce.js';
import { readLocal, writeLocal } from './device_store.js';
import { $$, attr, isShown, put, setHidden } from './dom.js';
import { invoke } from './invoke.js';
import { closeMore } from './more_menu.js';
import { controlling, releaseInput, setupRemoteInput } from './remote_input.js';
import { present, video } from './screen_view.js';
import { joined } from './state.js';
import { drawing, leaveFull, reportNeed, setupViewModes } from './view_modes.js';
import { MOD } from './words.js';

const OV_MODES = ['move', 'edge', 'pin'];
const REST_MS = 1500;
const FOCUS_WAKE_MS = 4000;
const MINI_LAYOUT_MS = 120;

export let ovMode = readOvMode();
let restTimer = 0;

function readOvMode() {
  const m = readLocal('hv.ovmode');
  return OV_MODES.indexOf(m) >= 0 ? m : 'move';
}

export function setOvMode(mode) {
  if (OV_MODES.indexOf(mode) < 0) return;
  const was = ovMode;
  writeLocal('hv.ovmode', mode);
  applyOvMode(mode);
  if (was === 'pin' && mode !== 'pin') wake(REST_MS);
}

function applyOvMode(mode) {
  ovMode = mode;
  const screen = document.getElementById('screen');
  screen.classList.toggle('ov-pinned', mode === 'pin');
  screen.classList.toggle('ov-tab', mode !== 'move');
  const pin = /** @type {HTMLButtonElement} */ (document.getElementById('btn-pin'));
  if (pin) {
    attr(pin, 'aria-pressed', mode === 'pin' ? 'true' : 'false');
    attr(pin, 'title', mode === 'pin' ? 'Let these controls hide by themselves' : `Keep these controls visible (${MOD}+Shift+V shows them)`);
  }
  const select = document.getElementById('set-ovmode');
  if (select) select.value = mode;
}

export function togglePin() {
  if (ovMode === 'pin') {
    const prev = readLocal('hv.ovmode.prev') || 'move';
    setOvMode(OV_MODES.indexOf(prev) >= 0 && prev !== 'pin' ? prev : 'move');
  } else {
    writeLocal('hv.ovmode.prev', ovMode);
    setOvMode('pin');
  }
}

export function wake(ms) {
  const screen = document.getElementById('screen');
  screen.classList.remove('idle');
  clearTimeout(restTimer);
  restTimer = setTimeout(rest, ms || REST_MS);
}

function rest() {
  const screen = document.getElementById('screen');
  const onOverlay = $$('.ov, #view-bar, #minimap', screen).some((el) => el.matches(':hover') || el.contains(document.activeElement));
  const onSelect = document.activeElement && document.activeElement.tagName === 'SELECT';
  if (onOverlay || onSelect || drawing || ovMode === 'pin') return;
  screen.classList.add('idle');
}

function setupIdle() {
  const screen = document.getElementById('screen');
  const onPointer = (e) => {
    const onOv = e.target instanceof Element && Boolean(/** @type {Element} */ (e.target).closest('.ov, #view-bar, #minimap'));
    if ((ovMode === 'move' && !controlling()) || onOv) wake(REST_MS);
  };
  screen.addEventListener('pointermove', onPointer);
  screen.addEventListener('pointerdown', onPointer);
  screen.addEventListener('focusin', () => wake(FOCUS_WAKE_MS));
  screen.addEventListener('pointerleave', () => {
    clearTimeout(restTimer);
    rest();
  });
  applyOvMode(ovMode);
}

function fitOverlay() {
  const screen = document.getElementById('screen');
  const group = document.getElementById('stage-who');
  const bar = document.getElementById('view-bar');
  if (!screen || !group) return;
  const w = screen.clientWidth;
  const barW = isShown(bar) ? bar.offsetWidth : 0;
  const room = Math.max(120, w - 24 - (barW + 12) - 12);
  const below = barW > 0 && (room < 160 || room < group.scrollWidth);
  group.classList.toggle('below-bar', below);
  group.style.maxWidth = `${below ? w - 24 : room}px`;
  fitControlNotice(w, isShown(bar) ? bar : null, isShown(group) ? group : null);
}

// The control notice sits at the top of the picture, centred; when the view
// bar or the top-left chip reaches under it there, centred in the room
// between them; when that room is too small, 8 px below them, with the
// toasts' stack moved down under it.
function fitControlNotice(w, bar, chip) {
  const notice = document.getElementById('ctl-act');
  const toasts = document.getElementById('toasts');
  if (toasts) toasts.style.top = '';
  // Not laid out (the mini window hides it by its class): nothing to place.
  if (!notice || !isShown(notice) || !notice.offsetParent) return;
  const width = notice.offsetWidth;
  const height = notice.offsetHeight;
  const overlaps = (el, left, top) => Boolean(el) && el.offsetLeft < left + width + 8 && el.offsetLeft + el.offsetWidth + 8 > left &&
    el.offsetTop < top + height + 8 && el.offsetTop + el.offsetHeight + 8 > top;
  let left = (w - width) / 2;
  let top = 12;
  if (overlaps(bar, left, top) || overlaps(chip, left, top)) {
    const from = chip && chip.offsetTop < top + height ? chip.offsetLeft + chip.offsetWidth + 8 : 12;
    const to = bar ? bar.offsetLeft - 8 : w - 12;
    if (to - from >= width) {
      left = Math.min(Math.max(left, from), to - width);
    } else {
      for (const el of [bar, chip]) if (overlaps(el, left, top)) top = el.offsetTop + el.offsetHeight + 8;
      // Too wide to pass beside the view bar, it reaches over the toasts' column
      // on the right too, so the toasts (later ones included) start below it.
      if (toasts && toasts.offsetParent) {
        const screen = notice.offsetParent.getBoundingClientRect();
        const parent = toasts.offsetParent.getBoundingClientRect();
        toasts.style.top = `${screen.top - parent.top + top + height + 8}px`;
      }
    }
  }
  notice.style.left = `${left}px`;
  notice.style.top = `${top}px`;
  notice.style.transform = 'none';
}

export function toggleMini(on) {
  const view = document.getElementById('v-session');
  const now = view.classList.contains('mini');
  const want = typeof on === 'boolean' ? on : !now;
  if (want === now) return;
  if (want) leaveFull();
  releaseInput();
  view.classList.toggle('mini', want);
  put(document.getElementById('mini-h'), (joined && joined.title) || 'Session');
  setHidden(/** @type {HTMLButtonElement} */ (document.getElementById('mini-exit')), !want);
  closeMore(false);
  invoke('set_mini', { on: want }).catch(() => { /* the window stays as it is */ });
  setTimeout(() => {
    video.elW = 0;
    present();
    reportNeed();
  }, MINI_LAYOUT_MS);
  if (want) announce('Small window on top. Back to full window with the button or Esc.');
}

export function setupPictureControls() {
  setupIdle();
  setupViewModes();
  setupRemoteInput();
  /** @type {HTMLButtonElement} */ (document.getElementById('mini-exit')).addEventListener('click', () => toggleMini(false));
  if (typeof ResizeObserver === 'function') {
    const watch = new ResizeObserver(() => fitOverlay());
    watch.observe(document.getElementById('screen'));
    watch.observe(document.getElementById('view-bar'));
    watch.observe(document.getElementById('ctl-act'));
  }
}
