// Ready: pressing it with the card, the wait with its poll, being connected,
// stopping, and its screen.

import { D, app, clockText, doorOp, doorWords, esc, od, paneActions, utcOffsetNow } from './10-ops.js';
import { playKnockChime } from './20-chime.js';
import { probe, storeCard } from './30-feature.js';
import { renderPane } from './31-pane.js';
import { allRoles, chips, genreName, modeChoices, myRoles, roleName, row, seg } from './32-kit.js';
import { ensureForm, names } from './34-card.js';
import { dropDoor } from './35-my-door.js';
import { dropMyKnock } from './37-doors.js';
import { enterRoom } from './45-room.js';

let readyTimer = 0;
let readyTick = 0;

export function readyWaiting() {
  return Boolean(od.ready && od.ready.state === 'waiting');
}

// Seconds between polls: the answer's own figure held to 2..15, else 4.
function readyPollSeconds(ready) {
  const v = ready ? ready.poll_every : null;
  const n = v == null || v === '' ? NaN : Number(v);
  return Number.isFinite(n) ? Math.min(15, Math.max(2, n)) : 4;
}

function scheduleReadyPoll() {
  clearTimeout(readyTimer);
  readyTimer = 0;
  clearInterval(readyTick);
  readyTick = 0;
  if (!readyWaiting()) return;
  readyTimer = setTimeout(pollReady, readyPollSeconds(od.ready) * 1000);
  readyTick = setInterval(() => {
    if (od.paneOpen && od.tab === 'ready') renderPane();
  }, 1000);
}

function pollReady() {
  readyTimer = 0;
  if (!readyWaiting()) return;
  doorOp('ready').then((a) => {
    if (readyWaiting()) applyReady(a);
  }, () => scheduleReadyPoll());
}

export function dropReady() {
  od.ready = null;
  scheduleReadyPoll();
}

const firstTwo = (v) => (Array.isArray(v) ? v : []).slice(0, 2).map((x) => (x && typeof x === 'object' ? x.name || x.slug : x))
  .filter(Boolean).join(', ');

export function applyReady(a) {
  if (a.status !== 200) {
    od.readyError = doorWords(a);
    dropReady();
    if (a.body.error === 'not_eligible') probe(true);
    renderPane();
    return;
  }
  od.readyError = '';
  const r = a.body.ready && typeof a.body.ready === 'object' ? Object.assign({}, a.body.ready) : null;
  // A wait that comes back "off" ran out of its 30 minutes.
  if (r && r.state === 'off') r.state = 'expired';
  od.ready = r;
  if (r && r.state === 'connected' && r.session && typeof r.session === 'object') {
    dropReady();
    playKnockChime();
    const p = r.partner || {};
    const about = [firstTwo(p.roles), firstTwo(p.genres)].filter(Boolean).join(' - ');
    app.toast('info', `You're with ${p.name || p.handle || 'someone new'}`,
      about || 'Say hi - your camera is off until you turn it on.', { ms: 7000 });
    renderPane();
    enterRoom(r.session);
    return;
  }
  scheduleReadyPoll();
  renderPane();
}

export function pressReady() {
  const f = ensureForm();
  f.utc_offset = utcOffsetNow();
  const problem = D.cardProblem(f);
  if (problem) {
    od.readyError = problem;
    renderPane();
    return Promise.resolve();
  }
  storeCard();
  /** @type {Record<string, unknown>} */
  let body = { utc_offset: f.utc_offset };
  if (f.my_role) {
    body = D.cardBody(f);
    delete body.hours;
  }
  od.readyBusy = true;
  od.readyError = '';
  renderPane();
  return doorOp('ready_on', body).then((a) => {
    if (a.status === 200) {
      dropDoor();
      dropMyKnock();
      od.readyAt = Date.now();
    }
    applyReady(a);
  }, (error) => {
    od.readyError = app.nice(error);
  }).finally(() => {
    od.readyBusy = false;
    renderPane();
  });
}
paneActions['ready-go'] = () => pressReady();
paneActions['ready-stop'] = () => {
  dropReady();
  renderPane();
  doorOp('ready_off').catch(() => { /* a wait the service still holds ends by itself after 30 minutes */ });
};
paneActions['ready-edit'] = () => {
  ensureForm();
  od.readyEdit = true;
  od.sub = 'form';
  od.formError = '';
  renderPane();
};

const WIDENED = {
  exact: 'Looking for an exact match', wider_genres: 'Widening: neighbouring genres', any_daw: 'Widening: any DAW',
  any_genre: 'Widening: any genre', any_language: 'Widening: any language',
};
const READY_HINTS = {
  ended: 'The session ended. Press Ready to meet someone else.',
  paused: 'Take a short break - Ready pauses for 10 minutes after several quick Nexts in a row.',
  expired: 'Nobody who fits pressed Ready in the last 30 minutes. Press Ready to try again.',
};

