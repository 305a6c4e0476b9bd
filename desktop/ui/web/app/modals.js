// @ts-check
// The modal stack: dialogs, the settings page and the help drawer. The top
// one alone is usable; everything else under #app is inert. A dialog hidden
// by other code is dropped at the next look, so it never leaves the window
// inert.

import { $$, isShown } from './dom.js';

const modalStack = [];

function firstFocusable(el) {
  const pick = (selector) => $$(selector, el).find(isShown) || null;
  return pick('[autofocus]') || pick('input:not([disabled]):not([type="hidden"])') || pick('select') ||
    pick('button:not([disabled])');
}

export function openModal(el, first) {
  if (!el) return;
  if (!modalStack.some((m) => m.el === el)) modalStack.push({ el, opener: document.activeElement });
  el.hidden = false;
  setInert();
  // At once, so that a key pressed right after the opening one reaches the
  // modal and not its opener (a menu item whose menu closes later), and once
  // more after the opener's own handlers, which may still move the focus.
  const focusFirst = () => {
    if (!isShown(el) || el.contains(document.activeElement)) return;
    const target = first || firstFocusable(el);
    if (target) target.focus({ preventScroll: true });
  };
  focusFirst();
  setTimeout(focusFirst, 0);
}

export function closeModal(el) {
  if (!el || el.hidden) return;
  el.hidden = true;
  const at = modalStack.findIndex((m) => m.el === el);
  const entry = at >= 0 ? modalStack.splice(at, 1)[0] : null;
  setInert();
  const back = entry && entry.opener;
  if (back && back !== document.body && isShown(back) && typeof back.focus === 'function') {
    back.focus({ preventScroll: true });
  }
}

export function topModal() {
  pruneModals();
  return modalStack.length ? modalStack[modalStack.length - 1].el : null;
}

// Drops entries that left the page or were hidden; true when it dropped any.
export function pruneModals() {
  const before = modalStack.length;
  for (let i = modalStack.length - 1; i >= 0; i--) {
    if (!isShown(modalStack[i].el)) modalStack.splice(i, 1);
  }
  return modalStack.length !== before;
}

export function setInert() {
  pruneModals();
  const app = document.getElementById('app');
  if (!app) return;
  const top = modalStack.length ? modalStack[modalStack.length - 1].el : null;
  for (const child of app.children) {
    const keep = !top || child.id === 'sr-polite' || child.id === 'sr-alert' || child.contains(top);
    if (child.inert !== !keep) child.inert = !keep;
  }
}

