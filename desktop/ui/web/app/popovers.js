// @ts-check
// Popovers and menus in the top layer, placed beside their anchor and kept
// inside the window.

import { $, $$, isShown } from './dom.js';

const POP_MARGIN = 8;
const POP_GAP_ABOVE = 10;
const POP_GAP_BELOW = 6;
const POP_FALLBACK_W = 240;
const POP_FALLBACK_H = 200;
const TOP_POPOVERS = ['acct-menu', 'more-menu', 'dev-menu'];

export function placePop(menu, anchor, where) {
  if (!menu || !anchor) return;
  const layer = $('.top-layer');
  if (layer && menu.parentElement !== layer) layer.append(menu);
  menu.classList.add('top-pop');
  menu.style.left = menu.style.top = menu.style.right = menu.style.bottom = '';
  // The layout size: a menu popping in is still scaled down.
  const w = menu.offsetWidth || POP_FALLBACK_W;
  const h = menu.offsetHeight || POP_FALLBACK_H;
  const a = anchor.getBoundingClientRect();
  const winW = window.innerWidth;
  const winH = window.innerHeight;
  let left;
  if (where === 'above') {
    menu.style.bottom = `${Math.round(Math.max(POP_MARGIN, winH - a.top + POP_GAP_ABOVE))}px`;
    left = a.left + a.width / 2 - w / 2;
  } else {
    menu.style.top = `${Math.round(Math.min(a.bottom + POP_GAP_BELOW, winH - h - POP_MARGIN))}px`;
    left = a.right - w;
  }
  left = Math.max(POP_MARGIN, Math.min(left, winW - w - POP_MARGIN));
  menu.style.left = `${Math.round(left)}px`;
}

export function hidePopovers() {
  for (const id of TOP_POPOVERS) {
    const el = document.getElementById(id);
    if (el) el.hidden = true;
  }
  for (const b of $$('[aria-haspopup="menu"][aria-expanded="true"]')) b.setAttribute('aria-expanded', 'false');
}

// The visible, enabled items of a menu.
export function menuItems(menu) {
  return $$('.item', menu).filter((b) => isShown(b) && !b.disabled);
}

// Down and Up (wrapping), Home and End move focus among a menu's items.
export function menuKeys(menu, e) {
  const items = menuItems(menu);
  if (!items.length) return false;
  const at = items.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  let next = -1;
  if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % items.length;
  else if (e.key === 'ArrowUp') next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = items.length - 1;
  if (next < 0) return false;
  e.preventDefault();
  items[next].focus({ preventScroll: true });
  return true;
}
