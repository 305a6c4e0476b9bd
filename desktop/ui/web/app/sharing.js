// Sharing a screen; not built yet.

import { closeModal } from './modals.js';

export function loadShareList() {}

export function cancelShare() {
  closeModal(document.getElementById('dlg-share'));
}
