// The help drawer and its diagnostics; not built yet.

function openHelp() {
  openModal(document.getElementById('v-help'));
}

function openHelpTopic(el) {}

function copyDiagnostics() {
  return Promise.resolve(false);
}
