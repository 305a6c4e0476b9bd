// @ts-check
// The session's chat: polling the service through the core, taking
// messages in, read marks per account, the badges and the alert.

import { ak } from './account.js';
import { drawQuote } from './chat_compose.js';
import { renderChat } from './chat_render.js';
import { CHAT_KEEP, alertWhat, authorWord } from './chat_text.js';
import { readLocal, writeLocal } from './device_store.js';
import { putHTML, setHidden } from './dom.js';
import { errorAction } from './error_kinds.js';
import { invoke } from './invoke.js';
import { signedUser } from './lobby.js';
import { playChime } from './room_news.js';
import { roomSid } from './session_view.js';
import { settingsRecord } from './settings_page.js';
import { panelShown } from './side_panel.js';
import { joined, lastState } from './state.js';
import { currentView } from './views.js';
import { SITE } from './words.js';

export const CHAT_FIRST_POLL_MS = 400;
const CHAT_POLL_MS = 3500;
const CHAT_POLL_AWAY_MS = 5000;
const CHAT_WAKE_MS = 50;
const CHAT_PAGES_MAX = 10;
const CHAT_BANNER_GAP_MS = 4000;

export const chat = {
  sid: '',          // the session whose chat is loaded
  msgs: [],         // by id, at most the newest CHAT_KEEP
  ids: new Set(),
  last: 0,          // highest id received
  seen: 0,          // highest id read
  busy: false,      // a poll is running
  ups: [],          // uploads
  dls: new Map(),   // file id (as text) -> download state
  err: '',          // the poll's error line
  loaded: false,    // the first poll finished
  quote: null,      // {id, line}
  rmAsk: '',        // the file id whose removal is being confirmed
  timer: 0,
  stopped: false,   // signed out: no polls until the window wakes
  key: /** @type {unknown} */ (''),  // what the list shows, as drawn last
  unreadSent: 0,    // the last count given to set_unread (none at start)
  bannerAt: -Infinity,
  sending: false,
};

let chatAlerts = true;  // the setting chat_alerts, read at boot
// The joined session's file rule ("audio_midi": only audio and MIDI files
// until the two are contacts), told on every state by an Open Door room.
export let chatFileRule = '';

export function setChatFileRule(rule) {
  const next = typeof rule === 'string' ? rule : '';
  if (chatFileRule === next) return;
  chatFileRule = next;
  renderChat();
}

export function setChatAlerts(on) {
  chatAlerts = on;
}

function chatSeenKey(sid) {
  return ak(`hv.chat.seen.${sid}`);
}

function readSeen(sid) {
  const n = Number(readLocal(chatSeenKey(sid)));
  return Number.isInteger(n) && n > 0 ? n : 0;
}

export function myUid() {
  const me = lastState && Array.isArray(lastState.peers) ? lastState.peers.find((p) => p && p.me) : null;
  if (me && me.uid != null) return String(me.uid);
  return signedUser && signedUser.uid != null ? String(signedUser.uid) : '';
}

// `uid`: this member's, when the caller has it already.
export function isMine(msg, uid) {
  const own = uid === undefined ? myUid() : uid;
  return Boolean(own && msg.author && String(msg.author.uid) === own);
}

function chatAlertsOn() {
  if (settingsRecord) return settingsRecord.chat_alerts !== false;
  return chatAlerts;
}

function chatReset(sid) {
  chat.sid = sid;
  chat.msgs = [];
  chat.ids = new Set();
  chat.last = 0;
  chat.seen = sid ? readSeen(sid) : 0;
  chat.err = '';
  chat.loaded = false;
  chat.quote = null;
  chat.rmAsk = '';
  chat.dls = new Map();
  chat.ups = chat.ups.filter((u) => u.sid === sid && u.state !== 'done' && u.state !== 'cancelled');
  drawQuote();
  renderChat(true);
}

// Adds what is new; gives the messages added.
export function takeMessages(list) {
  const added = [];
  for (const m of Array.isArray(list) ? list : []) {
    if (!m || typeof m !== 'object') continue;
    const id = Number(m.id);
    if (!Number.isInteger(id) || id <= 0 || chat.ids.has(id)) continue;
    m.id = id;
    chat.ids.add(id);
    chat.msgs.push(m);
    added.push(m);
    if (id > chat.last) chat.last = id;
  }
  if (added.length) {
    chat.msgs.sort((a, b) => a.id - b.id);
    if (chat.msgs.length > CHAT_KEEP) {
      chat.msgs = chat.msgs.slice(chat.msgs.length - CHAT_KEEP);
      chat.ids = new Set(chat.msgs.map((m) => m.id));
    }
  }
  return added;
}

