// Sharing a screen or app audio; not built yet.

function loadShareList() {}

function cancelShare() {
  closeModal(document.getElementById('dlg-share'));
}

function openSoundShare() {}

function cancelSoundShare() {
  closeModal(document.getElementById('dlg-sound'));
}
