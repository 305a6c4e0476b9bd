// @ts-check
// Transient notices: in the session's stage when the session view shows,
// else at the window's bottom right. "bad" ones stay until closed; the
// pointer or focus inside a toast pauses its count.

import { announce } from './announce.js';
import { icon } from './icons.js';
import { currentView } from './views.js';

const TOAST_MS = 6000;
const TOAST_RESUME_MIN_MS = 1500;

function toastHost() {
  if (currentView === 'session') {
    const stage = document.getElementById('toasts');
    if (stage) return stage;
  }
  let host = document.getElementById('page-toasts');
  if (!host) {
    host = document.createElement('div');
    host.id = 'page-toasts';
    host.className = 'page-toasts';
    document.body.append(host);
  }
  return host;
}

function toastButton(label, classes, fn, box) {
  const b = document.createElement('button');
  b.className = classes;
  b.textContent = label;
  b.addEventListener('click', () => {
    box.hvDismiss();
    if (fn) fn();
  });
  return b;
}

export function toast(kind, title, body, options) {
  const o = options || {};
  const box = document.createElement('div');
  box.className = `toast toast-${kind || 'info'}`;
  box.insertAdjacentHTML('beforeend', icon(kind === 'warn' ? 'triangle-alert' : 'info', 'toast-icon'));
  const text = document.createElement('div');
  text.className = 'toast-text';
  const t = document.createElement('div');
  t.className = 'title';
  t.textContent = title == null ? '' : String(title);
  text.append(t);
  if (body) {
    const b = document.createElement('div');
    b.className = 'body';
    b.textContent = String(body);
    text.append(b);
  }
  box.append(text);

  let timer = 0;
  let left = o.ms > 0 ? o.ms : TOAST_MS;
  let startedAt = 0;
  const stays = kind === 'bad';
  box.hvDismiss = () => {
    clearTimeout(timer);
    box.remove();
  };
  const run = (ms) => {
    if (stays) return;
    clearTimeout(timer);
    left = ms;
    startedAt = Date.now();
    timer = setTimeout(box.hvDismiss, ms);
  };
  const pause = () => {
    if (stays || !timer) return;
    clearTimeout(timer);
    timer = 0;
    left = Math.max(0, left - (Date.now() - startedAt));
  };
  const resume = () => {
    if (stays || timer || !box.isConnected) return;
    if (box.matches(':hover') || box.contains(document.activeElement)) return;
    run(Math.max(left, TOAST_RESUME_MIN_MS));
  };

  const hasAction = o.act && o.fn;
  if (hasAction || (o.act2 && o.fn2)) {
    const row = document.createElement('div');
    row.className = 'toast-actions';
    if (hasAction) row.append(toastButton(o.act, 'btn primary sm', o.fn, box));
    if (o.act2 && o.fn2) {
      row.append(toastButton(o.act2, 'btn text sm', o.fn2, box));
      box.classList.add('toast-wide');
    }
    text.append(row);
  }
  if (stays || hasAction) {
    const close = document.createElement('button');
    close.className = 'icon-btn toast-close';
    close.setAttribute('aria-label', 'Close');
    close.innerHTML = icon('x', 'sm');
    close.addEventListener('click', box.hvDismiss);
    box.append(close);
  }
  box.addEventListener('mouseenter', pause);
  box.addEventListener('focusin', pause);
  box.addEventListener('mouseleave', () => setTimeout(resume, 0));
  box.addEventListener('focusout', () => setTimeout(resume, 0));

  toastHost().append(box);
  announce(body ? `${title}. ${body}` : title, kind === 'bad');
  run(left);
  return box;
}
