// @ts-check
// The call bar's More menu.

import { menuItems, menuKeys, placePop } from './popovers.js';

function moreParts() {
  return { button: /** @type {HTMLButtonElement} */ (document.getElementById('btn-more')), menu: document.getElementById('more-menu') };
}

export function moreOpen() {
  const { menu } = moreParts();
  return Boolean(menu && !menu.hidden);
}

function openMore() {
  const { button, menu } = moreParts();
  if (!button || !menu) return;
  menu.hidden = false;
  placePop(menu, button, 'above');
  button.setAttribute('aria-expanded', 'true');
  const first = menuItems(menu)[0];
  if (first) first.focus({ preventScroll: true });
}

export function closeMore(focusButton) {
  const { button, menu } = moreParts();
  if (!menu || menu.hidden) return;
  menu.hidden = true;
  if (button) {
    button.setAttribute('aria-expanded', 'false');
    if (focusButton) button.focus({ preventScroll: true });
  }
}

export function setupMoreMenu() {
  const { button, menu } = moreParts();
  if (!button || !menu) return;
  button.addEventListener('click', () => (moreOpen() ? closeMore(false) : openMore()));
  menu.addEventListener('click', (e) => {
    const item = /** @type {Element} */ (e.target).closest('.item');
    if (item && !item.disabled) setTimeout(() => closeMore(false), 0);
  });
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeMore(true);
      return;
    }
    menuKeys(menu, e);
  });
  document.addEventListener('pointerdown', (e) => {
    if (moreOpen() && !button.contains(/** @type {Node} */ (e.target)) && !menu.contains(/** @type {Node} */ (e.target))) closeMore(false);
  }, true);
}
