// @ts-check
// The Settings page: a full page over the current view, its sections and
// controls filled from the program's settings, the whole set saved on every
// change, the private-apps list, and the live device line.

import { announce } from './announce.js';
import { pttKey, setPttKey, setSingleKeys, setVeilDefaults, veilDefaults } from './boot.js';
import { setCamsShown } from './cameras.js';
import { renderBadges } from './chat.js';
import { readPrivacyChoice } from './contacts.js';
import { deviceNotes } from './devices.js';
import { $, $$, attr, esc, onClick, put, putHTML, setHidden } from './dom.js';
import { icon } from './icons.js';
import { invoke } from './invoke.js';
import { signedUser } from './lobby.js';
import { closeModal, openModal } from './modals.js';
import { errorText, nice } from './nice.js';
import { ovMode, setOvMode } from './picture_chrome.js';
import { playChime } from './room_news.js';
import { setCtlMarker } from './screen_view.js';
import { openKeys } from './shortcuts.js';
import { lastState } from './state.js';
import { toast } from './toasts.js';
import { checkForUpdates, compat, installPlugin } from './updates.js';
import { currentView } from './views.js';
import { applyGlass, drawMaxButtons } from './window_frame.js';
import { MOD } from './words.js';

const SET_DEVICE_TICK_MS = 500;
const SET_MARK_SLACK_PX = 48;
const DUCK_STEPS = [0, 6, 12, 18];
const QUALITY_CHOICES = ['auto', 'sharp', 'smooth'];

// Settings that are on unless stored as false; the other switches are on only when true.
const ON_UNLESS_FALSE = ['daw_audio', 'join_sound', 'chat_alerts', 'single_keys', 'share_frame', 'veil_on',
  'window_glass', 'fast_path', 'diag_upload'];
const SWITCHES = [...ON_UNLESS_FALSE, 'aec', 'ptt', 'hw_encoder', 'low_delay', 'ctl_marker'];

const SECTIONS = [
  ['audio', 'Audio', 'headphones'], ['voice', 'Voice', 'mic'], ['camera', 'Camera', 'video'],
  ['keyboard', 'Keyboard', 'keyboard'], ['sharing', 'Sharing your screen', 'screen-share'], ['appearance', 'Appearance', 'eye'],
  ['window', 'Window', 'sidebar'], ['advanced', 'Advanced', 'sliders-horizontal'], ['privacy', 'Privacy', 'shield-check'],
  ['about', 'About', 'info'], ['account', 'Account', 'key-round'],
];

export let settingsRecord = null;     // the last settings_get answer; nothing is saved before one arrived
let settingsRefusal = '';      // the last refusal told, so a repeated one is told once
let settingsDeviceTimer = 0;
let settingsMarkPinned = false;

// The picture controls' mode lives with the room's picture chrome.
function overlayMode() {
  return ovMode;
}

function setOverlayMode(mode) {
  setOvMode(mode);
}

function settingsPage() {
  return document.getElementById('v-settings');
}

// ---- building ----

function setSwitch(key, title, caption, id) {
  return `<label class="switch-row"><span class="set-what"><span class="set-title">${esc(title)}</span>` +
    (caption ? `<span class="caption">${esc(caption)}</span>` : '') +
    `</span><input type="checkbox" class="switch" data-set="${key}"${id ? ` id="${id}"` : ''}></label>`;
}

function setSelect(key, title, options, caption) {
  return `<label class="set-field"><span class="set-title">${esc(title)}</span>` +
    `<select class="field" data-set="${key}">${options}</select>` +
    (caption ? `<span class="caption">${esc(caption)}</span>` : '') + '</label>';
}

function optionsHtml(choices) {
  return choices.map(([value, label]) => `<option value="${esc(value)}">${esc(label)}</option>`).join('');
}

function setSection(id, title, body) {
  return `<section class="set-section" id="set-${id}" data-section="${id}"><h3 class="t-h3">${esc(title)}</h3>${body}</section>`;
}

// Neither the glass window material nor a graphics-chip encoder exists on
// this system (os.js marks it neither "mac" nor "win"): their switches would
// change nothing, so they stay hidden, holding the stored values for saving.
function lacksMacAndWindowsFeatures() {
  return document.documentElement.getAttribute('data-os') === 'other';
}

