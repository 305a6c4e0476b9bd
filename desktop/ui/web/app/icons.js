// @ts-check
// Inline icons from the icon map, and initials for avatars without a photo.

import { $$, esc } from './dom.js';

export function icon(name, classes) {
  const map = self.HV_ICONS || {};
  const inner = Object.prototype.hasOwnProperty.call(map, name) ? map[name] : '';
  const cls = classes ? `i ${esc(classes)}` : 'i';
  return `<svg class="${cls}" viewBox="0 0 24 24" aria-hidden="true" focusable="false">${inner}</svg>`;
}

export function hydrateIcons(root) {
  for (const el of $$('i[data-icon]', root || document)) {
    const holder = document.createElement('template');
    holder.innerHTML = icon(el.dataset.icon, el.className);
    el.replaceWith(holder.content);
  }
}

function initials(name) {
  const first = Array.from(String(name == null ? '' : name).trim())[0];
  return first ? first.toUpperCase() : '?';
}

// An avatar: the photo when it is an image data address, else the initials.
export function avHtml(name, avatar, classes) {
  const cls = classes ? `avatar ${esc(classes)}` : 'avatar';
  if (typeof avatar === 'string' && avatar.startsWith('data:image/')) {
    return `<span class="${cls}"><img src="${esc(avatar)}" alt=""></span>`;
  }
  return `<span class="${cls}" aria-hidden="true">${esc(initials(name))}</span>`;
}

export function userAv(user, classes) {
  const u = user || {};
  return avHtml(u.name || u.handle || '', u.avatar, classes);
}
