// An Open Door room: the joined session while it came from Open Door. It
// follows the joined session (not the view), logs what each member did for
// the service's moderators, adds the lock note, the Next, Skip and Report
// buttons and the side-panel lines, and takes over leaving.

import { app, doorOp } from './10-ops.js';
import { readStored, writeStored } from './30-feature.js';
import { drawRoom, removeRoomMarks } from './52-room-marks.js';
import { readyEndedElsewhere } from './54-room-leave.js';

const ROOM_FLUSH_MS = 15000;
const ROOM_LIST_MS = 10000;
const ROOM_ASK_MS = 3000;
const ROOM_QUEUE_MAX = 300;
const ROOM_BATCH_MAX = 50;
export const ROOM_ACCEPTED_RELOAD_MS = 1500;
export const ROOM_CHAT_HINT = 'Drag files here';

export const rooms = {
  left: new Set(),   // session ids whose leaving the service was told of here
  cur: null,         // the room being followed, see newRoom
  asked: { sid: '', at: 0, busy: false, answer: null },  // the last door_room answer
};

function newRoom(rec) {
  return {
    sid: rec.sid,
    rec,
    other: null,         // {uid, name} of the other member, from the last state that had one
    request: '',         // '' | 'busy' | 'sent' | 'accepted': the contact request from the room
    prev: null,          // the previous UiState
    queue: [],
    flushing: Promise.resolve(),
    hintText: null,      // the chat hint's own text while ours shows
    shown: new Set(),    // uids whose camera the member chose to see
    flushTimer: 0,
    listTimer: 0,
    busy: false,         // a way out is running
  };
}

// ---- Following the joined session ----

// The Open Door facts of the joined session: its lobby row while the list
// has it, else the program's last door_room answer (the program was
// reopened inside the session), else nothing.
function roomRecord() {
  const meta = app.meta();
  if (!meta || !meta.sid) return null;
  const list = app.sessions();
  const rows = list && Array.isArray(list.sessions) ? list.sessions : [];
  const row = rows.find((r) => r && r.sid === meta.sid);
  if (row) return row.open_door ? row : null;
  askDoorRoom(meta.sid);
  const a = rooms.asked;
  if (a.sid !== meta.sid || !a.answer || a.answer.open_door !== true) return null;
  return { sid: meta.sid, title: meta.title, open_door: true, stranger: Boolean(a.answer.stranger),
    ready: Boolean(a.answer.ready), allowed: a.answer.allowed || {}, files: a.answer.files || '' };
}

function askDoorRoom(sid) {
  const a = rooms.asked;
  if (a.sid !== sid) Object.assign(a, { sid, at: 0, answer: null });
  if (a.busy || (a.at && Date.now() - a.at < ROOM_ASK_MS)) return;
  a.busy = true;
  a.at = Date.now();
  app.invoke('door_room').then((answer) => {
    a.busy = false;
    if (a.sid !== sid) return;
    a.answer = answer && typeof answer === 'object' ? answer : null;
    followRoom();
  }, () => {
    a.busy = false;
  });
}

function followRoom() {
  const rec = roomRecord();
  const cur = rooms.cur;
  if ((rec ? rec.sid : '') !== (cur ? cur.sid : '')) {
    if (cur) tearDownRoom(cur);
    if (rec) setUpRoom(rec);
  } else if (cur && rec) {
    const wasStranger = cur.rec.stranger;
    cur.rec = rec;
    if (wasStranger && !rec.stranger) becameContacts(cur);
  }
  app.setReadyRoom(Boolean(rec && rec.ready));
  app.setChatFileRule(rec && rec.stranger ? rec.files || '' : '');
  if (rooms.cur) drawRoom(rooms.cur);
}

function becameContacts(r) {
  app.setCamGate(null);
  app.invoke('door_refresh_token').catch(() => { /* it answers nothing, and fails only with no session left */ });
  app.toast('info', 'You are contacts now', 'Screen sharing, remote control and all file types are open.', { ms: 8000 });
  r.request = 'accepted';
}

export function isReadyRoom(r) {
  return Boolean(r && r.rec.open_door && r.rec.ready);
}

function setUpRoom(rec) {
  const r = newRoom(rec);
  rooms.cur = r;
  if (isReadyRoom(r) && rec.stranger) setRoomGate(r);
  r.flushTimer = setInterval(() => flushRoom(r, false), ROOM_FLUSH_MS);
  r.listTimer = setInterval(() => {
    if (rooms.cur === r && r.rec.stranger) void app.reloadSessions(true);
  }, ROOM_LIST_MS);
  writeLastRoom(rec.sid, rec.title);
  onRoomState(app.state());
}

function setRoomGate(r) {
  app.setCamGate({
    hidden: (uid) => rooms.cur === r && r.rec.stranger && !r.shown.has(String(uid)),
    open: (uid) => r.shown.add(String(uid)),
  });
}

