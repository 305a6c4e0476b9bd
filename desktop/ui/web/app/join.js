// @ts-check
// Joining: `prejoin` (every Join button, invitation, reminder and Open Door
// room) and `join`, leaving a session that vanished from the list, and join
// links from the program.

import { startJoinCamera } from './cameras.js';
import { closeControlDialog } from './control_request.js';
import { invoke } from './invoke.js';
import { pjCamera, pjMicOn, stopPreview } from './lobby_before_join.js';
import { notePast } from './lobby_store.js';
import { isOwner, reloadSessions, sessionById } from './lobby.js';
import { nice } from './nice.js';
import { resetVideo } from './screen_view.js';
import { enterSession, joined, lastState, leaveNow, renderState } from './state.js';
import { toast } from './toasts.js';
import { currentView, show } from './views.js';
import { SITE } from './words.js';

const DEEPLINK_JOIN_MS = 15000;

// The member is still in a session while its last state has not stopped.
export function joinedSid() {
  return lastState && lastState.status !== 'stopped' && joined && joined.sid ? joined.sid : '';
}

export function leaveGone() {
  const title = joined && joined.title;
  void leaveNow();
  toast('info', `${title || 'Your session'} has ended`, `It is no longer on ${SITE}.`);
}

export function prejoin(sid, title, options) {
  const o = options || {};
  if (sid && sid === joinedSid()) return join(sid, title, o);
  const listed = sessionById(sid);
  const wantCamera = pjCamera && !o.noCamera;
  stopPreview();
  notePast({
    sid,
    title: title || (listed && listed.title) || 'Session',
    at: Date.now(),
    host: (listed && listed.owner && listed.owner.name) || '',
    mine: Boolean(listed && isOwner(listed)),
  });
  return join(sid, title, { ...o, unmute: pjMicOn }).then((ok) => {
    if (ok && wantCamera) startJoinCamera();
    return ok;
  });
}

export function join(sid, title, options) {
  if (sid && sid === joinedSid()) {
    show('session');
    renderState();
    return Promise.resolve(true);
  }
  closeControlDialog();
  resetVideo();
  enterSession(sid, title);
  joined.opts = options || {};
  return invoke('join', { sid, title: title || '' }).then(() => true, (error) => {
    toast('bad', 'Could not join', nice(error));
    return false;
  });
}

// The names the rest of the page calls these by.
export function joinSession(sid, title, options) {
  return join(sid, title, options);
}

export function joinFromCard(sid, title) {
  return prejoin(sid, title);
}

// A join link never joins by itself: it asks first.
export function openJoinLink(sid) {
  if (typeof sid !== 'string' || !sid) return;
  if (currentView === 'signin' || !currentView) {
    toast('info', 'Sign in first', 'Then open the invite link again.');
    return;
  }
  if (sid === joinedSid()) {
    show('session');
    return;
  }
  void reloadSessions(true).then(() => {
    const s = sessionById(sid);
    show('lobby');
    if (!s) {
      toast('info', "This session isn't in your list yet", `Accept the invite on ${SITE}, then it shows up here by itself.`);
      return;
    }
    toast('info', `Join ${s.title}?`, 'From an invite link.', {
      act: 'Join', ms: DEEPLINK_JOIN_MS, fn: () => prejoin(s.sid, s.title),
    });
  });
}
