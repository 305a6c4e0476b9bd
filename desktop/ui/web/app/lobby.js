// @ts-check
// The lobby: the member's sessions from the service (now, scheduled and this
// computer's past ones), search, navigation, card menus and the return bar.

import { accountTag } from './account.js';
import { openContacts, setupContacts } from './contacts.js';
import { setupControlRequest } from './control_request.js';
import { dayTimeText, monthDayText, timeText, weekdayText } from './dates.js';
import { $, $$, attr, esc, put, putHTML } from './dom.js';
import { errorAction } from './error_kinds.js';
import { icon, userAv } from './icons.js';
import { drawInvitations, inboxCount, setupInbox } from './inbox.js';
import { noteRecentPeople, openInviteSheet, setupInvites } from './invites.js';
import { invoke } from './invoke.js';
import { join, joinedSid, leaveGone, prejoin } from './join.js';
import {
  buildBeforeJoin, fillBeforeJoin, fillBeforeJoinAvatar, firstLobbyEntry, setupBeforeJoin,
} from './lobby_before_join.js';
import { hiddenSessions, hideSession, pastSessions, unhideSession, writeStored } from './lobby_store.js';
import { readPermissionRows, refreshThisPc } from './lobby_this_pc.js';
import { topModal } from './modals.js';
import { setupNewSession } from './new_session.js';
import { errorText, nice } from './nice.js';
import { menuItems, menuKeys, placePop } from './popovers.js';
import { refreshCountdowns, setupScheduleTimers } from './schedule_timers.js';
import { fmtDur, fmtStart } from './schedule_words.js';
import { joined, leaveNow } from './state.js';
import { toast } from './toasts.js';
import { currentView, show } from './views.js';
import { ROLE, SITE } from './words.js';

const LOBBY_REFRESH_MS = 30000;
const FACES_EVERY_MS = 60000;
const FACES_FIRST = 4;
const UNDO_MS = 8000;
export const SOON_MS = 10 * 60000;

export let sessionList = null;         // the last list_sessions answer
/** @type {Partial<Member>} */
export let signedUser = {};            // the signed-in member's record, {} when signed out
export let lobbySessions = [];
export let lobbyUser = null;
let lobbyLoaded = false;        // a list answer came for this account
let lobbyAccount = null;        // the account the list belongs to
let lobbyGeneration = 0;        // bumped at account changes: older answers are dropped
export let lobbyNav = 'inbox';
export let lobbyQuery = '';
let lobbyMenuSid = '';
let lobbyConfirmSid = '';
export let lobbyUpcoming = [];         // the last rendered Upcoming list, for the reminders
const lobbyFaces = new Map();   // sid -> {at, members}
export const lobbyAvatars = new Map(); // uid -> data URL

const NAV_ITEMS = ['inbox', 'upcoming', 'past'];

export function schedOf(s) {
  if (!s || s.status !== 'upcoming' || !s.starts_at) return null;
  const start = Date.parse(s.starts_at);
  if (Number.isNaN(start)) return null;
  return { start, dur: Number(s.duration_min) > 0 ? Number(s.duration_min) : 0 };
}

export function lobbyShows() {
  return currentView === 'lobby';
}

