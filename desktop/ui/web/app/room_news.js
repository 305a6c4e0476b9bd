// @ts-check
// News of the room: join and leave cues with their chimes and presence
// toasts, and the screen-reader announcements of what changed.

import { announce } from './announce.js';
import { readyRoom } from './people.js';
import { hostKey } from './session_view.js';

const CHIME_GAP_MS = 700;
const PRESENCE_MAX = 3;
const PRESENCE_SHOW_MS = 3200;
const PRESENCE_OUT_MS = 250;
// kind -> [low-pass Hz, first note Hz, second note Hz, second note after s, peak, length s]
const CHIMES = {
  join: [4500, 659.25, 987.77, 0.085, 0.1, 0.45],
  leave: [2400, 698.46, 523.25, 0.12, 0.055, 0.55],
  msg: [2400, 1174.66, 1567.98, 0.07, 0.07, 0.3],
};
const PARTIALS = [[1, 1], [2, 0.16], [3, 0.05]];

const cues = new HVPresence.PresenceCues();
let joinSound = true;

export function setJoinSound(on) {
  joinSound = on;
}
let audioCtx = null;
const lastChime = {};

export function stepPresence(state, now) {
  const got = cues.step(state, now);
  if (got.join.length) presence('join', got.join);
  if (got.leave.length) presence('leave', got.leave);
}

function audioContext() {
  if (!audioCtx) {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    if (!Ctx) return null;
    try {
      audioCtx = new Ctx();
    } catch (e) {
      return null;
    }
  }
  return audioCtx;
}

function playNote(ctx, out, at, freq, peak, len) {
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(0.0001, at);
  gain.gain.exponentialRampToValueAtTime(peak, at + 0.012);
  gain.gain.exponentialRampToValueAtTime(0.0001, at + len);
  gain.connect(out);
  for (const [mult, level] of PARTIALS) {
    const osc = ctx.createOscillator();
    osc.type = 'sine';
    osc.frequency.value = freq * mult;
    const g = ctx.createGain();
    g.gain.value = level;
    osc.connect(g);
    g.connect(gain);
    osc.start(at);
    osc.stop(at + len + 0.05);
  }
}

export function playChime(kind) {
  const c = CHIMES[kind];
  const ctx = audioContext();
  if (!c || !ctx) return;
  const [cutoff, f1, f2, second, peak, len] = c;
  try {
    const filter = ctx.createBiquadFilter();
    filter.type = 'lowpass';
    filter.frequency.value = cutoff;
    filter.connect(ctx.destination);
    const t = ctx.currentTime + 0.02;
    playNote(ctx, filter, t, f1, peak, len);
    playNote(ctx, filter, t + second, f2, peak, len);
  } catch (e) { /* no sound this time */ }
}

function chime(kind) {
  const now = Date.now();
  if (lastChime[kind] !== undefined && now - lastChime[kind] < CHIME_GAP_MS) return;
  lastChime[kind] = now;
  const ctx = audioContext();
  if (!ctx) return;
  if (ctx.state === 'suspended') ctx.resume().then(() => playChime(kind), () => { /* a chime the browser will not play is skipped */ });
  else playChime(kind);
}

function presenceWords(kind, names) {
  let who = names[0];
  if (names.length === 2) who = `${names[0]} and ${names[1]}`;
  else if (names.length > 2) who = `${names[0]} and ${names.length - 1} others`;
  return `${who} ${kind === 'join' ? 'joined' : 'left'}`;
}

function presence(kind, names) {
  if (joinSound) chime(kind);
  const area = document.getElementById('presence');
  if (!area) return;
  const pill = document.createElement('div');
  pill.className = 'presence-toast';
  pill.innerHTML = '<span class="dot live"></span>';
  pill.append(document.createTextNode(presenceWords(kind, names)));
  area.append(pill);
  while (area.children.length > PRESENCE_MAX) area.firstElementChild.remove();
  requestAnimationFrame(() => pill.classList.add('in'));
  setTimeout(() => {
    pill.classList.remove('in');
    setTimeout(() => pill.remove(), PRESENCE_OUT_MS);
  }, PRESENCE_SHOW_MS);
}

export function setupChimes() {
  const early = () => audioContext();
  window.addEventListener('pointerdown', early, { once: true, capture: true });
  window.addEventListener('keydown', early, { once: true, capture: true });
}

function peerNames(s) {
  const m = new Map();
  for (const p of (s && s.peers) || []) if (p) m.set(String(p.uid), p.name || 'Someone');
  return m;
}

// Whether two states list the same members under the same names, in order.
function sameNames(a, b) {
  const x = (a && a.peers) || [];
  const y = (b && b.peers) || [];
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    const p = x[i];
    const q = y[i];
    if (p !== q && !(p && q && p.uid === q.uid && p.name === q.name)) return false;
  }
  return true;
}

export function announceDiff(prev, s) {
  if (!prev) return;
  if (!sameNames(prev, s)) {
    const before = peerNames(prev);
    const now = peerNames(s);
    for (const [uid, name] of now) if (!before.has(uid)) announce(`${name} joined`);
    for (const [uid, name] of before) if (!now.has(uid)) announce(`${name} left`);
  }
  if (prev.host !== s.host || prev.i_am_host !== s.i_am_host) {
    announce(s.i_am_host ? 'You are now the host' : s.host ? `${s.host_name} is now the host` : 'Nobody hosts now');
  }
  if (!prev.i_have_control && s.i_have_control) {
    announce(`You control the host's computer. ${hostKey()} gives your keyboard back.`, true);
  } else if (prev.i_have_control && !s.i_have_control) {
    announce(s.control_note || 'Control ended', true);
  }
  const reqs = s.control_requests || [];
  if (s.i_am_host && reqs.length > (prev.control_requests || []).length) {
    announce(`${reqs[reqs.length - 1][1]} asks to control your computer`, true);
  }
  if (s.i_am_host && s.control_holder && !prev.control_holder) {
    announce(`${s.control_holder_name} is controlling your computer. Hold Esc for 1 second to take it back.`, true);
  }
  const hadHand = new Set((prev.hands || []).map((h) => String(h[1])));
  for (const h of s.hands || []) if (!hadHand.has(String(h[1]))) announce(`${h[2]} raised a hand`);
  if (!readyRoom && Boolean(prev.mute_all) !== Boolean(s.mute_all)) {
    announce(s.mute_all ? 'Only hosts can talk now. Raise your hand to speak.' : 'Everyone can talk again');
  }
  if (prev.status !== 'reconnecting' && s.status === 'reconnecting') announce('Connection lost, reconnecting', true);
  if (prev.status === 'reconnecting' && s.status === 'live') announce('Reconnected');
  if (prev.status === 'live' && Boolean(prev.can_talk) !== Boolean(s.can_talk)) {
    announce(s.can_talk ? 'You can talk now' : "You can't talk now");
  }
}
