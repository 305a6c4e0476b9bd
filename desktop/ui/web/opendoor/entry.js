// Starts the Open Door screens once every part has declared itself: they
// follow the page's views and its session states.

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

function noteDoorState(state) {
  const bpm = state && state.transport ? Number(state.transport.bpm) : 0;
  if (bpm > 0) od.dawBpm = bpm;
}

document.addEventListener('hv:view', (e) => onDoorView(e.detail));
document.addEventListener('hv:state', (e) => noteDoorState(e.detail));
window.addEventListener('pagehide', closeOnUnload);
if (app.view() === 'lobby') onDoorView('lobby');
