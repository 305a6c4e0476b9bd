// `HVConfirm(title, body, label)`: the in-app confirmation every feature
// script shares (published on the page). Resolves true only for the
// stop-styled button with `label`; Cancel (focused first), the backdrop and
// Escape resolve false.

import { app, esc } from './10-ops.js';

export function confirmDialog(title, body, label) {
  return new Promise((resolve) => {
    const el = document.createElement('div');
    el.className = 'modal od-confirm';
    const id = `od-confirm-${Date.now()}`;
    el.innerHTML = '<div class="scrim"></div>' +
      `<div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="${id}" aria-describedby="${id}-b">` +
      `<h2 id="${id}">${esc(title)}</h2><p class="t-body" id="${id}-b">${esc(body)}</p>` +
      '<div class="actions"><button type="button" class="btn" data-ok="0">Cancel</button>' +
      `<button type="button" class="btn stop" data-ok="1">${esc(label)}</button></div></div>`;
    let done = false;
    const finish = (ok) => {
      if (done) return;
      done = true;
      app.closeModal(el);
      el.remove();
      resolve(ok);
    };
    el.addEventListener('click', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      const b = t && t.closest('[data-ok]');
      if (b) finish(b.dataset.ok === '1');
      else if (t && t.classList.contains('scrim')) finish(false);
    });
    el.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      finish(false);
    });
    (document.getElementById('app') || document.body).append(el);
    app.openModal(el, el.querySelector('[data-ok="0"]'));
  });
}
window.HVConfirm = confirmDialog;
