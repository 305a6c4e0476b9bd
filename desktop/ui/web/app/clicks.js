// @ts-check
// One click listener for the whole document: the nearest element carrying
// one of the attributes below acts, the attributes tried in this order.

import { toggleCams } from './cameras.js';
import { closeContacts, openContacts } from './contacts.js';
import { openDevMenu } from './devices.js';
import { openHelp, openHelpTopic } from './help_drawer.js';
import { answerInvite } from './inbox.js';
import { closeInviteSheet, openInviteSheet } from './invites.js';
import { invoke } from './invoke.js';
import { joinFromCard } from './join.js';
import { reloadSessions } from './lobby.js';
import { closeModal } from './modals.js';
import { closeMore } from './more_menu.js';
import { closeNewSession, openNewSession } from './new_session.js';
import { nice } from './nice.js';
import { giveHost, permitVoice, promoteListener, stopHosting, toggleHostRule, voiceVolumeRow } from './people.js';
import { closePerms, permOpenSettings, resetScreenPermission } from './permissions.js';
import { toggleMini, togglePin } from './picture_chrome.js';
import { cancelRecord, openRecord } from './recording.js';
import { startPoint } from './remote_input.js';
import { toggleCtlMarker, toggleStats } from './screen_view.js';
import { askLeave } from './session_view.js';
import { openSettings, pickQuality, saveSettings } from './settings_page.js';
import { cancelShare } from './sharing.js';
import { closeKeys, showKeys } from './shortcuts.js';
import { toggleRail } from './side_panel.js';
import { signOut } from './signin.js';
import { cancelSoundShare, openSoundShare } from './sound_share.js';
import { toggleDetails } from './status_line.js';
import { toast } from './toasts.js';
import { openUpdateDialog } from './updates.js';
import { toggleFollow, toggleFullscreen } from './view_modes.js';
import { show } from './views.js';

const MENU_ACTIONS = ['rec', 'update-dlg', 'ctl-marker', 'host-rule', 'unhost', 'share-sound', 'devices'];

// A command whose effect shows through the next state; a failure is told.
export function fire(command, args) {
  invoke(command, args).catch((e) => toast('warn', nice(e)));
}

const ACTIONS = {
  settings: () => openSettings(),
  help: () => openHelp(),
  keys: () => showKeys(),
  'close-drawer': () => {
    closeModal(document.getElementById('v-settings'));
    closeModal(document.getElementById('v-help'));
    Promise.resolve(saveSettings()).catch(() => { /* saveSettings shows its own refusal on the page */ });
  },
  back: () => {
    show('lobby');
    void reloadSessions(true);
  },
  leave: () => askLeave(),
  'leave-cancel': () => closeModal(document.getElementById('dlg-leave')),
  'host-cancel': () => closeModal(document.getElementById('dlg-host')),
  rail: (el) => toggleRail(el),
  unhost: () => stopHosting(),
  'host-rule': () => toggleHostRule(),
  'stop-control': () => fire('revoke_control', { reason: 'stopped' }),
  'give-back': () => fire('revoke_control', { reason: 'given_back' }),
  'cancel-request': () => fire('cancel_control_request'),
  'dismiss-note': () => fire('dismiss_note'),
  signout: () => signOut(),
  mini: () => toggleMini(),
  details: () => toggleDetails(),
  pin: () => togglePin(),
  'share-sound': () => openSoundShare(),
  devices: () => openDevMenu(),
  follow: () => toggleFollow(),
  point: () => startPoint(),
  fullscreen: () => toggleFullscreen(),
  stats: () => toggleStats(),
  'ctl-marker': () => toggleCtlMarker(),
  'share-cancel': () => cancelShare(),
  'snd-cancel': () => cancelSoundShare(),
  rec: () => openRecord(),
  'rec-cancel': () => cancelRecord(),
  'update-dlg': () => openUpdateDialog(),
  'ud-cancel': () => closeModal(document.getElementById('dlg-update')),
  'hide-cams': () => toggleCams(),
  'new-session': () => openNewSession(),
  'new-cancel': () => closeNewSession(),
  'inv-close': () => closeInviteSheet(),
  contacts: () => openContacts(),
  'ct-close': () => closeContacts(),
  'keys-close': () => closeKeys(),
  'perm-close': () => closePerms(),
  'perm-reset': (el) => resetScreenPermission(el),
};

// [attribute, handler(element, event)]: the first the element carries that
// applies acts; a handler answering false does not apply.
/** @type {[string, (el: Element, e: MouseEvent) => unknown][]} */
const CLICK_ATTRS = [
  ['data-give', (el) => giveHost(el)],
  ['data-promote', (el) => promoteListener(el)],
  ['data-join', (el) => joinFromCard(el.getAttribute('data-join'), el.getAttribute('data-title') || '')],
  ['data-inv', (el) => openInviteSheet(el)],
  ['data-invans', (el) => answerInvite(el)],
  ['data-perm', (el) => permOpenSettings(el.getAttribute('data-perm'))],
  ['data-permit', (el) => permitVoice(el)],
  ['data-url', (el, e) => {
    e.preventDefault();
    fire('open_halvern_url', { url: el.getAttribute('data-url') });
  }],
  ['data-q', (el) => pickQuality(el)],
  ['data-cat', (el) => (el.closest('#v-help') ? openHelpTopic(el) : false)],
  ['data-volfor', (el) => voiceVolumeRow(el)],
  ['data-act', (el, e) => {
    const name = el.getAttribute('data-act');
    const run = Object.prototype.hasOwnProperty.call(ACTIONS, name) ? ACTIONS[name] : null;
    if (!run) return;
    if (MENU_ACTIONS.indexOf(name) >= 0) closeMore(false);
    run(el, e);
  }],
];
const CLICK_SELECTOR = '[data-give],[data-promote],[data-join],[data-inv],[data-invans],[data-perm],[data-permit],' +
  '[data-url],[data-q],[data-cat],[data-volfor],[data-act]';

export function onDocumentClick(e) {
  const el = e.target instanceof Element ? /** @type {Element} */ (e.target).closest(CLICK_SELECTOR) : null;
  if (!el) return;
  for (const [name, handler] of CLICK_ATTRS) {
    if (el.hasAttribute(name) && handler(el, e) !== false) return;
  }
}
