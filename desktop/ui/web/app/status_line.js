// @ts-check
// The title bar's readouts (live chip, status line, transport, delay), the
// control notice, the host card with its live preview, the connection
// lines and the details popover.

import { fire } from './clicks.js';
import { dawFlow } from './daw_cards.js';
import { attr, esc, isShown, put, putHTML, setClass, setHidden } from './dom.js';
import { icon } from './icons.js';
import { invoke } from './invoke.js';
import { readyRoom } from './people.js';
import { decodedFps, drawnShare, frameSize, statsOn } from './screen_view.js';
import { hostKey, isViewing, refusedRoom } from './session_view.js';
import { openSharePicker } from './share_picker.js';
import { lastState, sessionStart } from './state.js';
import { currentView } from './views.js';
import { elapsedSince } from './words.js';

const LIVE_WORDS = { connecting: 'Connecting', live: 'Live', reconnecting: 'Reconnecting', stopped: 'Ended' };
const LIVE_DOTS = { connecting: 'warn', live: 'live', reconnecting: 'warn', stopped: '' };
const TRANSPORT_FRESH_MS = 8000;
const TRANSPORT_TICK_MS = 100;
const PREVIEW_MS = 1000;
const QUALITY_WORDS = { good: 'Excellent', ok: 'Good', poor: 'Weak', down: 'Offline' };
const QUALITY_TONE = { good: 'live', ok: 'live', poor: 'warn', down: 'danger' };
const MODE_WORDS = { sharp: 'sharp', max: 'sharp', smooth: 'smooth', saver: 'saver' };

let reconnSince = 0;
const transportSeen = { at: null, localAt: 0 };
let transportLabel = '';
let previewBusy = false;

function elapsed() {
  return elapsedSince(sessionStart);
}

export function renderLiveChip(s) {
  if (s.status !== 'reconnecting') reconnSince = 0;
  else if (!reconnSince) reconnSince = Date.now();
  const chip = document.getElementById('s-live');
  const refused = refusedRoom(s);
  put(document.getElementById('s-live-w'), refused ? 'Not joined' : LIVE_WORDS[s.status] || s.status);
  let clock = '';
  if (s.status === 'live') clock = elapsed();
  else if (s.status === 'reconnecting') clock = `${Math.floor((Date.now() - reconnSince) / 1000)} s`;
  // A refused room never started for this member: no clock.
  put(document.getElementById('s-live-c'), refused ? '' : clock);
  attr(chip, 'data-status', s.status);
  // Green only while live; amber while (re)connecting; grey once ended; red when refused.
  const tone = refused ? 'danger' : LIVE_DOTS[s.status];
  setClass(chip.querySelector('.dot'), tone === undefined ? 'dot warn' : `dot${tone ? ` ${tone}` : ''}`);
}

// [text, kind]: kind 'warn' or 'danger' draws its own dot.
function statusParts(s) {
  const parts = [];
  if (refusedRoom(s)) return [['Nothing is sent or played', 'danger']];
  if (!readyRoom) {
    parts.push([s.i_am_host ? 'You are hosting' : s.host ? `${s.host_name} is hosting` : 'Nobody is hosting', '']);
  }
  if (s.host) {
    const shared = [];
    if (s.screen_on || (s.i_am_host && s.sharing)) shared.push([s.screen_label || 'Screen', '']);
    const daw = s.daw || {};
    const flow = dawFlow(s);
    // Said only once the DAW link is up (or names a host): before that nothing is known either way.
    const known = Boolean(daw.connected || daw.host_uid || s.daw_note);
    const silent = known && (flow.mine ? !flow.sending : Boolean(daw.host_uid) && !flow.arriving && !flow.inPlugin);
    if (silent) shared.push(['DAW not sending', 'warn']);
    for (const snd of (s.sounds || []).slice(0, 2)) if (snd && snd.label) shared.push([snd.label, '']);
    if (s.my_sound && s.my_sound.active && s.my_sound.label) shared.push([s.my_sound.label, '']);
    parts.push(...shared);
  }
  if (s.mute_all && !readyRoom) parts.push(['Only hosts can talk', 'danger']);
  if (HVHost.isMod(s) && (s.hands || []).length) {
    const n = s.hands.length;
    parts.push([`${n} ${n === 1 ? 'hand' : 'hands'}`, 'warn']);
  }
  return parts;
}

