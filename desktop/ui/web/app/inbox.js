// @ts-check
// The inbox: invitations, contact requests and reminders polled from the
// service, announced once each, and the lobby's Invitations section with
// its answers. Per account, the keys already announced or removed for good
// are kept (the last 200 of each).

import { accountTag, ak } from './account.js';
import { announce } from './announce.js';
import { drawContacts } from './contacts.js';
import { $, attr, esc, isShown, put, putHTML } from './dom.js';
import { errorAction, errorKind } from './error_kinds.js';
import { avHtml } from './icons.js';
import { invoke } from './invoke.js';
import { prejoin } from './join.js';
import { readStored, writeStored } from './lobby_store.js';
import { lobbyNav, lobbyQuery, reloadSessions, renderLobby, roleLabel } from './lobby.js';
import { nice } from './nice.js';
import {
  inviteKey, inviteStart, isUpcoming, keptInvites, keptRequests, marksFrom, okHandle, requestKey, when, withMark,
} from './people_rules.js';
import { remindFromInbox } from './schedule_timers.js';
import { fmtDur, fmtStart } from './schedule_words.js';
import { plural } from './session_view.js';
import { avatarMap, setAvatar } from './side_panel.js';
import { toast } from './toasts.js';
import { currentView } from './views.js';

const INBOX_EVERY_MS = 15000;
const INBOX_FORCED_MS = 60000;
const INVITE_TOAST_MS = 30000;
const INV_SEEN_KEY = 'hv.inv.seen';
const INV_GONE_KEY = 'hv.inv.gone';
const REQ_SEEN_KEY = 'hv.req.seen';
const NOTIFY_BODY = 'Open Halvern Session to accept or decline.';

let inboxInvites = [];
export let inboxRequests = [];
let inboxMarks = { seen: [], gone: [], reqSeen: [] };
let inboxAccount = null;
let inboxRunning = false;
let inboxLastAt = -Infinity;
// The invitations have one owner: once the inbox (or, on an older service,
// invites_list) has answered for this account, the lobby list's own
// `invites`, which the service fills from another source and at another
// time, no longer replace them (the two took turns and the rows came and went).
let inboxAnswered = false;

// ---- the key lists ----

export function loadInboxMarks() {
  inboxMarks = {
    seen: marksFrom(readStored(ak(INV_SEEN_KEY), [])),
    gone: marksFrom(readStored(ak(INV_GONE_KEY), [])),
    reqSeen: marksFrom(readStored(ak(REQ_SEEN_KEY), [])),
  };
  if (inboxAccount !== accountTag) {
    inboxAccount = accountTag;
    inboxInvites = [];
    inboxRequests = [];
    inboxLastAt = -Infinity;
    inboxAnswered = false;
    drawInbox();
  }
}

function addMark(which, storeKey, key) {
  inboxMarks[which] = withMark(inboxMarks[which], key);
  writeStored(ak(storeKey), inboxMarks[which]);
}

function removeForGood(inv) {
  const key = inviteKey(inv);
  addMark('gone', INV_GONE_KEY, key);
  inboxInvites = inboxInvites.filter((x) => inviteKey(x) !== key);
  drawInbox();
}

export function dropInboxRequest(uid) {
  const before = inboxRequests.length;
  inboxRequests = inboxRequests.filter((r) => String(r.user.uid) !== String(uid));
  if (inboxRequests.length !== before) drawInbox();
}

// ---- taking answers ----

function inviterName(inv) {
  return (inv.from && inv.from.name) || (inv.owner && inv.owner.name) || 'Someone';
}

function requesterName(r) {
  return r.user.name || `@${r.user.handle}`;
}

function takeInvites(list) {
  inboxInvites = keptInvites(list, inboxMarks.gone);
  for (const inv of inboxInvites) {
    const key = inviteKey(inv);
    if (inboxMarks.seen.indexOf(key) >= 0) continue;
    addMark('seen', INV_SEEN_KEY, key);
    announceInvite(inv);
  }
  drawInbox();
}

function takeRequests(list) {
  inboxRequests = keptRequests(list);
  for (const r of inboxRequests) {
    const key = requestKey(r);
    if (inboxMarks.reqSeen.indexOf(key) >= 0) continue;
    addMark('reqSeen', REQ_SEEN_KEY, key);
    const title = `${requesterName(r)} wants to add you as a contact`;
    announce(title, false);
    notifyAway(title);
  }
  drawInbox();
}

function notifyAway(title) {
  if (document.hasFocus()) return;
  invoke('notify_user', { title, body: NOTIFY_BODY }).catch(() => { /* no desktop notification here; the page shows its own badge */ });
}

