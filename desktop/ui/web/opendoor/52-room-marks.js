// What an Open Door room adds to the session view: its marks, the lock
// note over the picture, the Next, Skip and Report buttons, and the side
// panel's lines. Drawn on every look at the room, written only where changed.

import { app, esc, firstName } from './10-ops.js';
import { ROOM_ACCEPTED_RELOAD_MS, ROOM_CHAT_HINT, isReadyRoom, rooms } from './50-room.js';
import { roomNext, roomSkip } from './54-room-leave.js';
import { openReport } from './60-report.js';

const LOCK_WIDE = 'Screen sharing and remote control open when you both add each other as contacts.';
const LOCK_NARROW = 'Screen and control open once you are contacts.';
const STRANGER_LINE = 'You met through Open Door. Until you are contacts, only audio and MIDI files can be sent.';
const MEMORY_LINE = 'The last 30 seconds stay on this computer only, in case you report.';
const MEMORY_TITLE = 'The last 30 seconds';
const MEMORY_BODY = 'While you are in an Open Door session, this computer keeps the last 30 seconds you saw and heard in ' +
  'its memory, replacing it all the time. Nothing is saved to disk or sent. Only if you press Report are those seconds ' +
  'sent with your report, for moderators only. Leaving the session wipes them.';
const STRANGER_HINT = 'Audio and MIDI only until you are contacts';

export function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

export function setMarkup(el, markup) {
  if (!el || el.odMarkup === markup) return;
  el.odMarkup = markup;
  el.innerHTML = markup;
}

// The element made once for the room, found again by its id.
function roomPart(id, make) {
  let el = document.getElementById(id);
  if (!el) {
    el = make();
    el.id = id;
    el.dataset.odRoom = '';
  }
  return el;
}

export function drawRoom(r) {
  const view = document.getElementById('v-session');
  if (!view) return;
  const stranger = Boolean(r.rec.stranger);
  view.classList.add('od-room');
  view.classList.toggle('od-stranger', stranger);
  drawLockNote(r, stranger);
  drawRoomButtons(r);
  drawPanelLines(r, stranger);
}

function contactLabel(r, inNote) {
  if (r.request === 'accepted') return 'You are contacts';
  if (r.request === 'sent') return inNote ? `Waiting for ${firstName(r.other)}` : 'Request sent';
  return '';
}

function drawLockNote(r, stranger) {
  const screen = document.getElementById('screen');
  if (!stranger || !screen) {
    const old = document.getElementById('od-lock');
    if (old) old.remove();
    return;
  }
  const box = roomPart('od-lock', () => {
    const el = document.createElement('div');
    el.className = 'od-lock-wrap';
    el.innerHTML = `<div class="od-lock">${app.icon('lock', 'sm')}` +
      `<span class="od-lock-t"><span class="od-wide">${esc(LOCK_WIDE)}</span>` +
      `<span class="od-narrow">${esc(LOCK_NARROW)}</span></span>` +
      '<button class="btn xs od-lock-add" data-odroom="contact" hidden></button></div>';
    screen.append(el);
    return el;
  });
  const button = /** @type {HTMLButtonElement} */ (box.querySelector('.od-lock-add'));
  const other = r.other;
  button.hidden = !other;
  if (!other) return;
  const label = contactLabel(r, true) || `Add ${firstName(other)} as contact`;
  setText(button, label);
  button.disabled = r.request !== '';
}

function roomButton(what, iconName, words, tip) {
  return `<button class="call-btn od-btn" data-odroom="${what}" title="${esc(tip)}">` +
    `${app.icon(iconName)}<span class="words sr-only">${esc(words)}</span></button>`;
}

function drawRoomButtons(r) {
  const leave = document.querySelector('#callbar .leave-pill');
  if (!leave) return;
  const group = roomPart('od-tools', () => {
    const el = document.createElement('span');
    el.className = 'od-tools';
    let before = leave;
    while (before.previousElementSibling && !before.previousElementSibling.classList.contains('fbar-sep')) {
      before = before.previousElementSibling;
    }
    leave.parentNode.insertBefore(el, before);
    return el;
  });
  const markup = (isReadyRoom(r) ? roomButton('next', 'skip', 'Next',
    'Leave and meet someone else (not this person again for 24 hours)') : '') +
    roomButton('skip', 'user-x', 'Skip', "Leave and never meet in Open Door again (they aren't told)") +
    roomButton('report', 'flag', 'Report', 'Leave and report to a moderator') +
    '<span class="fbar-sep" aria-hidden="true"></span>';
  setMarkup(group, markup);
}

