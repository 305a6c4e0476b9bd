// The lobby: the session list, its cards and menus, the return bar and
// joining. Until it is built these do the least the frame needs.

let sessionList = null;  // the last list_sessions answer
let signedUser = {};     // the signed-in member's record

function enterLobby() {
  show('lobby');
  reloadSessions(false);
}

function reloadSessions(quiet) {}

function joinSession(sid, title, options) {}

function joinFromCard(sid, title) {}

function openJoinLink(sid) {}

function drawReturnBar() {}
