// Starts the Open Door screens once every part has declared itself: they
// follow the page's views and its session states.

import { app, od } from './10-ops.js';
import './20-chime.js';
import './20-confirm.js';
import { addNavItem, forgetAccount, probe } from './30-feature.js';
import { watchLobbyNav } from './31-pane.js';
import './32-kit.js';
import './33-entrance.js';
import './34-card.js';
import './35-my-door.js';
import './36-ready.js';
import './37-doors.js';
import './40-knock.js';
import { closeOnUnload } from './45-room.js';
import './50-room.js';
import './52-room-marks.js';
import './54-room-leave.js';
import './60-report.js';
import './70-receipt.js';

/** @param {string} view */
function onDoorView(view) {
  if (view === 'signin') {
    forgetAccount();
    return;
  }
  if (view !== 'lobby') return;
  watchLobbyNav();
  if (od.on) addNavItem();
  probe(!od.checkedAt);
}

/** @param {UiState | null} state */
function noteDoorState(state) {
  const bpm = state && state.transport ? Number(state.transport.bpm) : 0;
  if (bpm > 0) od.dawBpm = bpm;
}

document.addEventListener('hv:view', (e) => onDoorView(e.detail));
document.addEventListener('hv:state', (e) => noteDoorState(e.detail));
window.addEventListener('pagehide', closeOnUnload);
if (app.view() === 'lobby') onDoorView('lobby');
