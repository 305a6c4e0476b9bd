// @ts-check
// The side panel beside or over the stage, the title bar's faces, and the
// page's avatar map (member uid -> picture as a data:image/ address).

import { fitDock } from './call_bar.js';
import { openChat } from './chat_compose.js';
import { renderBadges } from './chat.js';
import { readLocal, writeLocal } from './device_store.js';
import { $, $$, attr, esc, isShown, putHTML, setHidden } from './dom.js';
import { avHtml } from './icons.js';
import { noteRecentPeople } from './invites.js';
import { invoke } from './invoke.js';
import { nice } from './nice.js';
import { renderPeople, setupPeople, uniquePeople } from './people.js';
import { stepPresence } from './room_news.js';
import { S, distinctUids } from './session_view.js';

const NARROW_BELOW = 1120;
export const PANEL_W = 320;
const PANEL_FOCUS_MS = 50;
const AVATARS_STALE_MS = 300000;
const AVATARS_RETRY_MS = 15000;
const FACES_MAX = 4;
export const TALK_LEVEL = 0.02;

let panelOff = readPanelOff();
export const avatarMap = new Map();
export let avatarStamp = 0;      // counts changes of avatarMap: part of the people list's key
const avatarLoad = { key: null, at: 0, running: false, retryAt: 0, note: '' };

// Remembered per device, as the panel's toggle does.
export function setPanelOff(off) {
  panelOff = off;
  writeLocal('hv.panel.off', off ? '1' : '0');
}

function readPanelOff() {
  return readLocal('hv.panel.off') === '1';
}

export function isNarrow() {
  return window.innerWidth < NARROW_BELOW;
}

export function panelShown() {
  const view = document.getElementById('v-session');
  return isNarrow() ? view.classList.contains('rail-open') : !panelOff;
}

export function applyPanel() {
  const view = document.getElementById('v-session');
  view.classList.toggle('panel-off', !isNarrow() && panelOff);
  view.classList.toggle('narrow', isNarrow());
  const shown = panelShown();
  const label = shown ? 'Hide side panel' : 'Show side panel';
  for (const b of $$('[data-act="rail"]')) {
    attr(b, 'aria-expanded', shown ? 'true' : 'false');
    attr(b, 'aria-label', label);
    attr(b, 'title', label);
  }
  setHidden(document.getElementById('faces'), shown);
  setHidden(/** @type {HTMLButtonElement} */ (document.getElementById('btn-chat-dock')), shown);
  drawFaces();
  fitDock();
  renderBadges();
}

// The People heading takes the focus once the panel is laid out, unless
// something took it meanwhile: the chat's field, when the dock's Chat button
// opened the panel, keeps what is typed next.
function focusPeopleSoon() {
  const had = document.activeElement;
  setTimeout(() => {
    const h = /** @type {HTMLButtonElement} */ (document.getElementById('people-t'));
    if (document.activeElement === had && isShown(h)) h.focus({ preventScroll: true });
  }, PANEL_FOCUS_MS);
}

export function toggleRail(on) {
  const want = typeof on === 'boolean' ? on : null;
  const view = document.getElementById('v-session');
  if (!isNarrow()) {
    panelOff = want === null ? !panelOff : !want;
    writeLocal('hv.panel.off', panelOff ? '1' : '0');
    applyPanel();
    if (!panelOff) focusPeopleSoon();
    return;
  }
  const open = want === null ? !view.classList.contains('rail-open') : want;
  view.classList.toggle('rail-open', open);
  applyPanel();
  if (open) {
    focusPeopleSoon();
  } else {
    const b = $('.sw-top [data-act="rail"]');
    if (b) b.focus({ preventScroll: true });
  }
}

export function setupPanel() {
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-chat-dock')).addEventListener('click', () => {
    toggleRail(true);
    if (typeof openChat === 'function') openChat(true);
  });
  applyPanel();
  window.addEventListener('resize', applyPanel);
  setInterval(() => stepPresence(null, Date.now()), 1000);
  setupPeople();
}

export function setAvatar(uid, picture) {
  const key = String(uid);
  if (avatarMap.get(key) === picture) return;
  avatarMap.set(key, picture);
  avatarStamp++;
}

// Markup of the avatars drawn on every render, kept until a picture changes:
// escaping a picture's address again each time is the costly part.
const roomAvMarkup = { stamp: -1, map: new Map() };
const ROOM_AV_KEPT = 256;

export function roomAv(uid, name, classes) {
  if (roomAvMarkup.stamp !== avatarStamp || roomAvMarkup.map.size >= ROOM_AV_KEPT) {
    roomAvMarkup.stamp = avatarStamp;
    roomAvMarkup.map.clear();
  }
  const key = `${uid}\n${name}\n${classes || ''}`;
  let markup = roomAvMarkup.map.get(key);
  if (markup === undefined) {
    markup = avHtml(name, avatarMap.get(String(uid)), classes);
    roomAvMarkup.map.set(key, markup);
  }
  return markup;
}

function faceDot(p) {
  if (p.control) return 'warn';
  if (p.muted || !p.talk) return 'danger';
  if (p.level > TALK_LEVEL && !p.muted) return 'live';
  return '';
}

export function drawFaces() {
  const el = document.getElementById('faces');
  if (!el || el.hidden || !S) {
    if (el && el.hidden) putHTML(el, '');
    return;
  }
  const people = uniquePeople(S.peers).slice(0, FACES_MAX);
  putHTML(el, people.map((p) => {
    const dot = faceDot(p);
    const talking = dot === 'live';
    const tip = p.name + (p.control ? ' - controlling' : p.muted || !p.talk ? ' - muted' : talking ? ' - talking' : '');
    return `<span class="face${talking ? ' talking' : ''}" title="${esc(tip)}">${roomAv(p.uid, p.name, 'face-av')}` +
      `<span class="face-dot ${dot}"></span></span>`;
  }).join(''));
}

export function refreshAvatars(s) {
  const now = Date.now();
  if (s.status !== 'live' || avatarLoad.running || now < avatarLoad.retryAt) return;
  const key = [...distinctUids(s.peers)].sort().join(',');
  if (key === avatarLoad.key && now - avatarLoad.at <= AVATARS_STALE_MS) return;
  avatarLoad.running = true;
  invoke('members').then((answer) => {
    const members = (answer && Array.isArray(answer.members)) ? answer.members : [];
    let pictures = 0;
    for (const m of members) {
      if (m && typeof m.avatar === 'string' && m.avatar.startsWith('data:image/')) {
        setAvatar(m.uid, m.avatar);
        pictures++;
      }
    }
    avatarLoad.key = key;
    avatarLoad.at = Date.now();
    avatarLoad.note = `${members.length} people, ${pictures} with a picture`;
    if (typeof noteRecentPeople === 'function') noteRecentPeople(members);
    if (S) renderPeople(S);
    drawFaces();
  }, (e) => {
    avatarLoad.retryAt = Date.now() + AVATARS_RETRY_MS;
    avatarLoad.note = `failed: ${nice(e)}`;
  }).finally(() => {
    avatarLoad.running = false;
  });
}
