// The session room: its render of each state, the call bar's fitting, the
// side panel and leaving; not built yet.

function renderSession(state) {}

function setupCallBarFit() {}

function setupPanel() {}

function toggleRail(el) {}

function askLeave() {
  leaveNow();
}
