// The three views of the main window; exactly one shows.

const VIEWS = ['signin', 'lobby', 'session'];
let currentView = '';

function show(view) {
  if (VIEWS.indexOf(view) < 0) return;
  for (const v of VIEWS) {
    const el = document.getElementById(`v-${v}`);
    if (el) el.hidden = v !== view;
  }
  currentView = view;
  hidePopovers();
  syncUpdatePlaces();
  if (view === 'lobby') drawReturnBar();
  document.dispatchEvent(new CustomEvent('hv:view', { detail: view }));
}
