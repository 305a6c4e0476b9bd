// The New session dialog; not built yet.

function openNewSession() {}

function closeNewSession() {
  closeModal(document.getElementById('dlg-new'));
}
