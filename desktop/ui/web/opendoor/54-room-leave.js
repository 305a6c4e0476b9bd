// The three ways out of an Open Door room (Leave, Next, Skip); each sends
// the room's whole log before the operation that ends the room.

import { D, app, doorOp, firstName, od } from './10-ops.js';
import { openPane, renderPane } from './31-pane.js';
import { applyReady } from './36-ready.js';
import { flushRoom, isReadyRoom, rooms } from './50-room.js';
import { openReceipt } from './70-receipt.js';

// Marks the room as left here, so its tear-down does not tell the service again.
export function markRoomLeft(r) {
  r.busy = true;
  rooms.left.add(r.sid);
}

function roomLeaveBy(op, args) {
  return doorOp(op, args).catch(() => null);
}

async function roomLeave(r) {
  if (r.busy) return;
  markRoomLeft(r);
  await flushRoom(r, true);
  await roomLeaveBy('room_leave', { sid: r.sid });
  await app.leaveNow();
  openReceipt(r.sid);
}

// Next and Skip of a Ready room: back on the Ready tab with the answer.
async function roomReadyOut(r, op) {
  markRoomLeft(r);
  await flushRoom(r, true);
  const res = await roomLeaveBy(op, { sid: r.sid });
  await app.leaveNow();
  openPane('ready', '');
  od.readyAt = Date.now();
  if (res) applyReady(res);
}

// The other member ended a Ready room (Next, Skip or leaving).
export function readyEndedElsewhere() {
  od.ready = { state: 'ended' };
  od.tab = 'ready';
  renderPane();
}

export function roomNext(r) {
  if (r.busy || !isReadyRoom(r)) return;
  void roomReadyOut(r, 'ready_next');
}

export async function roomSkip(r) {
  if (r.busy) return;
  const first = firstName(r.other);
  const sure = await window.HVConfirm(`Skip ${first}?`,
    `You leave the session and won't see each other in Open Door again. ${first} isn't told.`, 'Skip and leave');
  if (!sure || r.busy || rooms.cur !== r) return;
  if (isReadyRoom(r)) {
    void roomReadyOut(r, 'ready_skip');
    return;
  }
  markRoomLeft(r);
  await flushRoom(r, true);
  try {
    const res = await doorOp('room_skip', { sid: r.sid, uid: r.other ? r.other.uid : null });
    if (res.status !== 200) app.toast('info', D.words(res.status, res.body));
  } catch (e) {
    app.toast('info', app.nice(e));
  }
  await app.leaveNow();
  openReceipt(r.sid);
}

// The session view's Leave button leaves a room through here.
document.addEventListener('click', (e) => {
  const r = rooms.cur;
  const b = e.target instanceof Element ? e.target.closest('#v-session [data-act="leave"]') : null;
  if (!r || !b) return;
  e.stopPropagation();
  e.preventDefault();
  void roomLeave(r);
}, true);