function inviteWords(inv, now) {
  const role = roleLabel(inv.role);
  if (!isUpcoming(inv, now)) return `As ${role}.`;
  return `${fmtStart(inviteStart(inv), now)}, as ${role}.`;
}

function announceInvite(inv) {
  const now = Date.now();
  const title = `${inviterName(inv)} invited you to ${inv.title || 'a session'}`;
  if (currentView === 'session') {
    toast('info', title, inviteWords(inv, now), {
      act: isUpcoming(inv, now) ? 'Accept' : 'Join', fn: () => answerInvitation(inv, true, null),
      act2: 'Decline', fn2: () => answerInvitation(inv, false, null), ms: INVITE_TOAST_MS,
    });
  }
  announce(title, true);
  notifyAway(title);
}

// ---- polling ----

function pollInbox(force) {
  if (currentView === 'signin' || !currentView || inboxRunning) return;
  const now = Date.now();
  if (!force && now - inboxLastAt < INBOX_EVERY_MS) return;
  inboxRunning = true;
  inboxLastAt = now;
  const account = accountTag;
  const mine = () => account === accountTag;
  invoke('inbox_poll').then((answer) => {
    if (!mine()) return;
    const a = answer && typeof answer === 'object' ? answer : {};
    inboxAnswered = true;
    takeInvites(a.invites);
    takeRequests(a.contact_requests);
    remindFromInbox(a.reminders);
  }, (error) => {
    if (!mine() || errorAction(error) === 'sign_in') return null;
    // A service without the inbox still lists the invitations.
    return invoke('invites_list').then((list) => {
      if (!mine()) return;
      inboxAnswered = true;
      takeInvites(list);
    }, () => { /* the lobby keeps the invitations it last had */ });
  }).finally(() => {
    inboxRunning = false;
  });
}

// ---- the lobby ----

function invitesMatching() {
  const q = lobbyQuery;
  if (!q) return { invites: inboxInvites, requests: inboxRequests };
  const has = (text) => String(text || '').toLowerCase().includes(q);
  return {
    invites: inboxInvites.filter((inv) => has(inv.title) || has(inv.from && inv.from.name) || has(inv.owner && inv.owner.name)),
    requests: inboxRequests.filter((r) => has(r.user.name) || has(r.user.handle)),
  };
}

// The invitations and requests the lobby shows under Inbox.
export function inboxCount() {
  const m = invitesMatching();
  return m.invites.length + m.requests.length;
}

export function keepAvatar(user) {
  if (user && user.uid != null && typeof user.avatar === 'string' && user.avatar.startsWith('data:image/')) {
    setAvatar(user.uid, user.avatar);
  }
}

export function personAv(user) {
  keepAvatar(user);
  const u = user || {};
  return avHtml(u.name || u.handle || '', u.uid != null ? avatarMap.get(String(u.uid)) || u.avatar : u.avatar);
}

function inviteRow(inv, now) {
  const upcoming = isUpcoming(inv, now);
  const face = inv.from && okHandle(inv.from.handle) ? inv.from : inv.owner;
  const start = upcoming ? fmtStart(inviteStart(inv), now) : '';
  const dur = upcoming ? fmtDur(inv.duration_min) : '';
  const n = inv.members == null || !Number.isFinite(Number(inv.members)) ? 1 : Number(inv.members);
  const sub = [upcoming ? (dur ? `${start}, ${dur}` : start) : when(inv.at, now),
    `as ${roleLabel(inv.role).toLowerCase()}`, upcoming ? '' : `${plural(n, 'person', 'people')} in it`].filter(Boolean).join(' · ');
  const yes = upcoming
    ? '<button type="button" class="btn sm inv-accept" data-invans="accept">Accept</button>'
    : '<button type="button" class="btn sm lb-live-btn" data-invans="accept">Join</button>';
  return `<div class="lb-row inbox-row" data-ikey="${esc(inviteKey(inv))}">${personAv(face)}
<div class="lb-row-text"><span class="inbox-line" dir="auto"><b>${esc((inv.from && inv.from.name) || 'Someone')}</b> invited you to <b>${esc(inv.title || '')}</b></span>
<span class="t-cap">${esc(sub)}</span></div>
<div class="inbox-actions"><button type="button" class="btn sm secondary" data-invans="decline">Decline</button>${yes}</div></div>`;
}

function requestRow(r, now) {
  const u = r.user;
  const sub = [`@${u.handle}`, when(r.sent_at, now)].filter(Boolean).join(' · ');
  return `<div class="lb-row inbox-row" data-ruid="${esc(u.uid)}">${personAv(u)}
<div class="lb-row-text"><span class="inbox-line" dir="auto"><b>${esc(u.name || u.handle)}</b> wants to add you as a contact</span>
<span class="t-cap">${esc(sub)}</span></div>
<div class="inbox-actions"><button type="button" class="btn sm secondary" data-reqans="decline">Decline</button>` +
    '<button type="button" class="btn sm inv-accept" data-reqans="accept">Accept</button></div></div>';
}