function buildLobby() {
  const body = document.getElementById('lobby-body');
  if (!body || body.dataset.built) return;
  body.dataset.built = '1';
  body.innerHTML = `
<nav class="lb-side" aria-label="Sessions">
  <button type="button" class="btn primary lb-new" data-act="new-session">${icon('plus')}New session</button>
  <div class="lb-nav">
    <button type="button" class="lb-nav-item" data-nav="inbox">${icon('inbox')}<span>Inbox</span><span class="badge" id="lb-inbox-n" hidden></span></button>
    <button type="button" class="lb-nav-item" data-nav="upcoming">${icon('calendar')}<span>Upcoming</span><span class="badge" id="lb-up-n" hidden></span></button>
    <button type="button" class="lb-nav-item" data-nav="past">${icon('history')}<span>Past</span></button>
    <button type="button" class="lb-nav-item" data-nav="people">${icon('users')}<span>People</span><span class="badge" id="lb-people-n" hidden></span></button>
  </div>
  <div class="lb-spacer"></div>
  <div class="lb-pc" id="lb-pc">
    <div class="t-label">This PC</div>
    <ul class="lb-pc-rows" id="lb-pc-rows"></ul>
    <div class="t-cap num" id="lb-pc-ver"></div>
  </div>
</nav>
<section class="lb-main">
  <div class="lb-top">
    <label class="lb-search">${icon('search')}<input id="lb-q" type="text" class="field" placeholder="Search sessions..." aria-label="Search sessions and people" autocomplete="off" spellcheck="false"><kbd class="lb-kbd">Ctrl K</kbd></label>
  </div>
  <button type="button" id="lb-refresh" class="sr-only" tabindex="-1">Refresh</button>
  <div id="lb-return" class="lb-return" role="status" hidden><span class="dot live"></span><span id="lb-return-t"></span><button type="button" class="btn sm" id="lb-return-b">Return</button></div>
  <section id="lb-inv-sec" class="lb-sec" hidden><h2 class="t-section">Invitations</h2><div id="lb-inv" class="lb-rows"></div></section>
  <section id="lb-now-sec" class="lb-sec" hidden><h2 class="t-section" id="lb-now-h"></h2><div id="lb-now" class="lb-cards"></div></section>
  <section id="lb-up-sec" class="lb-sec" hidden><h2 class="t-section">Upcoming</h2><div id="lb-up" class="lb-rows"></div></section>
  <section id="lb-past-sec" class="lb-sec" hidden><h2 class="t-section">Past</h2><div id="lb-past" class="lb-rows"></div></section>
  <div id="lb-empty" class="lb-empty" role="status"></div>
</section>
<aside class="lb-pj" id="lb-pj" aria-labelledby="lb-pj-h"></aside>`;
  buildBeforeJoin();
}

// ---- loading ----

function lobbySpinner() {
  putHTML(document.getElementById('lb-empty'), '<span class="spinner" aria-hidden="true"></span><span class="sr-only">Loading sessions</span>');
  document.getElementById('lb-empty').hidden = false;
}

export function reloadSessions(quiet) {
  if (lobbyAccount !== accountTag) resetLobby();
  const generation = lobbyGeneration;
  if (!quiet || !lobbyLoaded) lobbySpinner();
  return invoke('list_sessions').then((answer) => {
    if (generation !== lobbyGeneration || lobbyAccount !== accountTag) return;
    onList(answer || {});
  }, (error) => {
    if (generation !== lobbyGeneration || lobbyAccount !== accountTag) return;
    onListFailed(error, quiet);
  });
}

function onList(answer) {
  sessionList = answer;
  lobbySessions = Array.isArray(answer.sessions) ? answer.sessions.filter((s) => s && typeof s.sid === 'string') : [];
  lobbyUser = answer.user && typeof answer.user === 'object' ? answer.user : null;
  signedUser = lobbyUser || {};
  lobbyLoaded = true;
  const u = lobbyUser || {};
  const keep = (uid, url) => {
    if (uid && typeof url === 'string' && url.startsWith('data:image/')) lobbyAvatars.set(String(uid), url);
  };
  keep(u.uid, u.avatar);
  for (const s of lobbySessions) if (s.owner) keep(s.owner.uid, s.owner.avatar);
  const acct = /** @type {HTMLButtonElement} */ (document.getElementById('btn-acct'));
  if (acct && lobbyUser) {
    attr(acct, 'aria-label', `${u.name || ''} (@${u.handle || ''})`);
    putHTML(acct, userAv(u, 'sm'));
  }
  writeStored('hv.user.name', u.name || '');
  const joined = joinedSid();
  if (joined && !lobbySessions.some((s) => s.sid === joined)) leaveGone();
  drawReturnBar();
  renderLobby();
  document.dispatchEvent(new CustomEvent('hv:sessions', { detail: answer }));
  fillBeforeJoinAvatar();
}

function onListFailed(error, quiet) {
  const text = errorText(error);
  if (errorAction(error) === 'sign_in') {
    show('signin');
    return;
  }
  if (quiet && lobbyLoaded && lobbySessions.length) return;
  const empty = document.getElementById('lb-empty');
  empty.hidden = false;
  putHTML(empty, `<p><b>Can't reach ${esc(SITE)}</b></p><p class="t-cap lb-raw">${esc(text)}</p>` +
    '<button type="button" class="btn secondary sm" id="lb-retry">Try again</button>');
}