function hideWhatCannotWorkHere() {
  if (!lacksMacAndWindowsFeatures()) return;
  for (const key of ['window_glass', 'hw_encoder']) setHidden(setControl(key).closest('.switch-row'), true);
  setHidden(document.getElementById('set-hw-none'), false);
  setHidden(document.getElementById('set-hw-may'), true);
}

function settingsMarkup() {
  const duck = optionsHtml([['0', 'Off - the music stays as sent'], ['6', 'A little (-6 dB)'], ['12', 'More (-12 dB)'], ['18', 'Most (-18 dB)']]);
  const quality = '<div class="seg" role="group" aria-label="Screen quality">' +
    [['auto', 'Auto'], ['sharp', 'Sharp text'], ['smooth', 'Smooth motion']]
      .map(([q, label]) => `<button type="button" data-q="${q}" aria-pressed="false">${label}</button>`).join('') + '</div>';
  const seg = (name, choices) => `<div class="seg" role="group" data-seg="${name}">` +
    choices.map(([value, label]) => `<button type="button" data-${name}="${value}" aria-pressed="false">${esc(label)}</button>`).join('') + '</div>';
  const sections = [
    setSection('audio', 'Audio',
      setSelect('mic', 'Microphone', optionsHtml([['', 'System default']])) +
      '<div class="set-field"><span class="set-title">Input level</span><div class="meter set-meter"><span id="set-meter"></span></div>' +
      '<span id="set-dev-line" class="caption"></span><span id="set-dev-warn" class="caption set-warn" hidden></span></div>' +
      setSelect('output', 'Speakers or headphones', optionsHtml([['', 'System default']])) +
      setSwitch('daw_audio', 'Play the DAW audio in the app',
        'The host\'s master, bit for bit like the plugin. Goes quiet by itself when the Halvern plugin on this computer plays the session.') +
      setSelect('talk_duck_db', 'Lower the music while someone talks', duck,
        'Only what you hear changes. What the host sends and your recordings keep the music as it is.')),
    setSection('voice', 'Voice',
      setSwitch('aec', 'Echo cancellation', 'For speakers. Applies to voice only, never to DAW audio.') +
      setSwitch('ptt', 'Push to talk', 'Hold the key below to talk, even while your DAW is in front.') +
      setSelect('ptt_key', 'Push to talk key', '') +
      setSwitch('join_sound', 'Play a sound when people join or leave', 'A short chime when someone comes in, a softer one when someone leaves.') +
      setSwitch('chat_alerts', 'Chat alerts', 'A soft sound and a notification for new messages, and the unread count on the app icon.')),
    setSection('camera', 'Camera',
      setSelect('camera', 'Camera', optionsHtml([['', 'Default camera']])) +
      '<label class="switch-row"><span class="set-what"><span class="set-title">Show other people\'s cameras</span>' +
      '<span class="caption">Camera tiles float over the picture - drag them anywhere or hide them.</span></span>' +
      '<input type="checkbox" class="switch" id="set-cams"></label>'),
    setSection('keyboard', 'Keyboard',
      setSwitch('single_keys', 'Single-key shortcuts', `M mutes, F full screen, ? lists all keys. The ${MOD}+Shift keys always work.`) +
      '<button type="button" class="btn sm" id="set-keys">All keyboard shortcuts</button>'),
    setSection('sharing', 'Sharing your screen',
      setSwitch('share_frame', 'Frame around what you share',
        'A thin frame on your screen shows exactly what the others see; their points appear inside it. Only you see it.') +
      setSwitch('ctl_marker', 'Show who is controlling next to the pointer',
        'Off: only the normal pointer moves. On: the name of the person in control follows the pointer - on your screen while someone controls it, and in your picture while someone controls the host.', 'set-ctlmark') +
      setSwitch('veil_on', 'Hide private apps',
        'Messengers and password managers never show up when you share a whole display. Viewers see a grey area instead.') +
      '<label class="set-field"><span class="set-title">Apps to hide (one per line: app name, program file or bundle id)</span>' +
      '<textarea id="set-veil" class="field set-veil" rows="5" spellcheck="false"></textarea></label>' +
      '<div class="set-buttons"><button type="button" class="btn sm" id="set-veil-save">Save list</button>' +
      '<button type="button" class="btn text sm" id="set-veil-reset">Reset to the default list</button></div>'),
    setSection('appearance', 'Appearance',
      seg('look', [['dark', 'Dark'], ['light', 'Light'], ['auto', 'Auto']]) +
      '<span class="caption">Auto follows your computer\'s light or dark setting.</span>'),
    setSection('window', 'Window',
      '<div class="set-field"><span class="set-title">Controls over the picture</span>' +
      seg('overlay', [['move', 'Show when the mouse moves (not while you control)'], ['edge', 'Only from the tab at the top edge'], ['pin', 'Always show']]) +
      '</div>' +
      setSwitch('window_glass', 'Glass window',
        'The glass window material of macOS and Windows 11. Off gives a solid dark window. Follows Reduce transparency by itself.')),
    '<details class="set-section set-advanced" id="set-advanced" data-section="advanced"><summary class="t-h3">Advanced</summary>' +
      '<h4 class="t-label">Delay and sync</h4>' +
      setSwitch('low_delay', 'Shorter delay', 'Less safe on weak internet: about 0.1 s less delay, but more small gaps.') +
      '<p class="caption">The screen and the host\'s voice follow the DAW audio you hear automatically (from the app, or from your Halvern plugin). Low delay keeps voice direct instead.</p>' +
      `<h4 class="t-label">Screen quality</h4>${quality}` +
      '<p class="caption">For your screen when you host. <b>Auto</b> and <b>Sharp text</b> keep DAW text crisp and lower the frame rate when the line is busy; <b>Smooth motion</b> keeps 30 fps and lowers the resolution instead<span id="set-hw-may"> (and may use the graphics chip)</span>.</p>' +
      setSwitch('hw_encoder', 'Use graphics chip for video', 'Used for Smooth motion only. Turn off if the shared picture looks wrong.') +
      '<p id="set-hw-none" class="caption" hidden>Pictures are encoded in software on this computer: the app has no graphics-chip encoder here.</p>' +
      '<h4 class="t-label">Network</h4>' +
      setSwitch('fast_path', 'Fast path for voice and pictures (UDP)',
        'Uses UDP port 443 when your network allows it, so a lost packet no longer freezes the picture. Falls back to the normal connection by itself. Turn off only if calls get worse.') +
      '<label class="set-field"><span class="set-title">HTTP proxy (only if your network needs one)</span>' +
      '<input class="field" id="set-proxy" data-set="proxy" placeholder="http://proxy.example.com:8080" spellcheck="false"></label></details>',
    setSection('privacy', 'Privacy',
      setSwitch('diag_upload', 'Send connection diagnostics to Halvern',
        'While you are in a session: speed, delay, picture size and frame rate, and whether a VPN is on. Numbers only - never your screen, chat, files or addresses.')),
    setSection('about', 'About',
      '<dl class="set-about"><dt>App</dt><dd id="set-app-ver"></dd><dt>Plugin</dt><dd id="set-plugin"></dd></dl>' +
      '<div class="set-buttons"><button type="button" class="btn sm" id="set-check">Check for updates</button>' +
      '<button type="button" class="btn sm" id="set-install">Install plugin</button></div>' +
      '<p id="set-about-status" class="caption" role="status"></p>'),
    setSection('account', 'Account',
      '<dl class="set-about"><dt>Signed in as</dt><dd id="set-user"></dd></dl>' +
      '<div class="set-field"><span class="set-title">Who can invite me to sessions</span><div id="set-privacy-choice"></div></div>' +
      '<button type="button" class="btn danger sm" data-act="signout">Sign out of this computer</button>'),
  ];
  const nav = SECTIONS.map(([id, name, ic]) => `<button type="button" class="set-nav-item" data-goto="${id}">${icon(ic)}${esc(name)}</button>`).join('');
  return '<div class="set-layout"><nav class="set-nav" aria-label="Settings sections">' +
    `<button type="button" id="set-back" class="btn text set-back" title="Back (Esc)">${icon('chevron-left')}Back</button>` +
    `<div class="set-nav-list">${nav}</div></nav>` +
    '<div id="set-scroll" class="set-scroll"><div class="titlebar set-titlebar" data-hv-drag-region>' +
    '<h2 id="v-settings-h" class="t-h2">Settings</h2><div class="captions">' +
    `<button class="caption-btn" data-win="min" aria-label="Minimise">${icon('minimize')}</button>` +
    `<button class="caption-btn" data-win="max" aria-label="Maximise">${icon('square')}</button>` +
    `<button class="caption-btn close" data-win="close" aria-label="Close">${icon('x')}</button></div></div>` +
    `<div class="set-sections">${sections.join('')}</div></div></div>`;
}

