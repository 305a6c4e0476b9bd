// @ts-check
// The session room: one state drawn in a fixed order, the stage, the state
// toasts, the end of a session and leaving.

import {
  dockSig, dockSignature, fitDock, muteHint, renderControlButton, renderMic, setDockSig, startMeter,
} from './call_bar.js';
import { camOff } from './cameras.js';
import { syncControlRequest } from './control_request.js';
import { dawFlow } from './daw_cards.js';
import { attr, esc, isShown, put, putHTML, setDisabled, setHidden, soon } from './dom.js';
import { icon } from './icons.js';
import { invoke } from './invoke.js';
import { drawReturnBar, enterLobby, sessionList } from './lobby.js';
import { closeModal, openModal, pruneModals } from './modals.js';
import { nice } from './nice.js';
import {
  markHostGivingUp, renderHostButton, renderModeration, renderPeople, takeHost, trackHostRole,
} from './people.js';
import { clearPressed, releaseInput } from './remote_input.js';
import { announceDiff, stepPresence } from './room_news.js';
import { renderStats, resetVideo } from './screen_view.js';
import { openSharePicker } from './share_picker.js';
import { drawFaces, refreshAvatars, roomAv } from './side_panel.js';
import { fillAll } from './sliders.js';
import { forgetSession, joined, lastState, leftSession } from './state.js';
import {
  renderConnection, renderControlNotice, renderDetails, renderHostCard, renderLiveChip, renderStatusLine,
  renderTransport,
} from './status_line.js';
import { toast } from './toasts.js';
import { leaveFull, renderViewFor } from './view_modes.js';
import { currentView } from './views.js';
import { MOD, isMac } from './words.js';

const STOPPED_BACK_MS = 1500;
const STATE_TOAST_MS = 5000;
export const CONTACTS_SENTENCE = 'Screen sharing opens once you both add each other as contacts.';

export let S = null;             // the last state drawn in the session view
let joinOpts = {};        // what the join asked for: {unmute, pickShare}
let wasViewing = false;   // a picture was viewed in the previous state
let stopTimer = 0;
const stateToastSeen = new Map();  // condition -> when it became true

// The empty stage's line for a member who may host names the host button by
// its words in that state (the call bar's "Share screen" or "Ask to host").
const HOST_BUTTON_LINES = {
  host: 'Press Share screen to share yours.',
  ask: 'Press Ask to host to share yours.',
  asked: 'You asked to host; waiting for an answer.',
};

export function roomSid() {
  return joined ? joined.sid : '';
}

export function hostKey() {
  return isMac ? 'Control+Option+Shift' : 'Ctrl+Alt+Shift';
}

export function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

export function distinctUids(peers, withoutMe) {
  const uids = new Set();
  for (const p of peers || []) if (p && !(withoutMe && p.me)) uids.add(String(p.uid));
  return uids;
}

export function isViewing(s) {
  return Boolean(s && !s.i_am_host && s.screen_on);
}

// The end-to-end link refused this session: nothing is sent or played, so
// the room shows why instead of looking live.
export function refusedRoom(s) {
  return Boolean(s && s.e2e && s.e2e.state === 'refused');
}

export function dawPlaysHere(s) {
  return dawFlow(s).playsHere && (s.daw || {}).enabled !== false;
}

export function renderSession(state) {
  stepPresence(state, Date.now());
  if (currentView !== 'session' || !state) return;
  const prev = S;
  S = state;
  startMeter();
  soon(fillAll);
  announceDiff(prev, state);
  trackHostRole(prev, state);
  if (joinOpts.unmute && state.status === 'live') {
    joinOpts.unmute = false;
    if (state.can_talk && !state.ptt) invoke('set_muted', { muted: false }).catch(() => { /* the next state shows the microphone as it is */ });
  }
  const view = document.getElementById('v-session');
  view.classList.toggle('reconn', state.status === 'reconnecting');
  view.classList.toggle('refused', refusedRoom(state));
  if (joinOpts.pickShare && state.status === 'live' && state.can_host) {
    joinOpts.pickShare = false;
    if (!state.i_am_host) void takeHost();
    else if (!state.sharing) void openSharePicker();
  }
  put(document.getElementById('s-title'), joined ? joined.title : '');
  renderLiveChip(state);
  renderStatusLine(state);
  renderPeopleHeader(state);
  renderPeople(state);
  drawFaces();
  refreshAvatars(state);
  renderStage(state);
  renderTransport();
  renderViewFor(state);
  renderControlNotice(state);
  renderHostCard(state);
  renderMic(state);
  muteHint(state);
  renderHostButton(state);
  renderControlButton(state);
  const sig = dockSignature();
  if (sig !== dockSig) {
    setDockSig(sig);
    requestAnimationFrame(fitDock);
  }
  renderModeration(state);
  renderStats();
  renderConnection(state);
  if (isShown(document.getElementById('details'))) renderDetails();
  renderStateToasts(state);
  syncControlRequest(state);
  watchStopped(state);
}