// A new account starts from nothing: no list, faces or menus of the last one.
function resetLobby() {
  lobbyGeneration += 1;
  lobbyAccount = accountTag;
  sessionList = null;
  signedUser = {};
  lobbySessions = [];
  lobbyUser = null;
  lobbyLoaded = false;
  lobbyFaces.clear();
  lobbyUpcoming = [];
  lobbyMenuSid = '';
  lobbyConfirmSid = '';
  lobbyQuery = '';
  const q = /** @type {HTMLInputElement} */ (document.getElementById('lb-q'));
  if (q) q.value = '';
  renderLobby();
}

// ---- rendering ----

function visibleSessions() {
  const hidden = hiddenSessions();
  const joined = joinedSid();
  return lobbySessions.filter((s) => {
    if (hidden[s.sid] && s.sid !== joined) return false;
    if (!lobbyQuery) return true;
    const owner = (s.owner && s.owner.name) || '';
    return String(s.title || '').toLowerCase().includes(lobbyQuery) || owner.toLowerCase().includes(lobbyQuery);
  });
}

export function isOwner(s) {
  return s.role === 'owner' || Boolean(lobbyUser && s.owner && s.owner.uid && s.owner.uid === lobbyUser.uid);
}

function hostWords(s) {
  return isOwner(s) ? 'You host' : `${(s.owner && s.owner.name) || 'Someone'} hosts`;
}

export function roleLabel(role) {
  return ROLE[role] || String(role || '');
}

function firstWord(m) {
  const n = String((m && (m.name || m.handle)) || '').trim();
  return n ? n.split(/\s+/)[0] : '?';
}

function namesJoined(names) {
  if (names.length <= 1) return names.join('');
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  if (names.length === 3) return `${names[0]}, ${names[1]} and ${names[2]}`;
  return `${names[0]}, ${names[1]} and ${names.length - 2} more`;
}

function cardMenu(s) {
  if (lobbyMenuSid !== s.sid) return '';
  const items = [];
  if (s.role === 'owner' || s.role === 'cohost') items.push(`<button type="button" class="item" role="menuitem" data-inv="${esc(s.sid)}" data-title="${esc(s.title)}">${icon('user-plus')}Invite people</button>`);
  if (s.role === 'owner') items.push(`<button type="button" class="item danger" role="menuitem" data-lb="end">${icon('power')}End for everyone</button>`);
  else items.push(`<button type="button" class="item" role="menuitem" data-lb="hide">${icon('log-out')}Leave and hide</button>`);
  return `<div class="menu lb-menu" role="menu" aria-label="More for ${esc(s.title)}">${items.join('')}</div>`;
}

function sessionCard(s, joined) {
  const title = String(s.title || '');
  if (lobbyConfirmSid === s.sid) {
    return `<div class="lb-card lb-confirm" data-sid="${esc(s.sid)}" role="group" aria-labelledby="lb-cf-${esc(s.sid)}">
<div class="lb-confirm-text"><b id="lb-cf-${esc(s.sid)}" dir="auto">End ${esc(title)} for everyone?</b><span class="t-cap">Everyone in it is disconnected and it leaves every lobby. This can't be undone.</span></div>
<div class="lb-confirm-actions"><button type="button" class="btn sm" data-lb="keep">Keep it</button><button type="button" class="btn sm danger lb-end-go" data-lb="end-go">End for everyone</button></div></div>`;
  }
  const here = s.sid === joined;
  let who;
  if (s.live) who = s.role === 'owner' ? 'You are hosting' : `${(s.owner && s.owner.name) || 'Someone'} is hosting`;
  else who = `${hostWords(s)} · not started`;
  const n = Number(s.members) || 0;
  const sub = [who, roleLabel(s.role), `${n} ${n === 1 ? 'person' : 'people'}`].join(' · ');
  const faces = lobbyFaces.get(s.sid);
  let facesHtml = '';
  if (faces && faces.members.length) {
    const names = faces.members.map(firstWord);
    facesHtml = `<div class="lb-faces"><span class="lb-avs">${faces.members.slice(0, 4).map((m) => userAv(m, 'xs')).join('')}</span>` +
      `<span class="t-cap">${esc(namesJoined(names))} ${faces.members.length === 1 ? 'is' : 'are'} in</span></div>`;
  }
  const main = here
    ? `<button type="button" class="btn sm lb-return-btn" data-lb="join" aria-label="Return to ${esc(title)}">Return</button>`
    : `<button type="button" class="btn sm ${s.live ? 'lb-live-btn' : 'secondary'}" data-lb="join" aria-label="Join ${esc(title)}">Join</button>`;
  return `<div class="lb-card${here ? ' here' : ''}" data-sid="${esc(s.sid)}">
<div class="lb-thumb${s.live ? ' live' : ''}">${icon('waveform')}</div>
<div class="lb-card-text"><div class="lb-card-title"><span class="lb-title" dir="auto">${esc(title)}</span>${s.live ? '<span class="pill live">Live</span>' : ''}</div>
<div class="t-cap lb-sub">${esc(sub)}</div>${facesHtml}</div>
<div class="lb-card-actions">${main}<button type="button" class="icon-btn lb-more" data-lb="menu" aria-label="More for ${esc(title)}" title="More" aria-haspopup="menu" aria-expanded="${lobbyMenuSid === s.sid}">${icon('dots')}</button>${cardMenu(s)}</div></div>`;
}

