// Keyboard shortcuts; not built yet.

function openKeys() {
  openModal(document.getElementById('dlg-keys'));
}

function closeKeys() {
  closeModal(document.getElementById('dlg-keys'));
}