function renderPeopleHeader(s) {
  const row = sessionList && Array.isArray(sessionList.sessions)
    ? sessionList.sessions.find((x) => x && x.sid === roomSid()) : null;
  const role = s.my_role || (row && row.role) || '';
  setHidden(/** @type {HTMLButtonElement} */ (document.getElementById('btn-invite')), !(role === 'owner' || role === 'cohost'));
  put(document.getElementById('p-count'), distinctUids(s.peers).size);
}

function emptyStageTexts(s) {
  if (refusedRoom(s)) {
    return { title: "You can't take part in this encrypted session here",
      line: s.e2e.refusal || "Encryption is required but can't run here, so nothing is sent or played." };
  }
  const sharing = s.i_am_host && s.sharing;
  let title;
  if (sharing) title = 'You are sharing your screen';
  else if (s.i_am_host) title = 'Share your screen';
  else if (s.host) title = `${s.host_name} is not sharing a screen yet`;
  else title = 'Nobody is sharing a screen';
  let line = '';
  if (sharing) line = `${s.screen_label ? `${s.screen_label} - others` : 'Others'} see it now. Keep working in your DAW, this window can stay in the back.`;
  else if (s.screen_locked) line = CONTACTS_SENTENCE;
  else if (s.i_am_host) line = 'You are the host. Voice and DAW audio keep going; press Share screen when you want others to see your DAW.';
  else if (s.can_host) line = HOST_BUTTON_LINES[HVHost.hostButton(s, false)];
  if (!s.screen_on && !s.i_am_host && dawPlaysHere(s)) line = line ? `${line} DAW audio is playing.` : 'DAW audio is playing.';
  return { title, line };
}

function renderStage(s) {
  const viewing = isViewing(s);
  if (wasViewing && !viewing) {
    releaseInput();
    leaveFull();
  }
  wasViewing = viewing;
  if (!s.i_have_control) clearPressed();
  const empty = emptyStageTexts(s);
  setHidden(document.getElementById('screen-empty'), viewing);
  setHidden(document.getElementById('video'), !viewing);
  put(document.getElementById('screen-empty-t'), empty.title);
  put(document.getElementById('screen-empty-d'), empty.line);
  setHidden(document.getElementById('share-box'), !(s.i_am_host && !s.sharing) || refusedRoom(s));
  const open = /** @type {HTMLButtonElement} */ (document.getElementById('btn-open-share'));
  setDisabled(open, Boolean(s.screen_locked));
  attr(open, 'title', s.screen_locked ? CONTACTS_SENTENCE : null);
  if (!s.i_am_host) closeModal(document.getElementById('dlg-share'));
  pruneModals();
  const who = document.getElementById('stage-who');
  setHidden(who, !(viewing && s.host_name));
  if (!who.hidden) {
    const host = (s.peers || []).find((p) => p.peer === s.host);
    putHTML(document.getElementById('stage-who-av'), roomAv(host ? host.uid : 0, s.host_name, 'sm'));
    put(document.getElementById('stage-who-t'), `${s.host_name}'s screen`);
  }
  const screen = document.getElementById('screen');
  attr(screen, 'aria-label', viewing && s.host_name ? `${s.host_name}'s screen` : 'Shared screen');
  screen.classList.toggle('controlling', Boolean(s.i_have_control));
}

// Conditions shown for 5 s when they become true (reconnecting: while it lasts).
function stateToastItems(s) {
  const items = [];
  if (s.status === 'reconnecting') {
    items.push({ key: 'reconn', always: true, spin: true, title: 'Connection lost',
      body: 'Reconnecting by itself. Voice and screen come back on their own.' });
  }
  if (s.control_requested && !s.i_have_control) {
    items.push({ key: 'asked', spin: true, act: 'Cancel', action: 'cancel-request',
      title: `Waiting for ${s.host_name} to allow control`,
      body: `${s.host_name} has 60 s to answer. You can keep listening.` });
  }
  if (s.i_have_control) {
    items.push({ key: 'granted', title: `You control ${s.host_name}'s computer`,
      body: `Click the picture to type. ${hostKey()} gives your keyboard back; ${MOD}+Shift+K gives control back.` });
  }
  if (s.control_note) {
    items.push({ key: `note:${s.control_note}`, always: true, act: 'OK', action: 'dismiss-note', title: s.control_note, body: '' });
  }
  return items;
}