export function renderStatusLine(s) {
  let markup = '';
  statusParts(s).forEach(([t, kind], i) => {
    if (i > 0) markup += kind === 'warn' ? ' ' : '<span class="sep"> · </span>';
    markup += kind ? `<span class="st-${kind}">${esc(t)}</span>` : esc(t);
  });
  putHTML(document.getElementById('s-host'), markup);
  renderDelay(s);
}

function delaySecs(s) {
  const q = s.quality || {};
  const daw = s.daw || {};
  const v = ((Number(q.rtt_ms) || 0) / 2 + (Number(daw.view && daw.view.buffer_ms) || 0)) / 1000;
  return v > 0 ? v : 0;
}

function renderDelay(s) {
  const btn = /** @type {HTMLButtonElement} */ (document.getElementById('sl-delay'));
  const d = delaySecs(s);
  setHidden(btn, !(d > 0 && s.status === 'live' && !s.i_am_host));
  if (btn.hidden) return;
  const x = d.toFixed(1);
  put(document.getElementById('sl-delay-v'), `${x} s`);
  btn.classList.toggle('ok', d < 0.8);
  btn.classList.toggle('warn', d >= 0.8 && d < 1.5);
  btn.classList.toggle('bad', d >= 1.5);
  attr(btn, 'title', `You hear the host's DAW about ${x} s after it plays. Fine for listening and comments, not for playing together.`);
}

// The host's bar and beat now: {bar, beat, tag, fresh, playing} or null.
export function transportNow() {
  const t = lastState && lastState.transport;
  if (!t || !t.bpm) return null;
  if (t.at_ms !== transportSeen.at) {
    transportSeen.at = t.at_ms;
    transportSeen.localAt = Date.now();
  }
  const since = Date.now() - transportSeen.localAt;
  const pos = Number(t.ppq) + (t.playing ? (since / 60000) * t.bpm : 0);
  const perBar = Math.max(1, ((t.num || 4) * 4) / (t.den || 4));
  const q = Math.max(0, pos);
  const bar = Math.floor(q / perBar) + 1;
  const beat = Math.floor(q % perBar) + 1;
  return { bar, beat, tag: `${bar}.${beat}`, fresh: Boolean(t.playing) || since <= TRANSPORT_FRESH_MS, playing: Boolean(t.playing) };
}

export function renderTransport() {
  const el = document.getElementById('transport');
  const s = lastState;
  const now = s && !s.i_am_host && s.screen_on ? transportNow() : null;
  setHidden(el, !(now && now.fresh));
  if (el.hidden) return;
  const t = s.transport;
  put(document.getElementById('tp-tag'), now.tag);
  put(document.getElementById('tp-bpm'), (Math.round(t.bpm * 10) / 10).toString());
  const sig = document.getElementById('tp-sig');
  setHidden(sig, !(t.num && t.den));
  put(sig, sig.hidden ? '' : `${t.num}/${t.den}`);
  putHTML(document.getElementById('tp-icon'), icon(t.playing ? 'play' : 'square', 'sm'));
  put(document.getElementById('tp-word'), t.playing ? 'Playing' : 'Stopped');
  setHidden(document.getElementById('tp-loop'), !t.looping);
  el.classList.toggle('playing', Boolean(t.playing));
  const key = `${now.bar}:${t.playing}`;
  if (key !== transportLabel) {
    transportLabel = key;
    attr(el, 'aria-label', `Host's DAW ${t.playing ? 'playing' : 'stopped'} at bar ${now.bar} beat ${now.beat}, ` +
      `${Math.round(t.bpm)} BPM${t.looping ? ', loop on' : ''}`);
  }
}