function dateBlock(ms, label) {
  return `<div class="lb-date" role="img" aria-label="${esc(label)}"><span>${esc(weekdayText(ms).toUpperCase())}</span><b class="num">${esc(monthDayText(ms))}</b></div>`;
}

function upcomingRow(s, now) {
  const sc = schedOf(s);
  const title = String(s.title || '');
  const meta = [timeText(sc.start), hostWords(s), fmtDur(sc.dur)].filter(Boolean).join(' · ');
  let end;
  if (sc.start - now <= SOON_MS) {
    end = `<button type="button" class="btn sm ${s.live ? 'lb-live-btn' : 'secondary'}" data-lb="join" aria-label="Join ${esc(title)}">Join</button>`;
  } else {
    end = `<span class="pill">${hostWords(s) === 'You host' ? 'You host' : 'Accepted'}</span>`;
  }
  return `<div class="lb-row" data-sid="${esc(s.sid)}">${dateBlock(sc.start, fmtStart(sc.start, now))}
<div class="lb-row-text"><span class="lb-title" dir="auto">${esc(title)}</span><span class="t-cap">${esc(meta)}</span>
<span class="lb-countdown" data-start="${sc.start}" hidden></span></div>${end}</div>`;
}

function pastRow(e) {
  const listed = lobbySessions.find((s) => s.sid === e.sid);
  const at = typeof e.at === 'number' ? e.at : 0;
  const host = e.mine ? 'You hosted' : e.host ? `${e.host} hosted` : '';
  const meta = [dayTimeText(at), host].filter(Boolean).join(' · ');
  const end = listed && !schedOf(listed)
    ? `<button type="button" class="btn sm secondary" data-lb="join-again" aria-label="Join ${esc(e.title)} again">Join again</button>`
    : '<span class="pill">Ended</span>';
  return `<div class="lb-row" data-sid="${esc(e.sid)}">${dateBlock(at, fmtStart(at))}
<div class="lb-row-text"><span class="lb-title" dir="auto">${esc(e.title)}</span><span class="t-cap">${esc(meta)}</span></div>${end}</div>`;
}

function emptyWords(nav) {
  if (lobbyQuery) return `Nothing matches <b>${esc(lobbyQuery)}</b>.`;
  if (nav === 'past') return 'Sessions you join show up here.';
  if (nav === 'upcoming') return 'No sessions scheduled. Schedule one with New session.';
  return 'No sessions yet. Start one with <button type="button" class="btn text lb-link" data-act="new-session">New session</button>, then invite your contacts.';
}