function renderStateToasts(s) {
  const now = Date.now();
  const items = stateToastItems(s);
  const live = new Set(items.map((i) => i.key));
  for (const key of [...stateToastSeen.keys()]) if (!live.has(key)) stateToastSeen.delete(key);
  let markup = '';
  for (const item of items) {
    if (!stateToastSeen.has(item.key)) stateToastSeen.set(item.key, now);
    if (!item.always && now - stateToastSeen.get(item.key) >= STATE_TOAST_MS) continue;
    markup += `<div class="toast toast-info state-toast" data-key="${esc(item.key)}">` +
      (item.spin ? '<span class="spinner"></span>' : icon('info', 'toast-icon')) +
      `<div class="toast-text"><div class="title">${esc(item.title)}</div>` +
      (item.body ? `<div class="body">${esc(item.body)}</div>` : '') +
      (item.act ? `<div class="toast-actions"><button class="btn sm" data-act="${item.action}">${esc(item.act)}</button></div>` : '') +
      '</div></div>';
  }
  putHTML(document.getElementById('state-toasts'), markup);
}

function watchStopped(s) {
  if (s.status !== 'stopped' || stopTimer) return;
  stopTimer = setTimeout(() => {
    stopTimer = 0;
    if (!lastState || lastState.status !== 'stopped' || currentView !== 'session') return;
    const reason = lastState.stop_reason;
    leftSession();
    S = null;
    void enterLobby();
    toast('info', reason || 'The session ended');
  }, STOPPED_BACK_MS);
}

// The other people, and whether leaving breaks something running.
function leaveRisk(s) {
  const others = distinctUids((s.peers || []), true).size;
  const host = s.i_am_host;
  const daw = s.daw && s.daw.host_uid;
  const controlled = host && s.control_holder;
  const risky = (host && (s.sharing || daw)) || controlled || s.i_have_control;
  return { others, risky, owner: s.my_role === 'owner' };
}

export function askLeave() {
  const s = lastState;
  if (!s) {
    void doLeave();
    return;
  }
  const { others, risky, owner } = leaveRisk(s);
  // Alone in the room, leaving stops nothing anyone sees or hears.
  if ((!risky || others === 0) && !owner) {
    void doLeave();
    return;
  }
  const people = plural(others, 'person', 'people');
  let text = '';
  if (s.i_am_host && others > 0) {
    text = `Your screen and DAW audio stop for ${people}.`;
    if (s.control_holder) text += ` ${s.control_holder_name} loses control of your computer.`;
  } else if (s.i_have_control) {
    text = `You give control back to ${s.host_name}.`;
  }
  const stays = others > 0 ? `The session stays open for ${people}. End it to disconnect everyone.`
    : 'The session stays open after you leave. End it to close it.';
  if (owner) text = `${text ? `${text} ` : ''}${stays}`;
  put(document.getElementById('leave-d'), text);
  const give = /** @type {HTMLButtonElement} */ (document.getElementById('leave-give'));
  const heir = s.i_am_host ? (s.peers || []).find((p) => !p.me && p.role !== 'listener') : null;
  setHidden(give, !heir);
  if (heir) {
    put(give, `Make ${heir.name} host`);
    give.onclick = () => {
      closeModal(document.getElementById('dlg-leave'));
      markHostGivingUp();
      invoke('give_host', { peer: heir.peer }).catch(() => { /* the room picks a host itself when the host leaves */ });
    };
  }
  const end = /** @type {HTMLButtonElement} */ (document.getElementById('leave-end'));
  setHidden(end, !owner);
  end.onclick = async () => {
    try {
      await invoke('end_session', { sid: roomSid() });
    } catch (e) {
      toast('bad', 'Could not end the session', nice(e));
      return;
    }
    void doLeave();
  };
  /** @type {HTMLButtonElement} */ (document.getElementById('leave-go')).onclick = () => doLeave();
  openModal(document.getElementById('dlg-leave'), /** @type {HTMLButtonElement} */ (document.getElementById('leave-stay')));
}

// `stay`: only draw the lobby's return bar instead of entering the lobby.
async function doLeave(stay) {
  closeModal(document.getElementById('dlg-leave'));
  camOff();
  markHostGivingUp();
  try {
    await invoke('leave');
  } catch (e) {
    // Still in the session: say why, and Leave stays there to try again.
    toast('bad', 'Could not leave', nice(e));
    return;
  }
  forgetSession();
  S = null;
  resetVideo();
  if (stay) drawReturnBar();
  else void enterLobby();
}
