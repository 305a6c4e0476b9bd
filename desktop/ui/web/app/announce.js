// @ts-check
// Screen-reader announcements through the two live regions. The region is
// emptied first so that the same words are read again when repeated.

const ANNOUNCE_DELAY_MS = 50;

export function announce(text, urgent) {
  if (!text) return;
  const region = document.getElementById(urgent ? 'sr-alert' : 'sr-polite');
  if (!region) return;
  region.textContent = '';
  setTimeout(() => { region.textContent = String(text); }, ANNOUNCE_DELAY_MS);
}
