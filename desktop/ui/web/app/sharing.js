// Sharing a screen; not built yet.

function loadShareList() {}

function cancelShare() {
  closeModal(document.getElementById('dlg-share'));
}