function buildSettings() {
  const page = settingsPage();
  if (!page || page.querySelector('#set-scroll')) return;
  page.innerHTML = settingsMarkup();
  hideWhatCannotWorkHere();
  void drawMaxButtons();
  page.tabIndex = -1;
  page.addEventListener('change', onSettingsChange);
  page.addEventListener('click', onSettingsClick);
  const scroll = document.getElementById('set-scroll');
  scroll.addEventListener('scroll', () => { if (!settingsMarkPinned) markSectionByScroll(); });
  for (const ev of ['wheel', 'touchstart', 'keydown', 'pointerdown']) {
    scroll.addEventListener(ev, () => { settingsMarkPinned = false; }, { passive: true });
  }
  onClick('set-back', () => closeModal(page));
  onClick('set-keys', () => openKeys());
  onClick('set-veil-save', () => saveVeil(false));
  onClick('set-veil-reset', () => saveVeil(true));
  onClick('set-check', () => checkForUpdates(document.getElementById('set-about-status')));
  onClick('set-install', () => installPlugin(document.getElementById('set-about-status')));
  // Leaving the page saves once more, whichever way it closed.
  new MutationObserver(() => {
    if (page.hidden) {
      stopDeviceLine();
      saveSettings().catch(() => { /* saveSettings shows its own refusal on the page */ });
    }
  }).observe(page, { attributes: true, attributeFilter: ['hidden'] });
}

