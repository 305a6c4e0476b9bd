// Entering a room that came from Open Door, and closing my door or Ready
// wait when the page goes away.

import { app, doorHooks, doorOp, od } from './10-ops.js';
import { writeStored } from './30-feature.js';
import { closePane } from './31-pane.js';
import { scheduleHeartbeat } from './35-my-door.js';
import { dropReady, readyWaiting } from './36-ready.js';
import { dropMyKnock, stopSearch } from './37-doors.js';
import { syncKnockDialog } from './40-knock.js';

export function enterRoom(session) {
  const s = session && typeof session === 'object' ? session : {};
  if (typeof s.sid !== 'string' || !s.sid) return;
  const title = s.title || 'Open Door';
  closePane();
  writeStored('hv.od.last', { sid: s.sid, title, at: Date.now() }, true);
  void app.reloadSessions(true);
  // A Ready room starts with the camera off, whatever Before you join says.
  void app.join(s.sid, title, s.open_door && s.ready ? { noCamera: true } : {});
  if (doorHooks.entered) doorHooks.entered(s);
}

// The service also closes a door after 2 minutes without a heartbeat.
export function closeOnUnload() {
  if (od.door || readyWaiting()) doorOp('door_close').catch(() => { /* the page is going; the service closes the door without its heartbeat */ });
}

// Everything that runs on a timer stops, and nothing of the account stays.
export function stopEverything() {
  stopSearch();
  dropMyKnock();
  dropReady();
  od.door = null;
  od.knocks = [];
  scheduleHeartbeat();
  syncKnockDialog();
}
