// Sharing a screen or app audio, and recording; not built yet.

function loadShareList() {}

function cancelShare() {
  closeModal(document.getElementById('dlg-share'));
}

function openSoundShare() {}

function cancelSoundShare() {
  closeModal(document.getElementById('dlg-sound'));
}

function openRecord() {}

function cancelRecord() {
  closeModal(document.getElementById('dlg-rec'));
}
