// Invites, contacts and the inbox; not built yet.

function loadInboxMarks() {}

function openInviteSheet(el) {}

function closeInviteSheet() {
  closeModal(document.getElementById('dlg-invite'));
}

function answerInvite(el) {}

function openContacts() {}

function closeContacts() {
  closeModal(document.getElementById('dlg-contacts'));
}
