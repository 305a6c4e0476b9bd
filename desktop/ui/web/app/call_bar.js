// @ts-check
// The call bar: the microphone with its meter, the control button, the
// "You're muted" hint and fitting the bar over the stage.

import { pttKey, singleKeys } from './boot.js';
import { $$, attr, esc, isShown, put, setDisabled, setHidden } from './dom.js';
import { invoke } from './invoke.js';
import { onControlClick } from './remote_input.js';
import { statsOn } from './screen_view.js';
import { roomSid } from './session_view.js';
import { PANEL_W, isNarrow } from './side_panel.js';
import { lastState, sessionStart } from './state.js';
import { currentView } from './views.js';
import { MOD } from './words.js';

const PTT_KEY_NAMES = { right_alt: 'Right Alt', right_ctrl: 'Right Ctrl', f13: 'F13', f14: 'F14' };
const METER_MAX_DT_MS = 64;
const METER_RISE_MS = 30;
const METER_FALL_MS = 300;
const METER_REST = 1e-4;
const CONTROL_WAIT_S = 60;
const LOUD_LEVEL = 0.035;
const TALKING_AFTER_MS = 700;
const HINT_FRESH_FROM_MS = 1200;
const HINT_FRESH_TO_MS = 15000;
const HINT_GAP_MS = 60000;
const HINT_MAX = 3;
const HINT_SHOW_MS = 6000;

export let dockSig = '';  // the call bar's content when it was last fitted

export function setDockSig(sig) {
  dockSig = sig;
}
const meter = { target: 0, shown: 0, running: false, last: 0, written: [] };
const hintRec = { sid: '', count: 0, last: -Infinity, loudSince: 0, joinShown: false, timer: 0 };
let controlAskSeen = 0;  // when this page first saw the own control request

export function pttName() {
  return PTT_KEY_NAMES[pttKey] || String(pttKey || '');
}

export function setWords(el, state) {
  attr(el, 'data-state', state);
}

export function renderMic(s) {
  const btn = /** @type {HTMLButtonElement} */ (document.getElementById('btn-mic'));
  const can = Boolean(s.can_talk);
  const talking = s.ptt ? Boolean(s.ptt_held) : !s.muted;
  setDisabled(btn, !can);
  btn.classList.toggle('cant', !can);
  const on = talking && can;
  attr(btn, 'aria-pressed', on ? 'true' : 'false');
  btn.classList.toggle('off', !on);
  let state = 'on';
  if (!can) state = 'cant';
  else if (s.ptt) state = s.ptt_held ? 'talking' : 'ptt';
  else if (s.muted) state = 'muted';
  setWords(document.getElementById('mic-words'), state);
  const names = { on: 'Mic on', muted: 'Muted - microphone off', ptt: 'Mic - push to talk, hold the key',
    talking: 'Mic - talking', cant: "Muted - you can't talk here, raise your hand to ask" };
  attr(btn, 'aria-label', names[state] + (s.ptt && can ? ` (${pttName()})` : ''));
  let tip = `Microphone (${MOD}+Shift+M)`;
  if (!can) tip = "You can't talk here - raise your hand to ask";
  else if (s.ptt) tip = `Hold ${pttName()} to talk`;
  attr(btn, 'title', tip);
  meter.target = Number(s.mic_level) || 0;
}

function onMicClick() {
  const s = lastState;
  if (!s || s.ptt || !s.can_talk) return;
  invoke('set_muted', { muted: !s.muted }).catch(() => { /* the next state shows the microphone as it is */ });
}

export function startMeter() {
  if (meter.running) return;
  meter.running = true;
  meter.last = 0;
  requestAnimationFrame(meterFrame);
}

function meterFrame(t) {
  if (currentView !== 'session' || document.hidden) {
    meter.running = false;
    return;
  }
  const dt = meter.last ? Math.min(METER_MAX_DT_MS, t - meter.last) : 0;
  meter.last = t;
  const tau = meter.target > meter.shown ? METER_RISE_MS : METER_FALL_MS;
  meter.shown += (meter.target - meter.shown) * (1 - Math.exp(-dt / tau));
  const loud = Math.min(1, meter.shown * 6);
  const bars = $$('#btn-mic .mic-bars > span');
  for (let i = 0; i < bars.length; i++) {
    const shape = 1 - Math.abs(i - 2.5) / 3.5;
    const wobble = 0.72 + 0.28 * Math.sin(t / (70 + 23 * i) + 1.7 * i);
    const scale = ((3 + 15 * loud * (0.35 + 0.65 * shape) * wobble) / 18).toFixed(3);
    if (meter.written[i] !== scale) {
      meter.written[i] = scale;
      bars[i].style.transform = `scaleY(${scale})`;
    }
  }
  // At rest the bars stand still: no frames until the next level arrives.
  if (meter.target === 0 && meter.shown < METER_REST) {
    meter.shown = 0;
    meter.running = false;
    return;
  }
  requestAnimationFrame(meterFrame);
}