export function renderLobby() {
  const body = document.getElementById('lobby-body');
  if (!body || !body.dataset.built) return;
  const now = Date.now();
  const joined = joinedSid();
  const visible = visibleSessions();
  const upcoming = visible.filter((s) => schedOf(s)).sort((a, b) => schedOf(a).start - schedOf(b).start);
  const others = visible.filter((s) => !schedOf(s));
  const nowList = others.map((s, i) => ({ s, i })).sort((a, b) => {
    const ja = a.s.sid === joined ? 0 : 1;
    const jb = b.s.sid === joined ? 0 : 1;
    if (ja !== jb) return ja - jb;
    if (Boolean(a.s.live) !== Boolean(b.s.live)) return a.s.live ? -1 : 1;
    return a.i - b.i;
  }).map((x) => x.s);
  const past = lobbyQuery ? pastSessions().filter((e) => e.title.toLowerCase().includes(lobbyQuery) ||
    String(e.host || '').toLowerCase().includes(lobbyQuery)) : pastSessions();

  for (const b of $$('.lb-nav-item', body)) attr(b, 'aria-current', b.dataset.nav === lobbyNav ? 'page' : null);
  const hidden = hiddenSessions();
  const scheduledCount = lobbySessions.filter((s) => schedOf(s) && !hidden[s.sid]).length;
  const upN = document.getElementById('lb-up-n');
  put(upN, scheduledCount);
  upN.hidden = scheduledCount <= 0;

  const anyLive = nowList.some((s) => s.live);
  putHTML(document.getElementById('lb-now-h'), anyLive ? '<span class="dot live"></span>Live now' : 'Your sessions');
  putHTML(document.getElementById('lb-now'), nowList.map((s) => sessionCard(s, joined)).join(''));
  putHTML(document.getElementById('lb-up'), upcoming.map((s) => upcomingRow(s, now)).join(''));
  putHTML(document.getElementById('lb-past'), past.map(pastRow).join(''));
  document.getElementById('lb-now-sec').hidden = !(lobbyNav === 'inbox' && nowList.length);
  document.getElementById('lb-up-sec').hidden = !((lobbyNav === 'inbox' || lobbyNav === 'upcoming') && upcoming.length);
  document.getElementById('lb-past-sec').hidden = lobbyNav !== 'past';

  let count;
  if (lobbyNav === 'past') count = past.length;
  else if (lobbyNav === 'upcoming') count = upcoming.length;
  else count = nowList.length + upcoming.length + inboxCount();
  const empty = document.getElementById('lb-empty');
  if (lobbyLoaded || lobbyNav === 'past') {
    empty.hidden = count > 0;
    putHTML(empty, count === 0 ? `<p>${emptyWords(lobbyNav)}</p>` : '');
  }
  lobbyUpcoming = upcoming;
  drawInvitations();
  refreshCountdowns();
  const menu = $('.lb-menu', body);
  if (menu && !menu.contains(document.activeElement)) {
    const first = menuItems(menu)[0];
    if (first) first.focus({ preventScroll: true });
  }
  loadFaces(nowList);
}

function loadFaces(nowList) {
  const now = Date.now();
  const want = nowList.filter((s) => s.live || Number(s.members) > 1).slice(0, FACES_FIRST)
    .filter((s) => { const f = lobbyFaces.get(s.sid); return !f || now - f.at >= FACES_EVERY_MS; });
  if (!want.length) return;
  const generation = lobbyGeneration;
  for (const s of want) lobbyFaces.set(s.sid, { at: now, members: (lobbyFaces.get(s.sid) || { members: [] }).members });
  void Promise.all(want.map((s) => invoke('members', { sid: s.sid }).then((r) => {
    if (generation !== lobbyGeneration) return;
    const members = r && Array.isArray(r.members) ? r.members : [];
    noteRecentPeople(members);
    lobbyFaces.set(s.sid, { at: now, members });
  }, () => { /* the card keeps the faces it had; they are asked again later */ }))).then(() => {
    if (generation === lobbyGeneration) renderLobby();
  });
}

// ---- the return bar ----

export function drawReturnBar() {
  const bar = document.getElementById('lb-return');
  if (!bar) return;
  const sid = joinedSid();
  bar.hidden = !sid;
  if (sid) put(document.getElementById('lb-return-t'), `${joined.title || 'Your session'} - live, you are still in it`);
}

function returnToSession() {
  const sid = joinedSid();
  if (!sid) {
    drawReturnBar();
    toast('info', 'That session has ended', 'Nothing to return to - pick another one or start a new one.');
    return;
  }
  void join(sid, joined.title);
}

// ---- menus and actions ----

export function sessionById(sid) {
  return lobbySessions.find((s) => s.sid === sid) || null;
}

function focusCardMore(sid) {
  requestAnimationFrame(() => {
    const card = $(`.lb-card[data-sid="${CSS.escape(sid)}"]`);
    const more = card && $('.lb-more', card);
    if (more) more.focus({ preventScroll: true });
  });
}

