// Joining: `prejoin` (every Join button, invitation, reminder and Open Door
// room) and `join`, leaving a session that vanished from the list, and join
// links from the program.

const DEEPLINK_JOIN_MS = 15000;

// The session this interface is in: id, title and the options of its join.
const sessionMeta = { sid: '', title: '', opts: {}, joinedAt: 0 };
let joinState = null;   // the last UiState

function joinedSid() {
  return joinState && joinState.status !== 'stopped' && sessionMeta.sid ? sessionMeta.sid : '';
}

function onJoinState(s) {
  if (s && typeof s === 'object') joinState = s;
}

function forgetJoined() {
  joinState = null;
  sessionMeta.sid = '';
  sessionMeta.title = '';
  sessionMeta.opts = {};
  drawReturnBar();
}

// Leaves the joined session and stays where the member is.
function leaveJoined() {
  stopPreview();
  invoke('leave').catch(() => {});
  forgetJoined();
}

function leaveGone() {
  const title = sessionMeta.title;
  leaveJoined();
  toast('info', `${title || 'Your session'} has ended`, `It is no longer on ${SITE}.`);
}

function prejoin(sid, title, options) {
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
    if (ok && wantCamera) document.dispatchEvent(new CustomEvent('hv:camera-start'));
    return ok;
  });
}

function join(sid, title, options) {
  if (sid && sid === joinedSid()) {
    show('session');
    if (joinState) document.dispatchEvent(new CustomEvent('hv:state-again', { detail: joinState }));
    return Promise.resolve(true);
  }
  sessionMeta.sid = sid;
  sessionMeta.title = title || '';
  sessionMeta.opts = options || {};
  sessionMeta.joinedAt = Date.now();
  put(document.getElementById('sw-title'), title || '');
  closeControlDialog();
  show('session');
  return invoke('join', { sid, title: title || '' }).then(() => true, (error) => {
    toast('bad', 'Could not join', nice(error));
    return false;
  });
}

// A join link never joins by itself: it asks first.
function onDeepLink(link) {
  const sid = link && typeof link.sid === 'string' ? link.sid : '';
  if (!sid) return;
  if (currentView === 'signin' || !currentView) {
    toast('info', 'Sign in first', 'Then open the invite link again.');
    return;
  }
  if (sid === joinedSid()) {
    show('session');
    return;
  }
  loadList(true).then(() => {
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

function setupJoinLinks() {
  listen('deep-link', onDeepLink);
}

// Called once signed in: a join link that started the program.
function takeDeepLink() {
  return invoke('take_deeplink').then((link) => { if (link) onDeepLink(link); }, () => {});
}