// The seconds left of this member's own control request.
function controlWait(s) {
  if (Number(s.control_request_left) > 0) return Number(s.control_request_left);
  if (!controlAskSeen) controlAskSeen = Date.now();
  return Math.max(1, CONTROL_WAIT_S - Math.floor((Date.now() - controlAskSeen) / 1000));
}

export function renderControlButton(s) {
  const btn = /** @type {HTMLButtonElement} */ (document.getElementById('btn-control'));
  const asked = Boolean(s.control_requested) && !s.i_have_control;
  if (!s.control_requested) controlAskSeen = 0;
  setHidden(btn, !((s.screen_on && !s.i_am_host && s.my_role !== 'listener') || s.i_have_control));
  setDisabled(btn, Boolean(s.control_locked) && !s.i_have_control && !s.control_requested);
  btn.classList.toggle('req', asked);
  btn.classList.toggle('on', Boolean(s.i_have_control));
  const state = s.i_have_control ? 'back' : asked ? 'wait' : 'ask';
  setWords(document.getElementById('ctl-words'), state);
  if (asked) put(document.getElementById('ctl-cd'), controlWait(s));
  let tip = `Ask ${s.host_name} for control (${MOD}+Shift+K)`;
  if (s.i_have_control) tip = `Give back control (${MOD}+Shift+K)`;
  else if (asked) tip = `Waiting for ${s.host_name} - press to cancel`;
  else if (s.control_locked) tip = 'Remote control opens once you both add each other as contacts.';
  attr(btn, 'title', tip);
  const words = { back: 'Give back', wait: `Wait ${asked ? controlWait(s) : ''} s`, ask: 'Control' };
  attr(btn, 'aria-label', words[state]);
}

export function dockSignature() {
  return ['btn-hand-up', 'btn-control', 'btn-host', 'stats-ov'].map((id) => (isShown(document.getElementById(id)) ? 1 : 0)).join('');
}

function floatingPanelWidth() {
  const view = document.getElementById('v-session');
  return isNarrow() && view.classList.contains('rail-open') ? PANEL_W : 0;
}

export function fitDock() {
  const stage = document.getElementById('stage');
  const bar = document.getElementById('callbar');
  const stats = document.getElementById('stats-ov');
  if (!stage || !bar) return;
  const panel = floatingPanelWidth();
  const stageW = stage.clientWidth - panel;
  const viewBar = document.getElementById('view-bar');
  const switchW = isShown(viewBar) ? viewBar.offsetWidth : 0;
  const beside = stageW - 2 * Math.max(16, switchW + 26);
  const moved = stageW - 32;
  const statsWanted = statsOn() && Boolean(lastState);
  stats.classList.remove('squeezed');
  if (statsWanted && bar.offsetWidth > beside) {
    stats.classList.add('squeezed');
    if (switchW && bar.offsetWidth + stats.offsetWidth <= moved) stats.classList.remove('squeezed');
  }
  bar.style.maxWidth = `${Math.max(0, stageW - 24)}px`;
  bar.style.marginLeft = panel ? `${-panel / 2}px` : '';
}

export function setupCallBarFit() {
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-mic')).addEventListener('click', onMicClick);
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-control')).addEventListener('click', onControlClick);
  if (typeof ResizeObserver === 'function') {
    const watch = new ResizeObserver(() => fitDock());
    watch.observe(document.getElementById('stage'));
    watch.observe(document.getElementById('callbar'));
  }
}

// "You're muted": at most once a minute and three times a session.
export function muteHint(s) {
  const el = document.getElementById('mute-hint');
  if (roomSid() !== hintRec.sid) {
    clearTimeout(hintRec.timer);
    Object.assign(hintRec, { sid: roomSid(), count: 0, last: -Infinity, loudSince: 0, joinShown: false, timer: 0 });
    setHidden(el, true);
  }
  const mutedHere = s.status === 'live' && s.can_talk && !s.ptt && s.muted;
  if (!mutedHere) {
    hintRec.loudSince = 0;
    setHidden(el, true);
    return;
  }
  const now = Date.now();
  if ((Number(s.mic_level) || 0) > LOUD_LEVEL) {
    if (!hintRec.loudSince) hintRec.loudSince = now;
  } else {
    hintRec.loudSince = 0;
  }
  const talking = hintRec.loudSince && now - hintRec.loudSince > TALKING_AFTER_MS;
  const since = now - sessionStart;
  const fresh = since > HINT_FRESH_FROM_MS && since < HINT_FRESH_TO_MS && !hintRec.joinShown;
  if (!el.hidden || hintRec.count >= HINT_MAX || now - hintRec.last < HINT_GAP_MS || (!fresh && !talking)) return;
  if (fresh) hintRec.joinShown = true;
  hintRec.count++;
  hintRec.last = now;
  const key = singleKeys && !s.i_have_control ? 'M' : `${MOD}+Shift+M`;
  el.innerHTML = `${esc(talking ? "You're muted" : 'You joined muted')} - press <kbd>${esc(key)}</kbd> or click the mic to talk`;
  setHidden(el, false);
  clearTimeout(hintRec.timer);
  hintRec.timer = setTimeout(() => { el.hidden = true; }, HINT_SHOW_MS);
}