function closeCardMenus(focusSid) {
  if (!lobbyMenuSid && !lobbyConfirmSid) return;
  lobbyMenuSid = '';
  lobbyConfirmSid = '';
  renderLobby();
  if (focusSid) focusCardMore(focusSid);
}

function hideAndLeave(s) {
  const title = s.title || 'Session';
  if (s.sid === joinedSid()) void leaveNow();
  hideSession(s.sid);
  lobbyMenuSid = '';
  renderLobby();
  toast('info', `${title} hidden`, 'It stays off your list on this computer. The others can keep going.', {
    act: 'Undo', ms: UNDO_MS, fn: () => { unhideSession(s.sid); renderLobby(); },
  });
}

function endForEveryone(s, button) {
  button.disabled = true;
  invoke('end_session', { sid: s.sid }).then(() => {
    if (s.sid === joinedSid()) void leaveNow();
    lobbySessions = lobbySessions.filter((x) => x.sid !== s.sid);
    lobbyConfirmSid = '';
    renderLobby();
    toast('ok', `${s.title || 'Session'} ended`, 'It is gone for everyone.');
  }, (error) => {
    button.disabled = false;
    toast('bad', 'Could not end the session', nice(error));
  });
}

function onLobbyClick(e) {
  if (/** @type {Element} */ (e.target).closest('.lb-menu [data-inv]')) {
    // The invite sheet opens through the page's click dispatch; the menu closes behind it.
    lobbyMenuSid = '';
    setTimeout(renderLobby, 0);
    return;
  }
  const el = /** @type {Element} */ (e.target).closest('[data-lb], [data-nav], #lb-retry, #lb-refresh, #lb-return-b');
  if (!el) return;
  if (el.id === 'lb-retry' || el.id === 'lb-refresh') { void reloadSessions(false); return; }
  if (el.id === 'lb-return-b') { returnToSession(); return; }
  if (el.dataset.nav) { chooseNav(el.dataset.nav); return; }
  const row = el.closest('[data-sid]');
  const sid = row ? row.dataset.sid : '';
  const s = sessionById(sid);
  switch (el.dataset.lb) {
    case 'join':
      if (s) void prejoin(s.sid, s.title);
      break;
    case 'join-again': {
      const entry = pastSessions().find((p) => p.sid === sid);
      void prejoin(sid, (s && s.title) || (entry && entry.title));
      break;
    }
    case 'menu':
      lobbyConfirmSid = '';
      lobbyMenuSid = lobbyMenuSid === sid ? '' : sid;
      renderLobby();
      if (!lobbyMenuSid) focusCardMore(sid);
      break;
    case 'hide':
      if (s) hideAndLeave(s);
      break;
    case 'end':
      lobbyMenuSid = '';
      lobbyConfirmSid = sid;
      renderLobby();
      requestAnimationFrame(() => {
        const keep = $(`.lb-confirm[data-sid="${CSS.escape(sid)}"] [data-lb="keep"]`);
        if (keep) keep.focus({ preventScroll: true });
      });
      break;
    case 'keep':
      lobbyConfirmSid = '';
      renderLobby();
      focusCardMore(sid);
      break;
    case 'end-go':
      if (s) endForEveryone(s, el);
      break;
    default:
      break;
  }
}

export function openInvite(sid, title) {
  const el = document.createElement('button');
  el.setAttribute('data-inv', sid);
  el.setAttribute('data-title', title || '');
  openInviteSheet(el);
}

function chooseNav(nav) {
  if (nav === 'people') {
    openContacts();
    return;
  }
  if (NAV_ITEMS.indexOf(nav) < 0) return;
  lobbyNav = nav;
  lobbyMenuSid = '';
  lobbyConfirmSid = '';
  renderLobby();
}

function onLobbyKey(e) {
  if (e.key === 'Escape') {
    if (/** @type {Element} */ (e.target).id === 'lb-q' && /** @type {HTMLInputElement} */ (e.target).value) {
      e.preventDefault();
      e.stopPropagation();
      /** @type {HTMLInputElement} */ (e.target).value = '';
      lobbyQuery = '';
      renderLobby();
      return;
    }
    const sid = lobbyMenuSid || lobbyConfirmSid;
    if (sid) {
      e.preventDefault();
      e.stopPropagation();
      closeCardMenus(sid);
    }
    return;
  }
  const menu = e.target.closest && /** @type {Element} */ (e.target).closest('.lb-menu');
  if (menu) menuKeys(menu, e);
}

