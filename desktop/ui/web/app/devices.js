// @ts-check
// The microphone-and-speakers menu of the session's Mic button, and the
// warnings about missing or low-quality audio devices during a session.

import { $, $$, attr, esc, put, putHTML, setHidden } from './dom.js';
import { invoke } from './invoke.js';
import { nice } from './nice.js';
import { menuKeys, placePop } from './popovers.js';
import { lastState } from './state.js';
import { toast } from './toasts.js';
import { currentView } from './views.js';

const DEV_METER_MS = 120;
const DEV_WATCH_MS = 3000;

let devMeterTimer = 0;
let devLastWarning = '';

function devParts() {
  return { menu: document.getElementById('dev-menu'), mic: /** @type {HTMLButtonElement} */ (document.getElementById('btn-mic')) };
}

export function devMenuOpen() {
  const { menu } = devParts();
  return Boolean(menu && !menu.hidden);
}

function devChoices(kind, names, chosen, inUse) {
  const list = [['', 'System default'], ...names.map((n) => [String(n), String(n)])];
  if (chosen && !list.some(([v]) => v === chosen)) list.push([chosen, chosen]);
  return list.map(([value, label]) => {
    const on = value === (chosen || '');
    const dim = value === '' && on && inUse ? ` <span class="dim">(${esc(inUse)})</span>` : '';
    return `<button type="button" class="item" role="menuitemradio" aria-checked="${on}" data-dev="${kind}" ` +
      `data-value="${esc(value)}">${esc(label)}${dim}</button>`;
  }).join('');
}

// The sentences about the devices really open, for the menu's note and the
// Settings page's warning line (which also tells of Bluetooth mono).
export function deviceNotes(a, withBluetooth) {
  const out = [];
  if (a.mic_missing) out.push(`The chosen microphone is not connected - using ${a.mic || 'none'}.`);
  if (a.out_missing) out.push(`The chosen speakers are not connected - using ${a.output || 'none'}.`);
  if (withBluetooth && a.bt_mono) {
    out.push('Bluetooth headphones switch to low-quality mono while their mic is on - use the built-in mic or wired headphones.');
  }
  return out.join(' ');
}

async function fillDevMenu(menu) {
  let note = '';
  const read = async (command, fallback) => {
    try {
      return (await invoke(command)) || fallback;
    } catch (e) {
      if (!note) note = nice(e);
      return fallback;
    }
  };
  const [s, d] = await Promise.all([read('settings_get', {}), read('audio_devices', {})]);
  let a = {};
  try {
    a = (await invoke('audio_status')) || {};
  } catch (e) { /* no line about devices in use */ }
  if (!note) note = deviceNotes(a, false);
  const list = (v) => (Array.isArray(v) ? v : []);
  putHTML(menu, '<div class="t-label dev-label">Microphone</div>' + devChoices('mic', list(d.inputs), s.mic, a.mic) +
    '<div class="t-label dev-label">Input level</div><div class="meter dev-meter"><span id="dev-meter"></span></div>' +
    '<div class="t-label dev-label">Speakers or headphones</div>' + devChoices('output', list(d.outputs), s.output, a.output) +
    `<p class="t-cap dev-note" id="dev-note">${esc(note)}</p>`);
}

function tickDevMeter() {
  const meter = document.getElementById('dev-meter');
  const level = lastState ? Number(lastState.mic_level) || 0 : 0;
  if (meter) meter.style.width = `${Math.min(100, Math.round(level * 600))}%`;
}

export async function openDevMenu() {
  const { menu, mic } = devParts();
  if (!menu || !mic) return;
  if (devMenuOpen()) {
    closeDevMenu(false);
    return;
  }
  await fillDevMenu(menu);
  setHidden(menu, false);
  placePop(menu, mic, 'above');
  const first = $('[aria-checked="true"]', menu) || $('.item', menu);
  if (first) first.focus({ preventScroll: true });
  clearInterval(devMeterTimer);
  tickDevMeter();
  devMeterTimer = setInterval(tickDevMeter, DEV_METER_MS);
}

export function closeDevMenu(focusMic) {
  const { menu, mic } = devParts();
  clearInterval(devMeterTimer);
  devMeterTimer = 0;
  if (!menu || menu.hidden) return;
  setHidden(menu, true);
  if (focusMic && mic) mic.focus({ preventScroll: true });
}

async function chooseDevice(item) {
  const kind = item.getAttribute('data-dev');
  const value = item.getAttribute('data-value') || '';
  for (const b of $$(`#dev-menu [data-dev="${kind}"]`)) attr(b, 'aria-checked', b === item ? 'true' : 'false');
  try {
    await invoke('settings_set', { settings: { [kind]: value } });
  } catch (e) {
    put(document.getElementById('dev-note'), nice(e));
  }
}

// The first warning that applies for a session's audio_status, or ''.
function deviceWarning(a) {
  if (a.mic_missing) return `Your chosen microphone is not connected - using ${a.mic || 'none'}`;
  if (a.out_missing) return `Your chosen speakers are not connected - using ${a.output || 'none'}`;
  if (a.bt_mono) return 'Bluetooth headphones switch to low-quality mono while their mic is on - use the built-in mic or wired headphones';
  return '';
}

async function watchDevices() {
  if (currentView !== 'session' || !lastState) return;
  let a;
  try {
    a = (await invoke('audio_status')) || {};
  } catch (e) {
    return;
  }
  const warning = deviceWarning(a);
  if (warning && warning !== devLastWarning) {
    toast('warn', warning, a.bt_mono && !a.mic_missing && !a.out_missing
      ? 'The DAW audio sounds like a phone call until then.' : 'Pick another one from the arrow next to the Mic button.');
  }
  devLastWarning = warning;
}

export function setupDevices() {
  const { menu, mic } = devParts();
  if (menu) {
    menu.addEventListener('click', (e) => {
      const item = /** @type {Element} */ (e.target).closest('[data-dev]');
      if (item) void chooseDevice(item);
    });
    menu.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        closeDevMenu(true);
        return;
      }
      menuKeys(menu, e);
    });
    document.addEventListener('pointerdown', (e) => {
      if (!devMenuOpen() || menu.contains(/** @type {Node} */ (e.target))) return;
      const group = /** @type {Element} */ (e.target).closest && /** @type {Element} */ (e.target).closest('#btn-mic, [data-act="devices"]');
      if (!group) closeDevMenu(false);
    }, true);
  }
  window.addEventListener('resize', () => closeDevMenu(false));
  setInterval(watchDevices, DEV_WATCH_MS);
  if (mic) attr(mic, 'aria-controls', 'dev-menu');
}