export function renderControlNotice(s) {
  const box = document.getElementById('ctl-act');
  const t = document.getElementById('ctl-act-t');
  const b = /** @type {HTMLButtonElement} */ (document.getElementById('ctl-act-b'));
  let markup = '';
  let button = '';
  if (s.i_am_host && s.sharing && s.control_holder) {
    markup = `<b>${esc(s.control_holder_name)}</b> is controlling your screen`;
    button = 'Stop';
  } else if (s.i_have_control) {
    const focused = document.activeElement === document.getElementById('screen');
    markup = esc(`You control ${s.host_name}'s screen - ${focused ? `${hostKey()} gives your keyboard back` : 'click to type'}`);
    button = 'Give back';
  } else if (s.control_holder) {
    markup = esc(`${s.control_holder_name} is controlling ${s.host_name}'s screen`);
  }
  setHidden(box, !markup);
  putHTML(t, markup);
  setHidden(b, !button);
  put(b, button);
  b.classList.toggle('danger', button === 'Stop');
  attr(b, 'data-act', button === 'Stop' ? 'stop-control' : button ? 'give-back' : null);
}

export function renderHostCard(s) {
  const card = document.getElementById('host-card');
  setHidden(card, !s.i_am_host);
  if (card.hidden) return;
  const sharing = Boolean(s.sharing);
  const controlled = sharing && s.control_holder;
  const chip = document.getElementById('share-chip');
  put(chip, controlled ? `${s.control_holder_name} is controlling` : sharing ? 'Shared' : 'Not shared');
  setClass(chip, `chip ${controlled ? 'warn' : sharing ? 'live' : ''}`.trim());
  put(document.getElementById('share-desc'), controlled
    ? `${s.control_holder_name} is controlling your computer. Hold Esc for 1 second, or press Stop control, to take it back.`
    : sharing ? `${s.screen_label ? `${s.screen_label}. ` : ''}Nobody controls it.` : 'Others see nothing until you share.');
  setHidden(/** @type {HTMLButtonElement} */ (document.getElementById('btn-stop-share')), !sharing);
  setHidden(/** @type {HTMLButtonElement} */ (document.getElementById('btn-change-share')), !sharing);
  setHidden(document.getElementById('host-prev'), !sharing);
  setHidden(/** @type {HTMLButtonElement} */ (document.getElementById('btn-stop-control')), !controlled);
}

