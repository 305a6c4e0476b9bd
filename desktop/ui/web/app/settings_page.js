// The settings page and the device menu; not built yet.

function openSettings() {
  openModal(document.getElementById('v-settings'));
}

function saveSettings() {
  return Promise.resolve();
}

function pickQuality(el) {}

function openDevMenu(anchor) {}