function onSearchKey(e) {
  if (!lobbyShows() || e.key.toLowerCase() !== 'k' || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return;
  const q = /** @type {HTMLInputElement} */ (document.getElementById('lb-q'));
  if (!q || topModal()) return;
  e.preventDefault();
  q.focus();
  q.select();
}

// ---- the account menu ----

function accountMenuParts() {
  return { button: /** @type {HTMLButtonElement} */ (document.getElementById('btn-acct')), menu: document.getElementById('acct-menu') };
}

function closeAccountMenu(focusButton) {
  const { button, menu } = accountMenuParts();
  if (!menu || menu.hidden) return;
  menu.hidden = true;
  if (button) {
    button.setAttribute('aria-expanded', 'false');
    if (focusButton) button.focus({ preventScroll: true });
  }
}

function openAccountMenu() {
  const { button, menu } = accountMenuParts();
  if (!button || !menu) return;
  if (!$('[data-act="help"]', menu)) {
    const help = document.createElement('template');
    help.innerHTML = `<button class="item" role="menuitem" data-act="help">${icon('circle-help')}Help</button>`;
    const signout = $('[data-act="signout"]', menu);
    menu.insertBefore(help.content, signout);
  }
  menu.hidden = false;
  placePop(menu, button, 'below');
  button.setAttribute('aria-expanded', 'true');
  const first = menuItems(menu)[0];
  if (first) first.focus({ preventScroll: true });
}

function setupAccountMenu() {
  const { button, menu } = accountMenuParts();
  if (!button || !menu) return;
  button.addEventListener('click', () => (menu.hidden ? openAccountMenu() : closeAccountMenu(false)));
  menu.addEventListener('click', (e) => {
    if (/** @type {Element} */ (e.target).closest('.item')) setTimeout(() => closeAccountMenu(false), 0);
  });
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeAccountMenu(true);
      return;
    }
    menuKeys(menu, e);
  });
  document.addEventListener('pointerdown', (e) => {
    if (!menu.hidden && !button.contains(/** @type {Node} */ (e.target)) && !menu.contains(/** @type {Node} */ (e.target))) closeAccountMenu(false);
  }, true);
  window.addEventListener('resize', () => closeAccountMenu(false));
}

// ---- entering ----

export function enterLobby() {
  if (!lobbySetUp) setupLobby();
  show('lobby');
  firstLobbyEntry();
  const permissions = readPermissionRows();
  void refreshThisPc(permissions);
  void fillBeforeJoin(permissions);
  return reloadSessions(false);
}

let lobbyTimer = 0;
let lobbySetUp = false;

export function setupLobby() {
  lobbySetUp = true;
  buildLobby();
  const body = document.getElementById('lobby-body');
  body.addEventListener('click', onLobbyClick);
  body.addEventListener('keydown', onLobbyKey);
  // A press anywhere but the open menu or its button closes it.
  document.addEventListener('pointerdown', (e) => {
    if (!lobbyMenuSid || !(e.target instanceof Element)) return;
    if (/** @type {Element} */ (e.target).closest('.lb-menu') || /** @type {Element} */ (e.target).closest('.lb-more')) return;
    closeCardMenus('');
  }, true);
  /** @type {HTMLInputElement} */ (document.getElementById('lb-q')).addEventListener('input', (e) => {
    lobbyQuery = /** @type {HTMLInputElement} */ (e.target).value.trim().toLowerCase();
    renderLobby();
  });
  document.addEventListener('keydown', onSearchKey);
  setupAccountMenu();
  setupBeforeJoin();
  window.addEventListener('focus', () => {
    if (!lobbyShows()) return;
    void reloadSessions(true);
    void refreshThisPc();
  });
  clearInterval(lobbyTimer);
  lobbyTimer = setInterval(() => {
    if (lobbyShows() && document.visibilityState === 'visible') void reloadSessions(true);
  }, LOBBY_REFRESH_MS);
  setupScheduleTimers();
  setupNewSession();
  setupControlRequest();
  setupInbox();
  setupInvites();
  setupContacts();
}
