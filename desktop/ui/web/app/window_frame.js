// @ts-check
// The window around the page: caption buttons, the window glass and, on
// Windows, where the maximise button is for the system's snap layouts.

import { $$ } from './dom.js';
import { icon } from './icons.js';
import { invoke, listen } from './invoke.js';

const GLASS_RESIZE_DELAY_MS = 250;

// The maximise buttons read "Restore", with the restore glyph, while the window is maximised.
export async function drawMaxButtons() {
  const win = window.HVShell && HVShell.window;
  if (!win) return;
  let maximized;
  try {
    maximized = Boolean(await win.isMaximized());
  } catch (e) {
    return;  // the buttons keep the look they have
  }
  const label = maximized ? 'Restore' : 'Maximise';
  for (const b of $$('[data-win="max"]')) {
    if (b.getAttribute('aria-label') === label) continue;
    b.setAttribute('aria-label', label);
    b.innerHTML = icon(maximized ? 'copy' : 'square');
  }
}

export function setupCaptions() {
  document.addEventListener('click', (e) => {
    const b = /** @type {Element} */ (e.target).closest('[data-win]');
    if (!b) return;
    invoke('win_ctl', { action: b.dataset.win })
      .then(() => drawMaxButtons())
      .catch(() => { /* a caption action the window refuses leaves it as it is */ });
  });
  window.addEventListener('resize', () => { void drawMaxButtons(); });
  void drawMaxButtons();
}

export function applyGlass() {
  return invoke('glass_state').then((g) => {
    if (!g) return;
    const root = document.documentElement.classList;
    root.toggle('native-glass', Boolean(g.native_glass));
    root.toggle('mac', g.os === 'macos');
    root.toggle('reduce-transparency', Boolean(g.reduce_transparency));
    root.toggle('fullscreen', Boolean(g.fullscreen));
  }).catch(() => { /* the window keeps the look it has */ });
}

export function setupGlass() {
  void applyGlass();
  window.addEventListener('focus', applyGlass);
  let timer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(timer);
    timer = setTimeout(applyGlass, GLASS_RESIZE_DELAY_MS);
  });
}

// The last visible maximise button in physical pixels (all zero without one).
function snapRect() {
  const visible = $$('[data-win="max"]').filter((b) => {
    if (b.closest('[hidden]') || !b.getClientRects().length) return false;
    return getComputedStyle(b).visibility !== 'hidden';
  });
  const b = visible[visible.length - 1];
  if (!b) return { x: 0, y: 0, w: 0, h: 0 };
  const r = b.getBoundingClientRect();
  const k = window.devicePixelRatio || 1;
  return { x: Math.round(r.left * k), y: Math.round(r.top * k), w: Math.round(r.width * k), h: Math.round(r.height * k) };
}

let snapSent = '';
let snapQueued = false;

function sendSnapRect() {
  if (snapQueued) return;
  snapQueued = true;
  requestAnimationFrame(() => {
    snapQueued = false;
    const r = snapRect();
    const key = `${r.x},${r.y},${r.w},${r.h}`;
    if (key === snapSent) return;
    snapSent = key;
    invoke('snap_rect', r).catch(() => { /* the snap helper keeps the last place; the next resize sends it again */ });
  });
}

export function setupSnap() {
  if (document.documentElement.dataset.os !== 'win') return;
  window.addEventListener('resize', sendSnapRect);
  const watch = new MutationObserver(sendSnapRect);
  const watched = [document.documentElement, document.body, ...['v-signin', 'v-lobby', 'v-session', 'v-settings']
    .map((id) => document.getElementById(id))].filter(Boolean);
  for (const el of watched) watch.observe(el, { attributes: true, attributeFilter: ['class', 'hidden'] });
  void listen('hv-snap', (what) => {
    for (const b of $$('[data-win="max"]')) {
      b.classList.toggle('hot', what === 'hover' || what === 'press');
      b.classList.toggle('down', what === 'press');
    }
  });
  sendSnapRect();
}
