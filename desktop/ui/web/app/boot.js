// @ts-check
// Runs once when app.js loads, after every part has declared itself.

import { clearAccountData, setAccount } from './account.js';
import { setupCallBarFit } from './call_bar.js';
import { setupCameras } from './cameras.js';
import { setupChat } from './chat_compose.js';
import { setChatAlerts } from './chat.js';
import { onDocumentClick } from './clicks.js';
import { setupDawCards } from './daw_cards.js';
import { openDevMenu, setupDevices } from './devices.js';
import { publishApp } from './hvapp.js';
import { hydrateIcons } from './icons.js';
import { invoke, listen } from './invoke.js';
import { joinSession, openJoinLink } from './join.js';
import { enterLobby, setupLobby } from './lobby.js';
import { setupMoreMenu } from './more_menu.js';
import { askMicOnce, setupPermissions } from './permissions.js';
import { setupPictureControls } from './picture_chrome.js';
import { setupRecording } from './recording.js';
import { setJoinSound } from './room_news.js';
import { onKeyframeReset, setCtlMarker, setupVideo } from './screen_view.js';
import { loadShareList } from './sharing.js';
import { setupShortcuts } from './shortcuts.js';
import { setupPanel } from './side_panel.js';
import { setupSignin, showSignin } from './signin.js';
import { setupSliders } from './sliders.js';
import { enterSession, onState, onVisibility, tickSession } from './state.js';
import { toast } from './toasts.js';
import { setupUpdates, startCompatCheck } from './updates.js';
import { setupCaptions, setupGlass, setupSnap } from './window_frame.js';
import { MOD, detectMac, setPlatform } from './words.js';

const SESSION_TICK_MS = 1000;
const DEFAULT_PTT_KEY = 'right_alt';

// Settings the page itself uses.
export let singleKeys = true;
export let pttKey = DEFAULT_PTT_KEY;
export let veilDefaults = [];
export let appVersion = '';

// The settings page saves these; the rest of the page reads them here.
export function setSingleKeys(on) {
  singleKeys = on;
}

export function setPttKey(key) {
  pttKey = key;
}

export function setVeilDefaults(names) {
  veilDefaults = names;
}

async function readSettings() {
  try {
    const s = (await invoke('settings_get')) || /** @type {Partial<Settings>} */ ({});
    singleKeys = s.single_keys !== false;
    setJoinSound(s.join_sound !== false);
    setChatAlerts(s.chat_alerts !== false);
    setCtlMarker(s.ctl_marker === true, false);
    pttKey = s.ptt_key || s.ptt_default || DEFAULT_PTT_KEY;
    veilDefaults = Array.isArray(s.veil_defaults) ? s.veil_defaults : [];
    if (s.text_size != null && Number(s.text_size) !== 100) await invoke('set_text_size', { size: 100 });
  } catch (e) { /* the defaults stay */ }
}

async function readAppVersion() {
  try {
    const info = await invoke('app_info');
    appVersion = (info && info.version) || '';
  } catch (e) {
    appVersion = '';
  }
  startCompatCheck();
}

async function startSignedIn(auth) {
  setAccount(auth.acct, true);
  if (auth.joined) {
    enterSession(auth.joined, auth.title);
  } else {
    void enterLobby();
    try {
      const rejoin = await invoke('take_rejoin');
      if (rejoin && rejoin.sid) {
        void joinSession(rejoin.sid, rejoin.title || '', { pickShare: Boolean(rejoin.share) });
        toast('info', 'Back in the session', rejoin.share ? 'Pick the screen to share again.' : '');
      }
    } catch (e) { /* nothing to rejoin */ }
  }
  try {
    const link = await invoke('take_deeplink');
    if (link && link.sid) openJoinLink(link.sid);
  } catch (e) { /* no join link */ }
  void askMicOnce();
}

async function startAccount() {
  let auth = null;
  try {
    auth = await invoke('auth_status');
  } catch (e) { /* shown as signed out */ }
  if (auth && auth.signed_in) {
    await startSignedIn(auth);
  } else {
    clearAccountData();
    showSignin();
  }
}

export function boot() {
  setPlatform(detectMac());
  // The page's own tooltips name the modifier of this system, not both.
  for (const el of document.querySelectorAll('[title*="Cmd/Ctrl"]')) el.title = el.title.replaceAll('Cmd/Ctrl', MOD);
  publishApp();
  hydrateIcons(document);

  setupCallBarFit();
  void setupVideo();
  setupPictureControls();
  setupPanel();
  setupChat();

  setupCaptions();
  setupSnap();
  const mic = /** @type {HTMLButtonElement} */ (document.getElementById('btn-mic'));
  if (mic) {
    mic.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      void openDevMenu();
    });
  }
  setupGlass();
  setupMoreMenu();
  setupSliders();
  setupSignin();
  setupPermissions();
  setupUpdates();
  setupRecording();
  setupDawCards();
  setupCameras();
  setupDevices();
  document.addEventListener('click', onDocumentClick);
  setupShortcuts();
  document.addEventListener('visibilitychange', onVisibility);

  void listen('state', onState);
  void listen('keyframe-reset', () => onKeyframeReset());
  setInterval(tickSession, SESSION_TICK_MS);

  loadShareList();
  void listen('deep-link', (p) => { if (p && p.sid) openJoinLink(p.sid); });

  void readSettings();
  void readAppVersion();
  setupLobby();
  void startAccount();
}