// ---- the section list ----

function markSection(id) {
  for (const b of $$('#v-settings .set-nav-item')) attr(b, 'aria-current', b.dataset.goto === id ? 'true' : null);
}

function markSectionByScroll() {
  const scroll = document.getElementById('set-scroll');
  if (!scroll) return;
  const sections = $$('#v-settings [data-section]');
  const top = scroll.getBoundingClientRect().top + SET_MARK_SLACK_PX;
  let current = '';
  for (const s of sections) if (s.getBoundingClientRect().top <= top) current = s.dataset.section;
  const atEnd = scroll.scrollTop > 0 && scroll.scrollTop + scroll.clientHeight >= scroll.scrollHeight - 1;
  if (atEnd && sections.length) current = sections[sections.length - 1].dataset.section;
  markSection(current);
}

function goToSection(id) {
  const target = document.getElementById(`set-${id}`);
  if (!target) return;
  if (id === 'advanced') target.open = true;
  const reduced = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const scroll = document.getElementById('set-scroll');
  scroll.scrollTo({ top: target.offsetTop - scroll.firstElementChild.offsetHeight, behavior: reduced ? 'auto' : 'smooth' });
  markSection(id);
  settingsMarkPinned = true;
}

// ---- filling ----

function setControl(key) {
  return $(`#v-settings [data-set="${key}"]`);
}

// Keeps the chosen value even when it is not offered (a device unplugged).
function fillOptions(select, choices, chosen) {
  if (!select) return;
  const list = choices.slice();
  if (chosen && !list.some(([v]) => v === chosen)) list.push([chosen, chosen]);
  putHTML(select, optionsHtml(list));
  select.value = chosen || '';
}

function pressed(name, value) {
  for (const b of $$(`#v-settings [data-${name}]`)) attr(b, 'aria-pressed', b.getAttribute(`data-${name}`) === value ? 'true' : 'false');
}

function pttChoices(s) {
  const auto = s.ptt_default === 'right_ctrl' ? 'Right Ctrl - your keyboard uses Right Alt as AltGr' : 'Right Alt';
  return [['', `Automatic (${auto})`], ['right_alt', 'Right Alt'], ['right_ctrl', 'Right Ctrl'], ['f13', 'F13'], ['f14', 'F14']];
}