// The chat's own hint under its field, found by its words.
function chatHint() {
  const panel = document.getElementById('chat-panel');
  if (!panel) return null;
  const byId = document.getElementById('chat-hint');
  if (byId) return byId;
  return Array.from(panel.querySelectorAll('*')).find((el) => !el.children.length &&
    (el.textContent.startsWith(ROOM_CHAT_HINT) || el.textContent === STRANGER_HINT)) || null;
}

function drawPanelLines(r, stranger) {
  const panel = document.getElementById('chat-panel');
  if (!panel) return;
  const list = document.getElementById('chat-list');
  const form = document.getElementById('chat-form');
  const note = document.getElementById('od-chat-stranger');
  if (stranger && !note) {
    const el = document.createElement('p');
    el.id = 'od-chat-stranger';
    el.className = 'od-line';
    el.textContent = STRANGER_LINE;
    if (list && list.parentNode) list.parentNode.insertBefore(el, list);
    else panel.prepend(el);
  } else if (!stranger && note) {
    note.remove();
  }
  roomPart('od-chat-memory', () => {
    const el = document.createElement('p');
    el.className = 'od-line od-memory';
    el.innerHTML = `${esc(MEMORY_LINE)} <button class="od-link" data-odroom="how">How</button>`;
    if (form && form.parentNode) form.parentNode.insertBefore(el, form);
    else panel.append(el);
    return el;
  });
  const hint = chatHint();
  if (!hint) return;
  if (stranger) {
    if (r.hintText === null && hint.textContent !== STRANGER_HINT) r.hintText = hint.textContent;
    setText(hint, STRANGER_HINT);
  } else if (r.hintText !== null) {
    setText(hint, r.hintText);
    r.hintText = null;
  }
}

export function removeRoomMarks(r) {
  const view = document.getElementById('v-session');
  if (view) view.classList.remove('od-room', 'od-stranger');
  for (const el of Array.from(document.querySelectorAll('[data-od-room]'))) el.remove();
  const note = document.getElementById('od-chat-stranger');
  if (note) note.remove();
  const hint = chatHint();
  if (hint && r.hintText !== null) setText(hint, r.hintText);
  r.hintText = null;
}

// The contact request of the lock note and the receipt: `holder.request`
// follows it ('' | 'busy' | 'sent' | 'accepted'); `redraw` shows it.
export async function requestContact(holder, uid, redraw) {
  if (uid == null || holder.request) return;
  holder.request = 'busy';
  redraw();
  let answer;
  try {
    answer = await app.invoke('contact_request', { uid });
  } catch (e) {
    holder.request = '';
    redraw();
    app.toast('info', app.nice(e));
    return;
  }
  const accepted = Boolean(answer && answer.status === 'accepted');
  holder.request = accepted ? 'accepted' : 'sent';
  redraw();
  if (accepted) {
    app.toast('info', 'You are contacts now', 'Screen sharing and control open in a moment.');
    setTimeout(() => app.reloadSessions(true), ROOM_ACCEPTED_RELOAD_MS);
  } else {
    app.toast('info', 'Contact request sent', 'When they add you too, screen sharing and control open.');
  }
}

function drawRoomAgain(r) {
  if (rooms.cur === r) drawRoom(r);
}

document.addEventListener('click', (e) => {
  const b = e.target instanceof Element ? e.target.closest('[data-odroom]') : null;
  const r = rooms.cur;
  if (!b || !r) return;
  const what = b.getAttribute('data-odroom');
  if (what === 'contact') void requestContact(r, r.other ? r.other.uid : null, () => drawRoomAgain(r));
  else if (what === 'how') app.toast('info', MEMORY_TITLE, MEMORY_BODY, { ms: 15000 });
  else if (what === 'next') roomNext(r);
  else if (what === 'skip') void roomSkip(r);
  else if (what === 'report') openReport({ kind: 'room', sid: r.sid, uid: r.other ? r.other.uid : null,
    name: r.other ? r.other.name : '' });
});