function drawInboxBadges() {
  const n = inboxInvites.length + inboxRequests.length;
  const badge = document.getElementById('lb-inbox-n');
  if (badge) {
    putHTML(badge, n ? `${n}<span class="sr-only"> waiting</span>` : '');
    badge.hidden = n <= 0;
  }
  const asks = inboxRequests.length;
  const people = document.getElementById('lb-people-n');
  if (people) {
    put(people, asks || '');
    people.hidden = asks <= 0;
  }
  attr($('.lb-nav-item[data-nav="people"]'), 'title',
    asks ? `${plural(asks, 'contact request', 'contact requests')} waiting` : 'Contacts');
}

// The Invitations section; the lobby calls it on every render.
export function drawInvitations() {
  const sec = document.getElementById('lb-inv-sec');
  if (!sec) return;
  drawInboxBadges();
  const now = Date.now();
  const m = invitesMatching();
  sec.hidden = !(lobbyNav === 'inbox' && (m.invites.length || m.requests.length));
  putHTML(document.getElementById('lb-inv'), sec.hidden ? ''
    : m.invites.map((inv) => inviteRow(inv, now)).join('') + m.requests.map((r) => requestRow(r, now)).join(''));
}

function drawInbox() {
  if (typeof renderLobby === 'function' && document.getElementById('lb-inv-sec')) renderLobby();
  else drawInboxBadges();
  if (isShown(document.getElementById('dlg-contacts'))) drawContacts();
}

// ---- answering ----

export function answerInvite(el) {
  const row = el.closest('[data-ikey]');
  const inv = row && inboxInvites.find((x) => inviteKey(x) === row.dataset.ikey);
  if (inv) void answerInvitation(inv, el.getAttribute('data-invans') === 'accept', el);
}

function answerInvitation(inv, accept, button) {
  if (button) button.disabled = true;
  const title = inv.title || 'The session';
  const upcoming = isUpcoming(inv, Date.now());
  return invoke('invite_answer', { sid: inv.sid, accept }).then(() => {
    removeForGood(inv);
    if (!accept) {
      toast('info', 'Invitation declined', 'The host can invite you again later.');
    } else if (upcoming) {
      void reloadSessions(true);
      toast('info', `${title} is in your Upcoming list`, `${fmtStart(inviteStart(inv))} - you get a reminder 10 minutes before.`);
    } else {
      void reloadSessions(true);
      void prejoin(inv.sid, inv.title);
    }
  }, (error) => {
    if (button) button.disabled = false;
    const text = nice(error);
    if (errorAction(error) === 'gone') {
      removeForGood(inv);
      toast('info', accept ? 'That invitation is no longer there' : 'Invitation removed',
        errorKind(error) === 'session_ended' ? 'The session has ended.' : '');
    } else if (accept) {
      toast('bad', 'Could not join', text);
    } else {
      toast('bad', 'Could not decline', text, { act: 'Hide it here', fn: () => removeForGood(inv) });
    }
  });
}

function answerRequest(button) {
  const row = button.closest('[data-ruid]');
  const r = row && inboxRequests.find((x) => String(x.user.uid) === row.dataset.ruid);
  if (!r) return;
  const action = button.getAttribute('data-reqans');
  button.disabled = true;
  invoke('contact_answer', { uid: r.user.uid, action }).then(() => {
    dropInboxRequest(r.user.uid);
    if (action === 'accept') toast('info', `${r.user.name || 'They'} is a contact now`, 'You can invite each other to sessions.');
    else toast('info', 'Request declined');
  }, (error) => {
    const text = nice(error);
    if (errorAction(error) === 'gone') dropInboxRequest(r.user.uid);
    toast('bad', 'Could not answer', text);
    button.disabled = false;
  });
}

export function setupInbox() {
  document.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? /** @type {Element} */ (e.target).closest('[data-reqans]') : null;
    if (b && !b.disabled) answerRequest(b);
  });
  document.addEventListener('hv:sessions', (/** @type {CustomEvent} */ e) => {
    const answer = e.detail || {};
    if (!inboxAnswered && Array.isArray(answer.invites)) takeInvites(answer.invites);
    pollInbox(false);
  });
  window.addEventListener('focus', () => pollInbox(false));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') pollInbox(false);
  });
  setInterval(() => pollInbox(true), INBOX_FORCED_MS);
}