export const countText = (n) => (n >= 9 ? '9+' : String(n));

function roundsText(left) {
  const n = Number(left);
  if (!Number.isFinite(n)) return '';
  if (n <= 0) return 'No more people this hour';
  return n === 1 ? '1 more person this hour' : `${n} more people this hour`;
}

function readyWaitingScreen() {
  const r = od.ready;
  const open = Math.max(0, Math.floor(Number(r.doors_open) || 0));
  const doors = open > 0 ? `<p class="t-body od-hint">${open === 1 ? '1 open door fits you right now.'
    : `${countText(open)} open doors fit you right now.`} Its owner chooses who comes in. ` +
    '<button type="button" class="btn text" data-od="tab" data-v="doors" data-f="rw-doors">See doors that fit me</button></p>' : '';
  return `<h2 class="t-h2 od-live"><span class="dot live" aria-hidden="true"></span>Looking for someone ` +
    `<span class="num t-cap">${clockText(Date.now() - od.readyAt)}</span></h2>` +
    `<p class="t-body od-lead">${esc(WIDENED[r.widened] || WIDENED.exact)}. When someone fits, you are connected at once - keep Halvern Session running.</p>` +
    '<p class="t-body od-hint">Neither of you sees the other\'s name or photo until you are connected. You join with your camera off - turn it on when you want. Their camera stays hidden until you tap Show video.</p>' +
    `${doors}<div class="od-actions"><button type="button" class="btn stop" data-od="ready-stop" data-f="ready-stop">Stop</button>` +
    `<p class="t-cap">${esc(roundsText(r.rounds_left))}</p></div>`;
}

function readyCardScreen() {
  const f = ensureForm();
  const state = od.ready && od.ready.state;
  const roles = myRoles();
  let card = row('I am', roles.length > 1
    ? `<select class="field sm" data-oc="f-role" data-f="r-role" aria-label="I am">${roles.map((r) =>
      `<option value="${esc(r)}"${r === f.my_role ? ' selected' : ''}>${esc(roleName(r))}</option>`).join('')}</select>`
    : `<p>${esc(roleName(f.my_role) || 'None yet')}</p>`, '');
  card += row('Looking for', chips(allRoles().map((r) => [r, roleName(r)]), f.seeking, 'f-seek', 'rs'), 'Up to 3.');
  card += row('Mode', seg(modeChoices().map((m) => [m, D.modeLabel(m, od.choices)]), D.modeSlug(f.mode), 'f-mode', 'rm', 'Mode'), '');
  card += row('Languages', seg([['1', 'Any language is fine'], ['0', 'Only my languages']], f.anyLanguage ? '1' : '0',
    'f-any-lang', 'ral', 'Languages'), '');
  card += row('Genre', `<p>${esc(names(f.genres, genreName) || 'Any')} ` +
    '<button type="button" class="btn text" data-od="ready-edit" data-f="ready-edit">Edit the whole card</button></p>', '');
  return '<h2 class="t-h2">Press Ready, meet someone who fits</h2>' +
    '<p class="t-body od-lead">We connect you with someone whose card fits yours both ways - role, language, DAW and genre - and who pressed Ready too.</p>' +
    (READY_HINTS[state] ? `<p class="banner warn od-hint" role="status">${esc(READY_HINTS[state])}</p>` : '') +
    `<div class="od-card">${card}</div><p class="od-error" role="alert">${esc(od.readyError)}</p>` +
    `<div class="od-actions"><button type="button" class="btn primary" data-od="ready-go" data-f="ready-go"${od.readyBusy ? ' disabled' : ''}>Ready</button>` +
    `<p class="t-cap">${od.door ? 'Pressing Ready closes your open door.' : 'Up to 30 people an hour.'}</p></div>`;
}

export function readyScreen() {
  const how = ['Exact matches first. While you wait, the search widens a step every 10 seconds.',
    "Next ends the session and finds someone else. You two aren't connected again for 24 hours.",
    'Skip is for good: you never meet in Open Door again.',
    'Several quick Nexts in a row pause Ready for 10 minutes.',
    'You join with your camera off. Their camera shows only when you tap Show video.',
    'Screen sharing and control open only once you both add each other as contacts.'];
  return {
    main: readyWaiting() ? readyWaitingScreen() : readyCardScreen(),
    side: `<h3 class="t-h3">How Ready works</h3><ul class="od-rules">${how.map((h) => `<li>${esc(h)}</li>`).join('')}</ul>`,
  };
}
