// @ts-check
// The core's `state` event: only the newest payload is drawn, at most once
// per display frame (a zero-delay timer while the page is hidden).

import { camOff, onCamState } from './cameras.js';
import { renderChat } from './chat_render.js';
import { onDawCardsState } from './daw_cards.js';
import { put } from './dom.js';
import { invoke } from './invoke.js';
import { reloadSessions } from './lobby.js';
import { markHostGivingUp } from './people.js';
import { onRecState } from './recording.js';
import { resetVideo } from './screen_view.js';
import { renderSession } from './session_view.js';
import { fillAll } from './sliders.js';
import { noteSessionVersion } from './updates.js';
import { currentView, show } from './views.js';

export /** @type {UiState | null} */
let lastState = null;
/** @type {UiState | null} */
let pendingState = null;
let renderQueued = false;
export let joined = null;        // {sid, title} of the joined session
export let sessionStart = 0;     // when the session clock started, in ms

/** @param {UiState} payload */
export function onState(payload) {
  pendingState = payload;
  if (renderQueued) return;
  renderQueued = true;
  if (document.hidden) setTimeout(flushState, 0);
  else requestAnimationFrame(flushState);
}

function flushState() {
  renderQueued = false;
  if (pendingState === null) return;
  lastState = pendingState;
  pendingState = null;
  renderState();
}

// A frame requested just before the page was hidden would never come.
export function onVisibility() {
  if (document.hidden && renderQueued) setTimeout(flushState, 0);
}

// The room's own parts that follow every state are called here, the other
// scripts of the page hear the state as the "hv:state" event: a listener
// costs the page more than the call.
export function renderState() {
  if (!lastState) return;
  renderChat();  // the member's role and uid are in its key
  onRecState(lastState);
  onDawCardsState(lastState);
  onCamState(lastState);
  document.dispatchEvent(new CustomEvent('hv:state', { detail: lastState }));
  noteSessionVersion(lastState);
  renderSession(lastState);
  fillAll();
}

// The clocks and countdowns of the session view move on between states.
export function tickSession() {
  if (lastState && currentView === 'session') renderState();
}

// The session ended by itself: no session is joined, the last state stays.
export function leftSession() {
  joined = null;
}

// Drops the joined session and the states drawn for it (leaving, signing out).
export function forgetSession() {
  joined = null;
  lastState = null;
  pendingState = null;
}

export function enterSession(sid, title) {
  joined = { sid, title: title || '' };
  sessionStart = Date.now();
  put(document.getElementById('sw-title'), joined.title);
  show('session');
}

export async function leaveNow() {
  camOff();
  markHostGivingUp();
  try {
    await invoke('leave');
  } catch (e) { /* leaving anyway */ }
  forgetSession();
  resetVideo();
  show('lobby');
  void reloadSessions(true);
}