function writeLastRoom(sid, title) {
  writeStored('hv.od.last', { sid, title: title || 'Open Door', at: Date.now() }, true);
}

// The session id of the last Open Door room, or ''.
export function lastRoomSid() {
  const last = readStored('hv.od.last', true);
  return last && typeof last.sid === 'string' ? last.sid : '';
}

function tearDownRoom(r) {
  if (rooms.cur === r) rooms.cur = null;
  clearInterval(r.flushTimer);
  clearInterval(r.listTimer);
  app.setCamGate(null);
  removeRoomMarks(r);
  const toldHere = rooms.left.has(r.sid);
  // Left some other way: the session ended, a shortcut, another join.
  flushRoom(r, true).then(() => {
    if (!toldHere && !rooms.left.has(r.sid)) {
      rooms.left.add(r.sid);
      doorOp('room_leave', { sid: r.sid }).catch(() => { /* the session is left already; nothing here can undo that */ });
    }
  });
  if (isReadyRoom(r) && !toldHere) {
    readyEndedElsewhere();
    app.toast('info', 'The session ended', 'Open Door > Ready to meet someone else.');
  }
}

// ---- The event log ----

function micLive(s) {
  if (!s || s.status !== 'live' || !s.can_talk) return false;
  return s.ptt ? Boolean(s.ptt_held) : !s.muted;
}

// What happened between two states, as room events; `prev` null is the
// state before the first one (nothing on). `other` is the other member's uid.
function stateEvents(prev, s, other) {
  const p = prev || {};
  const out = [];
  const add = (kind, withUid) => out.push(withUid ? { kind, uid: other == null ? null : other } : { kind });
  const wasLive = p.status === 'live';
  const live = s.status === 'live';
  if (!wasLive && live) add('connected');
  if (wasLive && !live) add('disconnected');
  if ((wasLive || live) && micLive(p) !== micLive(s)) add(micLive(s) ? 'mic_on' : 'mic_off');
  if (Boolean(p.my_camera) !== Boolean(s.my_camera)) add(s.my_camera ? 'camera_on' : 'camera_off');
  const sharing = (x) => Boolean(x.i_am_host && x.sharing);
  if (sharing(p) !== sharing(s)) add(sharing(s) ? 'screen_on' : 'screen_off');
  if (!p.control_requested && s.control_requested) add('control_ask', true);
  if (Boolean(p.i_have_control) !== Boolean(s.i_have_control)) add(s.i_have_control ? 'control_on' : 'control_off', true);
  return out;
}

function queueEvents(r, events) {
  const at = new Date().toISOString();
  for (const e of events) {
    if (r.queue.length >= ROOM_QUEUE_MAX) break;
    r.queue.push(Object.assign(e, { at }));
  }
}

/** @param {UiState | null} s */
function onRoomState(s) {
  const r = rooms.cur;
  // While a way out runs, the log has ended with its "disconnected": states
  // still on their way from the session are not the member's doing.
  if (!r || !s || r.busy) return;
  const other = (Array.isArray(s.peers) ? s.peers : []).find((p) => p && !p.me && p.uid);
  // The room is drawn before a state is taken in: a member named anew is drawn here.
  if (other && (!r.other || r.other.uid !== other.uid || r.other.name !== (other.name || ''))) {
    r.other = { uid: other.uid, name: other.name || '' };
    drawRoom(r);
  }
  queueEvents(r, stateEvents(r.prev, s, r.other ? r.other.uid : null));
  r.prev = s;
}

// Sends one batch, or all of them when `all`; a 429 or a thrown error puts
// the batch back in front and stops. Flushes of one room run one at a time.
export function flushRoom(r, all) {
  const run = async () => {
    if (all && r.prev && r.prev.status === 'live') {
      queueEvents(r, [{ kind: 'disconnected' }]);
      r.prev = Object.assign({}, r.prev, { status: 'left' });
    }
    while (r.queue.length) {
      const batch = r.queue.splice(0, ROOM_BATCH_MAX);
      let res = null;
      try {
        res = await doorOp('room_events', { sid: r.sid, events: batch });
      } catch (e) { /* put back below */ }
      if (!res || res.status === 429) {
        r.queue = batch.concat(r.queue).slice(0, ROOM_QUEUE_MAX);
        return;
      }
      if (!all) return;
    }
  };
  r.flushing = r.flushing.then(run, run);
  return r.flushing;
}

// A click on the host or share button counts as asking for the screen,
// which stays locked for strangers.
document.addEventListener('click', (e) => {
  const r = rooms.cur;
  if (!r || !(e.target instanceof Element)) return;
  if (e.target.closest('#btn-host, #btn-open-share')) {
    queueEvents(r, [{ kind: 'screen_ask', uid: r.other ? r.other.uid : null }]);
  }
}, true);

document.addEventListener('hv:state', (e) => {
  followRoom();
  onRoomState(e.detail);
});
document.addEventListener('hv:sessions', () => followRoom());
document.addEventListener('hv:view', () => followRoom());
