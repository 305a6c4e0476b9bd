// @ts-check
// Sharing a screen; not built yet.

import { closeModal } from './modals.js';

export function loadShareList() {
  // Nothing to load until sharing is built.
}

export function cancelShare() {
  closeModal(document.getElementById('dlg-share'));
}