export function base64Bytes(text) {
  const s = atob(text);
  const out = new Uint8ClampedArray(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

async function drawPreview() {
  const s = lastState;
  const canvas = /** @type {HTMLCanvasElement} */ (document.getElementById('host-prev'));
  if (previewBusy || !s || !s.i_am_host || !s.sharing || !isShown(canvas) || !canvas.offsetWidth) return;
  previewBusy = true;
  try {
    const p = await invoke('share_preview');
    if (p && p.rgba && p.w > 0 && p.h > 0) {
      if (canvas.width !== p.w) canvas.width = p.w;
      if (canvas.height !== p.h) canvas.height = p.h;
      const bytes = base64Bytes(p.rgba);
      if (bytes.length === p.w * p.h * 4) canvas.getContext('2d').putImageData(new ImageData(bytes, p.w, p.h), 0, 0);
    }
  } catch (e) { /* the next second tries again */ }
  previewBusy = false;
}

function pictureLine(s) {
  const q = s.quality || {};
  const sharing = s.i_am_host && s.sharing;
  if (!sharing && !isViewing(s)) return ['-', ''];
  const h = sharing ? q.send_h : frameSize().h;
  // The figure is what goes out (the host) or what is drawn (a viewer). A
  // still screen sends few pictures, which is no fault: the host's tone
  // follows the rate it plans, a viewer's the share of the host's pictures
  // it drew.
  const fps = Math.round(Number(sharing ? q.video_fps_sent : decodedFps()) || 0);
  const mode = MODE_WORDS[q.mode] || (sharing ? 'auto' : '');
  const parts = [];
  if (h) parts.push(`${h}p`);
  parts.push(`${fps} fps`);
  if (mode) parts.push(mode);
  let tone = '';
  if (sharing) {
    const planned = Number(q.video_fps) || 0;
    tone = planned < 5 ? 'danger' : planned < 12 ? 'warn' : '';
  } else {
    const share = drawnShare();
    tone = share < 0.5 ? 'danger' : share < 0.8 ? 'warn' : '';
  }
  return [parts.join(' · '), tone];
}

export function renderConnection(s) {
  const q = s.quality || {};
  const conn = document.getElementById('h-conn');
  // The link to the relay may be fine, but no voice or picture flows in a refused room.
  const word = refusedRoom(s) ? '-' : QUALITY_WORDS[q.level] || '-';
  put(conn, word);
  setClass(conn, word !== '-' && QUALITY_TONE[q.level] ? `tone-${QUALITY_TONE[q.level]}` : '');
  attr(conn, 'title', q.words || null);
  const [pic, tone] = pictureLine(s);
  const screen = document.getElementById('h-screen');
  put(screen, pic);
  setClass(screen, tone ? `tone-${tone}` : '');
  put(document.getElementById('h-voice'), Number(q.rtt_ms) > 0 ? `${(q.rtt_ms / 1000).toFixed(2)} s` : '-');
  const daw = s.daw || {};
  const sum = [];
  if (s.i_am_host && s.sharing) sum.push('Sharing');
  // The volume is of the DAW audio the app plays; while none plays here it says nothing.
  if (daw.enabled === false) sum.push('DAW muted');
  else if (dawFlow(s).playsHere) sum.push(`DAW ${Math.round((Number(daw.volume) || 0) * 100)}%`);
  if (word !== '-') sum.push(word);
  put(document.getElementById('audio-sum'), sum.join(' · '));
}

function detailRow(label, value, extra) {
  return `<div class="dt-row"><span>${esc(label)}</span><span class="num">${esc(value)}</span></div>` +
    (extra ? `<div class="dt-extra t-cap">${esc(extra)}</div>` : '');
}

export function renderDetails() {
  const el = document.getElementById('details');
  const s = lastState || {};
  const q = s.quality || {};
  const kbit = (v) => `${Number(v) || 0} kbit/s`;
  let m = '<h2 class="t-h3">Connection details</h2>';
  if (q.words) m += `<p class="t-cap">${esc(q.words)}</p>`;
  m += detailRow('Media path', q.path || 'WebSocket (TCP)', q.path ? q.path_detail : '');
  m += detailRow('Round trip to Halvern', q.rtt_ms != null ? `${q.rtt_ms} ms` : '-');
  m += detailRow('Upload', kbit(q.up_kbps));
  m += detailRow('Download', kbit(q.down_kbps));
  m += detailRow('Screen target', `${Number(q.video_kbps_target) || 0} kbit/s, ${Number(q.video_fps) || 0} fps`);
  m += detailRow('Encoder', q.encoder || '-');
  m += `<button class="btn sm" data-act="stats">${statsOn() ? 'Hide' : 'Show'} picture details in the bottom bar</button>`;
  m += detailRow('Reconnects', String(Number(q.reconnects) || 0));
  for (const pair of q.streams || []) if (Array.isArray(pair)) m += detailRow(String(pair[0]), String(pair[1]));
  m += '<p class="t-cap">Everything goes through Halvern\'s relay on port 443: voice and pictures over UDP (QUIC) when your ' +
    'network allows it, otherwise over HTTPS. No direct connections between people.</p>';
  putHTML(el, m);
}

export function toggleDetails() {
  const el = document.getElementById('details');
  if (el.hidden) {
    renderDetails();
    setHidden(el, false);
  } else {
    setHidden(el, true);
  }
}

export function setupChrome() {
  setInterval(() => {
    if (currentView === 'session' && lastState && lastState.transport) renderTransport();
  }, TRANSPORT_TICK_MS);
  setInterval(drawPreview, PREVIEW_MS);
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-stop-share')).addEventListener('click', () => fire('stop_share'));
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-change-share')).addEventListener('click', () => openSharePicker());
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-stop-control')).addEventListener('click', () => fire('revoke_control', { reason: 'stopped' }));
}