function fillSettings(s) {
  settingsRecord = s;
  for (const key of SWITCHES) {
    const el = setControl(key);
    if (el) el.checked = ON_UNLESS_FALSE.indexOf(key) >= 0 ? s[key] !== false : s[key] === true;
  }
  const duck = DUCK_STEPS.indexOf(Number(s.talk_duck_db)) >= 0 ? Number(s.talk_duck_db) : 0;
  setControl('talk_duck_db').value = String(duck);
  fillOptions(setControl('ptt_key'), pttChoices(s), s.ptt_key || '');
  const proxy = /** @type {HTMLInputElement} */ (document.getElementById('set-proxy'));
  if (proxy && document.activeElement !== proxy) proxy.value = s.proxy || '';
  pressed('q', QUALITY_CHOICES.indexOf(s.quality) >= 0 ? s.quality : '');
  const veil = Array.isArray(s.veil) && s.veil.length ? s.veil : (Array.isArray(s.veil_defaults) ? s.veil_defaults : []);
  /** @type {HTMLTextAreaElement} */ (document.getElementById('set-veil')).value = veil.join('\n');
  if (Array.isArray(s.veil_defaults)) setVeilDefaults(s.veil_defaults);
}

function fillLocalChoices() {
  let hidden = false;
  try {
    hidden = localStorage.getItem('hv.cams.hidden') === '1';
  } catch (e) { /* shown */ }
  /** @type {HTMLInputElement} */ (document.getElementById('set-cams')).checked = !hidden;
  pressed('look', window.HVTheme ? window.HVTheme.get().mode : 'dark');
  pressed('overlay', overlayMode());
  put(document.getElementById('set-user'), (signedUser && (signedUser.name || signedUser.handle)) || '');
}

async function fillCameras(chosen) {
  const select = setControl('camera');
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    const cams = devices.filter((d) => d.kind === 'videoinput');
    fillOptions(select, [['', 'Default camera'], ...cams.map((d, i) => [d.deviceId, d.label || `Camera ${i + 1}`])], chosen);
  } catch (e) {
    putHTML(select, optionsHtml([['', 'No camera access']]));
  }
}

function pluginLine(p) {
  const disk = p && p.installed ? String(p.installed) : 'Not found in the plug-in folders';
  return p && p.loaded ? `${disk} - loaded in ${p.daw || 'your DAW'}: ${p.loaded}` : disk;
}

async function fillSettingsPage() {
  const status = document.getElementById('set-about-status');
  const fail = (e) => put(status, nice(e));
  let s;
  try {
    s = (await invoke('settings_get')) || {};
  } catch (e) {
    fail(e);
    return;
  }
  fillSettings(s);
  fillLocalChoices();
  const devices = async () => {
    try {
      const d = (await invoke('audio_devices')) || { inputs: [], outputs: [] };
      const names = (list) => (Array.isArray(list) ? list : []).map((n) => [String(n), String(n)]);
      fillOptions(setControl('mic'), [['', 'System default'], ...names(d.inputs)], s.mic || '');
      fillOptions(setControl('output'), [['', 'System default'], ...names(d.outputs)], s.output || '');
    } catch (e) {
      fail(e);
    }
  };
  const about = async () => {
    try {
      const info = (await invoke('app_info')) || { version: '' };
      put(document.getElementById('set-app-ver'), info.version || '');
      const min = (compat && compat.plugin_min) || null;
      put(document.getElementById('set-plugin'), pluginLine(await invoke('plugin_status', { min })));
    } catch (e) {
      fail(e);
    }
  };
  await Promise.all([devices(), about(), fillCameras(s.camera || '')]);
}

export function openSettings() {
  const page = settingsPage();
  if (!page) return;
  if (currentView !== 'signin') readPrivacyChoice();
  if (page.hidden) {
    buildSettings();
    closeModal(document.getElementById('v-help'));
    document.getElementById('set-scroll').scrollTop = 0;
    markSection('');
    settingsMarkPinned = false;
    openModal(page, page);
    startDeviceLine();
  }
  return fillSettingsPage();
}

// ---- saving ----

function checked(key) {
  const el = setControl(key);
  return Boolean(el && el.checked);
}

function settingsSet() {
  const value = (key) => (setControl(key) ? setControl(key).value : '');
  const q = $('#v-settings [data-q][aria-pressed="true"]');
  return {
    mic: value('mic'), output: value('output'), aec: checked('aec'), ptt: checked('ptt'), hw_encoder: checked('hw_encoder'),
    quality: q ? q.getAttribute('data-q') : 'auto', proxy: value('proxy').trim(), fast_path: checked('fast_path'),
    low_delay: checked('low_delay'), talk_duck_db: Math.round(Number(value('talk_duck_db'))) || 0, daw_audio: checked('daw_audio'),
    camera: value('camera'), window_glass: checked('window_glass'), single_keys: checked('single_keys'), ptt_key: value('ptt_key'),
    share_frame: checked('share_frame'), join_sound: checked('join_sound'), chat_alerts: checked('chat_alerts'),
    diag_upload: checked('diag_upload'), ctl_marker: checked('ctl_marker'), veil_on: checked('veil_on'),
  };
}

