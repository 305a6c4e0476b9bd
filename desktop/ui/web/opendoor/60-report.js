// The report sheet, for an Open Door room, a door or a knock. Reporting
// always blocks the person for this member; a room's report also leaves it.

import { D, app, doorHooks, doorOp, esc, firstName, od } from './10-ops.js';
import { renderPane } from './31-pane.js';
import { dropDoorRow } from './37-doors.js';
import { syncKnockDialog } from './40-knock.js';
import { flushRoom, rooms } from './50-room.js';
import { setMarkup, setText } from './52-room-marks.js';
import { markRoomLeft } from './54-room-leave.js';
import { openReceipt } from './70-receipt.js';

const REPORT_CATEGORIES = [
  ['sexual', 'Sexual content'],
  ['harassment', 'Harassment or hate'],
  ['threats', 'Threats or violence'],
  ['underage', 'Looks under 18'],
  ['stolen_music', "Played music that isn't theirs"],
  ['impersonation', 'Pretends to be someone else'],
  ['spam', 'Spam or selling'],
  ['other', 'Something else'],
];
const REPORT_NOTE_MAX = 500;
const REPORT_OTHER_MIN = 10;
const REPORT_REVIEW = ' A moderator reviews every report; nobody\'s account is paused without review, unless two ' +
  'different people who were in a session with them report them within 7 days - then Open Door is paused until a ' +
  'moderator decides.';
const REPORT_ROOM_ITEMS = ['Join and leave times', 'Who turned camera or microphone on, who asked for screen or control',
  "This session's chat", "The last 30 seconds you saw and heard, from this computer's memory. Sent only now.", 'Your note'];
const REPORT_CARD_ITEMS = ['Their card as you saw it', 'Your note'];

// target: {kind: "room", sid, uid, name} | {kind: "door" | "knock", id, name}
const report = { el: null, target: null, category: '', note: '', busy: false, error: '' };

function reportNoteOk() {
  return report.category !== 'other' || report.note.trim().length >= REPORT_OTHER_MIN;
}

function reportCanSend() {
  return !report.busy && report.category !== '' && reportNoteOk();
}

function reportSheet() {
  if (report.el) return report.el;
  const el = document.createElement('div');
  el.id = 'dlg-od-report';
  el.className = 'modal';
  el.hidden = true;
  el.innerHTML = '<div class="scrim" data-odrep="close"></div>' +
    '<div class="dialog od-report" role="dialog" aria-modal="true" aria-labelledby="od-rep-h">' +
    '<div class="od-rep-head"><h2 id="od-rep-h"></h2>' +
    `<button class="icon-btn" data-odrep="close" aria-label="Close">${app.icon('x')}</button></div>` +
    '<div class="od-rep-cols"><div class="od-rep-main">' +
    '<fieldset class="od-rep-cats"><legend class="t-label">What happened</legend>' +
    REPORT_CATEGORIES.map(([value, label]) => `<label class="od-rep-cat"><input type="radio" class="radio" ` +
      `name="od-rep-cat" value="${value}"><span>${esc(label)}</span></label>`).join('') +
    '</fieldset>' +
    '<label class="t-label" for="od-rep-note">Short note</label>' +
    `<textarea id="od-rep-note" class="field od-rep-note" maxlength="${REPORT_NOTE_MAX}" rows="4" ` +
    'placeholder="What did they say or do? Only moderators read this."></textarea>' +
    '<div class="od-rep-under t-cap"><span class="od-rep-req"></span><span class="od-rep-count num"></span></div>' +
    '</div><div class="od-rep-side"><h3 class="t-h3">Sent with your report</h3><p class="od-rep-what t-label"></p>' +
    '<ul class="od-rep-items"></ul><p class="od-rep-hint t-cap"></p></div></div>' +
    '<p class="od-rep-error" role="alert"></p>' +
    '<div class="actions"><button class="btn" data-odrep="close">Cancel</button>' +
    '<button class="btn primary" data-odrep="send"></button></div></div>';
  el.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-odrep]') : null;
    if (!b) return;
    if (b.dataset.odrep === 'close') closeReport();
    else if (b.dataset.odrep === 'send') void sendReport();
  });
  el.addEventListener('change', (e) => {
    const pick = /** @type {HTMLInputElement} */ (e.target);
    if (pick.name !== 'od-rep-cat') return;
    report.category = pick.value;
    drawReport();
  });
  el.addEventListener('input', (e) => {
    const note = /** @type {HTMLTextAreaElement} */ (e.target);
    if (note.id !== 'od-rep-note') return;
    report.note = note.value;
    drawReport();
  });
  el.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    closeReport();
  });
  (document.getElementById('app') || document.body).append(el);
  report.el = el;
  return el;
}