function chatUnread() {
  const uid = myUid();
  let n = 0;
  for (const m of chat.msgs) if (m.id > chat.seen && !isMine(m, uid)) n++;
  return n;
}

function chatInView() {
  return currentView === 'session' && !document.hidden && panelShown();
}

export function chatMarkSeen(upTo) {
  const to = upTo === undefined ? chat.last : Math.max(chat.seen, Number(upTo) || 0);
  if (!chat.sid || to <= chat.seen) return;
  chat.seen = to;
  writeLocal(chatSeenKey(chat.sid), String(to));
}

function badgeHtml(n) {
  return `${n > 99 ? '99+' : n}<span class="sr-only"> unread</span>`;
}

export function renderBadges() {
  if (chatInView()) chatMarkSeen();
  const n = chatUnread();
  for (const id of ['chat-badge', 'dock-chat-n']) {
    const el = document.getElementById(id);
    if (!el) continue;
    setHidden(el, n === 0);
    putHTML(el, n ? badgeHtml(n) : '');
  }
  const dot = document.getElementById('rail-badge');
  if (dot) {
    setHidden(dot, !(n > 0 && !panelShown()));
    putHTML(dot, n ? `<span class="sr-only">${n} unread</span>` : '');
  }
  const count = chatAlertsOn() ? n : 0;
  if (count !== chat.unreadSent) {
    chat.unreadSent = count;
    invoke('set_unread', { count }).catch(() => { /* the count goes again with the next change */ });
  }
}

// New messages of others: the chime, and one banner for a burst.
function chatAlert(news) {
  if (!chatAlertsOn() || !news.length) return;
  const focused = document.hasFocus();
  if (chatInView() && focused) return;
  playChime('msg');
  const now = Date.now();
  if (focused || now - chat.bannerAt < CHAT_BANNER_GAP_MS) return;
  chat.bannerAt = now;
  const where = (joined && joined.title) || 'your session';
  const lastMsg = news[news.length - 1];
  const who = authorWord(lastMsg.author);
  const title = news.length === 1 ? `${who} in ${where}` : `${news.length} new messages in ${where}`;
  const body = news.length === 1 ? alertWhat(lastMsg) : `${who}: ${alertWhat(lastMsg)}`;
  invoke('notify_user', { title, body }).catch(() => { /* no desktop notification here; the page shows its own badge */ });
}

function chatPollLater(ms) {
  clearTimeout(chat.timer);
  chat.timer = setTimeout(chatPoll, ms);
}

async function chatFetch(sid) {
  const before = chat.last;
  const wasLoaded = chat.loaded;
  const fresh = [];
  try {
    for (let page = 0; page < CHAT_PAGES_MAX; page++) {
      const answer = await invoke('chat_list', { sid, after: chat.last });
      if (chat.sid !== sid) return;
      fresh.push(...takeMessages(answer && answer.messages));
      if (!(answer && answer.more)) break;
    }
    chat.loaded = true;
    chat.err = '';
  } catch (e) {
    if (errorAction(e) === 'sign_in') {
      chat.stopped = true;
      return;
    }
    if (chat.sid !== sid) return;
    chat.err = `Chat can't reach ${SITE} right now - it tries again by itself.`;
    chat.loaded = true;
  }
  if (wasLoaded) chatAlert(fresh.filter((m) => m.id > before && m.author && !isMine(m)));
}

export async function chatPoll() {
  clearTimeout(chat.timer);
  chat.timer = 0;
  if (chat.stopped) return;
  const sid = roomSid();
  if (sid !== chat.sid) chatReset(sid);
  if (!sid) {
    chatPollLater(CHAT_POLL_MS);
    return;
  }
  if (!chat.busy) {
    chat.busy = true;
    try {
      await chatFetch(sid);
    } finally {
      chat.busy = false;
    }
    if (chat.stopped) {
      clearTimeout(chat.timer);
      renderChat();
      return;
    }
  }
  renderChat();
  const active = currentView === 'session' && !document.hidden && document.hasFocus();
  chatPollLater(active ? CHAT_POLL_MS : CHAT_POLL_AWAY_MS);
}

export function chatWake() {
  if (document.hidden) return;
  chat.stopped = false;
  chatPollLater(CHAT_WAKE_MS);
}