// Saves the whole set; a refusal is told once per distinct text, so that a
// value the program keeps refusing does not lose every later change silently.
export async function saveSettings() {
  if (!settingsRecord || !document.getElementById('set-scroll')) return;
  const settings = settingsSet();
  try {
    await invoke('settings_set', { settings });
  } catch (e) {
    const why = errorText(e);
    if (why !== settingsRefusal) {
      settingsRefusal = why;
      toast('bad', 'Settings not saved', why);
    }
    return;
  }
  settingsRefusal = '';
  setSingleKeys(settings.single_keys);
  setPttKey(settings.ptt_key || settingsRecord.ptt_default || pttKey);
  void applyGlass();
}

function onSettingsChange(e) {
  const el = e.target;
  if (el.id === 'set-cams') {
    try {
      localStorage.setItem('hv.cams.hidden', el.checked ? '0' : '1');
    } catch (err) { /* kept for this page only */ }
    setCamsShown(el.checked);
    return;
  }
  const key = el.getAttribute && el.getAttribute('data-set');
  if (!key) return;
  if (key === 'join_sound' && el.checked) playChime('join');
  if (key === 'chat_alerts' && el.checked) {
    playChime('msg');
    renderBadges();
  }
  if (key === 'ctl_marker') setCtlMarker(el.checked, false);
  void saveSettings();
}

function onSettingsClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const go = t.closest('[data-goto]');
  if (go) {
    goToSection(go.dataset.goto);
    return;
  }
  const look = t.closest('#v-settings [data-look]');
  if (look && window.HVTheme) {
    window.HVTheme.apply({ mode: look.getAttribute('data-look') });
    pressed('look', look.getAttribute('data-look'));
    return;
  }
  const overlay = t.closest('[data-overlay]');
  if (overlay) {
    setOverlayMode(overlay.getAttribute('data-overlay'));
    pressed('overlay', overlay.getAttribute('data-overlay'));
  }
}

// The screen-quality buttons (through the page's click dispatch).
export function pickQuality(el) {
  if (!el.closest('#v-settings')) return;
  pressed('q', el.getAttribute('data-q'));
  void saveSettings();
}

async function saveVeil(reset) {
  const area = /** @type {HTMLTextAreaElement} */ (document.getElementById('set-veil'));
  const veil = reset ? veilDefaults.slice() : area.value.split('\n').map((l) => l.trim()).filter(Boolean);
  try {
    await invoke('settings_set', { settings: { veil } });
  } catch (e) {
    toast('bad', 'Could not save the list', nice(e));
    return;
  }
  let shown = veil;
  try {
    const s = (await invoke('settings_get')) || /** @type {Partial<Settings>} */ ({});
    if (Array.isArray(s.veil)) shown = s.veil;
  } catch (e) { /* the list sent */ }
  area.value = shown.join('\n');
  announce('App list saved. It applies the next time you share a display.');
  toast('info', 'App list saved', 'It applies the next time you share a display.');
}

// ---- the live device line ----

async function tickDeviceLine() {
  const inSession = currentView === 'session' && lastState;
  const level = inSession ? Number(lastState.mic_level) || 0 : 0;
  const meter = document.getElementById('set-meter');
  if (meter) meter.style.width = `${Math.min(100, Math.round(level * 600))}%`;
  let a;
  try {
    a = (await invoke('audio_status')) || {};
  } catch (e) {
    return;
  }
  put(document.getElementById('set-dev-line'),
    a.mic ? `In use: ${a.mic}` : inSession ? 'No microphone open' : 'Opens when you join a session');
  const warn = document.getElementById('set-dev-warn');
  put(warn, deviceNotes(a, true));
  warn.hidden = !warn.textContent;
}

function startDeviceLine() {
  stopDeviceLine();
  void tickDeviceLine();
  settingsDeviceTimer = setInterval(tickDeviceLine, SET_DEVICE_TICK_MS);
}

function stopDeviceLine() {
  clearInterval(settingsDeviceTimer);
  settingsDeviceTimer = 0;
}