function drawReport() {
  const el = reportSheet();
  const t = report.target;
  const room = t.kind === 'room';
  const first = t.name ? firstName(t) : 'They';
  setText(el.querySelector('#od-rep-h'), `Report ${t.name || 'this person'}`);
  for (const box of el.querySelectorAll('input[name="od-rep-cat"]')) box.checked = box.value === report.category;
  const note = el.querySelector('#od-rep-note');
  if (note.value !== report.note) note.value = report.note;
  let req = 'Optional';
  if (report.category === 'other') req = reportNoteOk() ? 'Thanks' : 'Required for Something else - at least 10 characters';
  setText(el.querySelector('.od-rep-req'), req);
  setText(el.querySelector('.od-rep-count'), `${report.note.length} / ${REPORT_NOTE_MAX}`);
  setText(el.querySelector('.od-rep-what'), room ? 'Session facts and the last 30 seconds' : 'What their card or knock showed');
  setMarkup(el.querySelector('.od-rep-items'), (room ? REPORT_ROOM_ITEMS : REPORT_CARD_ITEMS)
    .map((item) => `<li>${esc(item)}</li>`).join(''));
  setText(el.querySelector('.od-rep-hint'), (room ? `You leave the session and ${first} is blocked for you.`
    : `${first} is blocked for you and won't see your door again.`) + REPORT_REVIEW);
  setText(el.querySelector('.od-rep-error'), report.error);
  const send = el.querySelector('[data-odrep="send"]');
  setText(send, room ? 'Report and leave' : 'Report');
  send.disabled = !reportCanSend();
}

export function openReport(target) {
  Object.assign(report, { target, category: '', note: '', busy: false, error: '' });
  const el = reportSheet();
  drawReport();
  app.openModal(el, el.querySelector('input[name="od-rep-cat"]'));
}

function closeReport() {
  if (report.el) app.closeModal(report.el);
}

function reportFailed(text) {
  report.busy = false;
  report.error = text;
  drawReport();
}

async function sendReport() {
  if (!reportCanSend()) return;
  const t = report.target;
  const args = { category: report.category, note: report.note.trim(), block: true };
  report.busy = true;
  report.error = '';
  drawReport();
  if (t.kind === 'room') {
    await sendRoomReport(t, args);
    return;
  }
  let res;
  try {
    res = await doorOp(t.kind === 'door' ? 'door_report' : 'knock_report', Object.assign({ id: t.id }, args));
  } catch (e) {
    reportFailed(app.nice(e));
    return;
  }
  if (res.status !== 200) {
    reportFailed(D.words(res.status, res.body));
    return;
  }
  closeReport();
  app.toast('info', 'Report sent', 'A moderator reviews it.');
  if (t.kind === 'door') {
    dropDoorRow(t.id);
  } else {
    od.knocks = od.knocks.filter((k) => String(k.id) !== String(t.id));
    syncKnockDialog();
    renderPane();
  }
}

// The pane's doors and the knock dialog open the sheet for their item.
doorHooks.report = (kind, item) => {
  const m = (item && item.member) || {};
  openReport({ kind, id: item.id, name: m.name || m.handle || '' });
};

async function sendRoomReport(t, args) {
  const r = rooms.cur && rooms.cur.sid === t.sid ? rooms.cur : null;
  if (r) {
    markRoomLeft(r);
    await flushRoom(r, true);
  }
  let res = null;
  let thrown = '';
  try {
    res = await app.invoke('door_report', Object.assign({ sid: t.sid }, args, { uid: t.uid == null ? null : t.uid }));
  } catch (e) {
    thrown = app.nice(e);
  }
  if (!res || res.status !== 200) {
    // Still in the room: its end is told when it ends.
    if (r) {
      r.busy = false;
      rooms.left.delete(r.sid);
    }
    reportFailed(thrown || D.words(res && res.status, res && res.body));
    return;
  }
  closeReport();
  app.toast('info', 'Report sent', res.clip === 'sent'
    ? 'A moderator reviews it, with the last 30 seconds from this computer.' : 'A moderator reviews it.', { ms: 10000 });
  await app.leaveNow();
  openReceipt(t.sid);
}
