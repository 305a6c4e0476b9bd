// @ts-check
// People, hands and the host role: the people list, moderation, the host
// button and the hand-over of the host role, requests to host.

import { appVersion } from './boot.js';
import { setWords } from './call_bar.js';
import { fire } from './clicks.js';
import { dawFlow } from './daw_cards.js';
import { $$, attr, drawnFromSame, esc, put, putHTML, setDisabled, setHidden, soon } from './dom.js';
import { icon } from './icons.js';
import { invoke } from './invoke.js';
import { closeModal, openModal } from './modals.js';
import { nice } from './nice.js';
import { ensureScreenPermissions } from './permissions.js';
import { releaseInput } from './remote_input.js';
import { setupChimes } from './room_news.js';
import { CONTACTS_SENTENCE, S } from './session_view.js';
import { openSharePicker, setupSharePicker } from './share_picker.js';
import { TALK_LEVEL, avatarStamp, roomAv } from './side_panel.js';
import { joined, lastState, renderState } from './state.js';
import { setupChrome } from './status_line.js';
import { toast } from './toasts.js';
import { leaveFull } from './view_modes.js';
import { ROLE, missingFor, olderThan, peerVer } from './words.js';

const HOST_UNDO_MS = 6000;
const HOST_ASK_TOAST_MS = 15000;
const PICKER_AFTER_HOST_MS = 150;
const LEVEL_KS = [0.4, 0.75, 1, 0.7, 0.45];

export let readyRoom = false;
let wasHost = false;
let releasing = false;   // this member hands the host role over: losing it is no news
let takingOver = false;  // this member asked for the host role and wants the share picker next
const openVolumes = new Set();
let askToasted = new Set();
let lastSpeakNote = '';
let peopleRowsStale = true;  // the rows were not built from the newest inputs (a slider was busy)

// Told on every state by the Open Door room, so it renders only on a change.
export function setReadyRoom(on) {
  if (readyRoom === Boolean(on)) return;
  readyRoom = Boolean(on);
  if (lastState) renderState();
}

export function markHostGivingUp() {
  releasing = true;
}

export function uniquePeople(peers) {
  const seen = new Set();
  const out = [];
  for (const p of peers || []) {
    if (!p) continue;
    const key = `${p.uid}:${Boolean(p.me)}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(p);
  }
  return out;
}

function peerTalking(p) {
  return p.level > TALK_LEVEL && !p.muted;
}

// The host's own row goes by what leaves this computer, the others' by what arrives here.
function sendsDaw(s, p) {
  const flow = dawFlow(s);
  return p.me ? flow.sending : flow.arriving;
}

function personLine(s, p) {
  if (p.control) return 'Controlling the screen';
  const parts = [];
  const asks = (s.host_asks || []).some((a) => Array.isArray(a) && a[0] === p.peer);
  const daw = s.daw || {};
  let activity = '';
  if (p.host && s.screen_on) activity = `Sharing ${s.screen_label || 'the screen'}`;
  else if (p.host && daw.host_uid && String(daw.host_uid) === String(p.uid) && sendsDaw(s, p)) activity = 'Sending DAW master';
  if (asks) parts.push('Asks to host');
  else if (activity) parts.push(activity);
  else if (!p.host) parts.push(ROLE[p.role] || p.role || '');
  const snd = (s.sounds || []).find((x) => x && x.peer === p.peer);
  if (snd) parts.push(`sharing ${snd.label}`);
  return parts.filter(Boolean).join(' · ') || 'Host';
}

function levelHtml(p) {
  if (p.muted || !p.talk) return `<span class="lvl muted">${icon('mic-off', 'sm')}</span>`;
  const loud = Math.min(1, Math.max(0, 6 * (Number(p.level) || 0)));
  const talking = peerTalking(p);
  return `<span class="lvl${talking ? ' talking' : ''}">` +
    LEVEL_KS.map((k) => `<i style="height:${talking ? Math.round(4 + k * 14 * loud) : 4}px"></i>`).join('') + '</span>';
}

// The translation script's pieces of a row, when it is loaded.
function translateBadge(p) {
  return window.HVTranslate ? window.HVTranslate.badge(p.peer) : '';
}

function translateMute(p) {
  return window.HVTranslate ? window.HVTranslate.muteBtn(p.peer, p.name) : '';
}

// The core's voice levels are of the voices this computer receives, so the
// member's own row takes the level of its microphone instead.
function withOwnLevel(s, p) {
  return p.me ? { ...p, level: Number(s.mic_level) || 0 } : p;
}

function personRow(s, peer, mod) {
  const p = withOwnLevel(s, peer);
  const talking = peerTalking(p);
  const muted = p.muted || !p.talk;
  const stateWord = muted ? 'Muted' : talking ? 'Talking' : 'Quiet';
  const missing = p.me ? [] : missingFor(p);
  const older = !p.me && olderThan(peerVer(p), appVersion);
  let tip = p.ver ? `Halvern Session ${p.ver}` : 'An older Halvern Session';
  if (missing.length) tip += ` - can't see ${missing.join(', ')}. Ask them to update.`;
  let line = personLine(s, p);
  let lineTip = line;
  if (!p.me && missing.length) line += ' · older app';
  else if (older) line += ` · app ${p.ver}, older`;
  if (!p.me && (missing.length || older)) lineTip += ` - ${tip}`;
  const asked = (s.host_asks || []).some((a) => Array.isArray(a) && a[0] === p.peer);
  let actions = '';
  if (p.hand) actions += `<span class="hand-mark" title="Raised hand${p.hand_pos ? `, number ${p.hand_pos}` : ''}">${icon('hand-fill', 'sm')}</span>`;
  const wordFor = !p.me && ((mod && p.role !== 'owner' && p.role !== 'cohost' && s.mute_all) ||
    (s.my_role === 'owner' && p.role === 'listener'));
  if (wordFor) {
    const give = !p.talk;
    const how = p.role === 'listener' && !s.mute_all ? 'voice' : 'grant';
    actions += `<button class="btn xs" data-permit="${esc(p.uid)}" data-allow="${give ? 1 : 0}" data-how="${how}" ` +
      `aria-label="${esc(`${give ? 'Give word to' : 'Take word from'} ${p.name}`)}">${give ? 'Give word' : 'Take word'}</button>`;
  }
  if (HVHost.canPromote(s, p) && joined) {
    actions += `<button class="btn xs" data-promote="${esc(p.uid)}" aria-label="${esc(`Make ${p.name} a musician`)}">Make musician</button>`;
  }
  if (HVHost.canGive(s, p)) {
    actions += `<button class="btn xs${asked ? ' primary' : ''}" data-give="${esc(p.peer)}" ` +
      `aria-label="${esc(`Make ${p.name} host${asked ? ' - asked to host' : ''}`)}">Make host</button>`;
  }
  if (p.host && !readyRoom) actions += '<span class="host-word">Host</span>';
  actions += p.me ? `<span class="lvl-wrap" role="img" aria-label="${stateWord}">${levelHtml(p)}</span>`
    : `<button class="lvl-btn" data-volfor="${esc(p.peer)}" title="Voice volume" aria-expanded="${openVolumes.has(p.peer)}" ` +
      `aria-label="${esc(`${stateWord} - voice volume for ${p.name}`)}">${levelHtml(p)}</button>`;
  let row = `<li class="person${talking ? ' talking' : ''}${p.control ? ' ctrl' : ''}" title="${esc(tip)}">` +
    `${roomAv(p.uid, p.name)}<div class="who"><div class="name">${esc(p.name)}${p.me ? ' <span class="dim">(you)</span>' : ''}</div>` +
    `<div class="line${p.control ? ' ctrlg' : ''}" title="${esc(lineTip)}">${esc(line)}</div>${p.me ? '' : translateBadge(p)}</div>` +
    `<div class="acts">${actions}</div></li>`;
  if (!p.me && openVolumes.has(p.peer)) {
    const v = Math.round((p.volume == null ? 1 : Number(p.volume)) * 100);
    row += `<li class="vol-row" data-peer="${esc(p.peer)}">${icon('volume-2', 'sm')}` +
      `<input type="range" class="range" min="0" max="200" step="1" value="${v}" data-default="100" data-vol="${esc(p.peer)}" ` +
      `aria-label="${esc(`Voice volume for ${p.name}`)}" aria-valuetext="${v}%" title="Double-click: back to 100%">` +
      `<span class="range-num num">${v}%</span>${translateMute(p)}</li>`;
  }
  return row;
}

// Everything the rows are made of; the rows are built again only when it changed.
function peopleInputs(s) {
  const daw = s.daw || {};
  const tr = window.HVTranslate ? (s.peers || []).map((p) => (p ? translateBadge(p) + translateMute(p) : '')).join('') : '';
  return [s.peers, s.host_asks, s.sounds, daw.host_uid, dawFlow(s), Number(s.mic_level) || 0, s.screen_on, s.screen_label,
    s.mute_all, s.my_role, s.i_am_host, s.host_lock, readyRoom, Boolean(joined), [...openVolumes], avatarStamp,
    appVersion, tr];
}

export function renderPeople(s) {
  const list = document.getElementById('people');
  if (!list || !s) return;
  const changed = !drawnFromSame('people', peopleInputs(s));
  if (changed) peopleRowsStale = true;
  const focused = document.activeElement;
  const busy = focused && list.contains(focused) && (focused.matches('input[type="range"]') || focused.closest('.range-edit'));
  const people = peopleRowsStale || changed ? uniquePeople(s.peers) : null;
  if (!busy && peopleRowsStale) {
    peopleRowsStale = false;
    const mod = HVHost.isMod(s);
    const markup = people.map((p) => personRow(s, p, mod)).join('');
    if (list.hvMarkup !== markup) {
      const name = focused && list.contains(focused) ? focused.getAttribute('aria-label') : null;
      putHTML(list, markup);
      if (name) {
        const again = $$('[aria-label]', list).find((el) => el.getAttribute('aria-label') === name);
        if (again) again.focus({ preventScroll: true });
      }
    }
  }
  if (changed) {
    const older = people.filter((p) => !p.me && (missingFor(p).length || olderThan(peerVer(p), appVersion))).length;
    const note = document.getElementById('people-old');
    setHidden(note, older === 0);
    put(note, older ? `${older} ${older === 1 ? 'person' : 'people'} on an older app` : '');
  }
  soon(markMoreBelow);
}

function markMoreBelow() {
  for (const id of ['people-sec', 'audio-sec']) {
    const el = document.getElementById(id);
    if (el) el.classList.toggle('more-below', el.scrollHeight - el.scrollTop - el.clientHeight > 4);
  }
}

export function renderModeration(s) {
  const mod = HVHost.isMod(s);
  setHidden(document.getElementById('mod-row'), !mod);
  const sw = /** @type {HTMLInputElement} */ (document.getElementById('sw-muteall'));
  if (document.activeElement !== sw) sw.checked = Boolean(s.mute_all);
  const hand = /** @type {HTMLButtonElement} */ (document.getElementById('btn-hand-up'));
  setHidden(hand, mod || (s.can_talk && !s.my_hand));
  attr(hand, 'aria-pressed', s.my_hand ? 'true' : 'false');
  setWords(document.getElementById('hand-words'), s.my_hand ? 'down' : 'up');
  attr(hand, 'aria-label', s.my_hand ? 'Lower hand' : 'Hand');
  const hands = s.hands || [];
  const block = document.getElementById('hands');
  setHidden(block, !(mod && hands.length));
  put(document.getElementById('hands-t'), `Hands (${hands.length})`);
  putHTML(document.getElementById('hands-list'), hands.map((h, i) => {
    const [peer, uid, name] = h;
    return `<li><span class="num">${i + 1}</span>${roomAv(uid, name)}<span class="name">${esc(name)}</span>` +
      `<button class="btn xs primary" data-hand-give="${esc(uid)}" aria-label="${esc(`Give word to ${name}`)}">Give word</button>` +
      `<button class="btn xs" data-hand-dismiss="${esc(peer)}" aria-label="${esc(`Dismiss ${name}'s hand`)}">Dismiss</button></li>`;
  }).join(''));
  if (s.speak_note && s.speak_note !== lastSpeakNote) toast('info', s.speak_note);
  lastSpeakNote = s.speak_note || '';
  const unhost = /** @type {HTMLButtonElement} */ (document.getElementById('more-unhost'));
  setHidden(unhost, !(s.i_am_host && !readyRoom));
  const rule = /** @type {HTMLButtonElement} */ (document.getElementById('more-hostrule'));
  if (rule) {
    setHidden(rule, !(s.my_role === 'owner' && joined && !readyRoom));
    attr(rule, 'aria-checked', s.host_lock ? 'true' : 'false');
  }
  askToastsFor(s);
}

export function renderHostButton(s) {
  const btn = /** @type {HTMLButtonElement} */ (document.getElementById('btn-host'));
  setHidden(btn, !s.can_host);
  const sharing = s.i_am_host && s.sharing;
  const state = HVHost.hostButton(s, sharing);
  setWords(document.getElementById('host-words'), state);
  const must = HVHost.mustAsk(s);
  setDisabled(btn, must && Boolean(s.host_asked));
  let tip = 'Your screen and DAW go out to everyone';
  if (sharing) tip = 'Stop sharing your screen - voice and DAW audio keep going';
  else if (must) tip = s.host_asked ? 'Asked - the owner or a co-host decides' : 'The owner decides who hosts here: ask to host';
  else if (s.i_am_host && s.screen_locked) tip = CONTACTS_SENTENCE;
  else if (s.i_am_host) tip = 'Pick a screen or a window to share';
  else if (s.host) tip = `Take over from ${s.host_name}: your screen and DAW go out`;
  attr(btn, 'title', tip);
  attr(btn, 'aria-label', { host: 'Share screen', stop: 'Stop sharing', ask: 'Ask to host', asked: 'Asked to host' }[state]);
}

function onHostClick() {
  const s = lastState;
  if (!s) return;
  if (HVHost.mustAsk(s)) {
    if (!s.host_asked) fire('host_ask');
    return;
  }
  if (s.i_am_host) {
    if (s.sharing) fire('stop_share');
    else void openSharePicker();
    return;
  }
  if (s.host) {
    put(document.getElementById('host-d'), `${s.host_name}'s screen and DAW audio stop for everyone, and yours go out instead. ` +
      `${s.host_name} can take it back.`);
    openModal(document.getElementById('dlg-host'), /** @type {HTMLButtonElement} */ (document.getElementById('host-cancel')));
    return;
  }
  void takeHost();
}

export async function takeHost() {
  if (!(await ensureScreenPermissions())) return;
  takingOver = true;
  fire('host_request');
}

// Called with every state before the stage is drawn.
export function trackHostRole(prev, s) {
  const host = Boolean(s.i_am_host);
  if (host && takingOver) {
    takingOver = false;
    setTimeout(() => {
      if (lastState && lastState.i_am_host && !lastState.sharing) void openSharePicker();
    }, PICKER_AFTER_HOST_MS);
  }
  if (wasHost && !host && s.host && !releasing) {
    const undo = HVHost.canUndo(s);
    toast('info', `${s.host_name} took over hosting`, 'Your screen and DAW audio stopped going out.', undo
      ? { ms: HOST_UNDO_MS, act: 'Undo', fn: () => {
        releaseInput();
        leaveFull();
        takingOver = true;
        fire('host_request');
      } }
      : {});
  }
  if (!host) releasing = false;
  wasHost = host;
}

function askToastsFor(s) {
  if (!HVHost.isMod(s)) return;
  for (const a of HVHost.newAsks(s, askToasted)) {
    const [peer, , name] = a;
    toast('info', `${name} asks to host`, 'Their screen and DAW audio would go out instead.', {
      ms: HOST_ASK_TOAST_MS, act: 'Make host', fn: () => {
        markHostGivingUp();
        fire('give_host', { peer });
      } });
  }
  askToasted = new Set((s.host_asks || []).filter(Array.isArray).map((a) => a[0]));
}

export function giveHost(el) {
  const peer = Number(el.getAttribute('data-give'));
  markHostGivingUp();
  invoke('dismiss_host_ask', { peer }).catch(() => { /* the next state shows whether the ask is still there */ });
  fire('give_host', { peer });
}

export async function promoteListener(el) {
  if (!joined) return;
  try {
    await invoke('set_member_role', { sid: joined.sid, uid: Number(el.getAttribute('data-promote')), role: 'musician' });
    toast('info', 'Made a musician', 'They reconnect by themselves in a moment.');
  } catch (e) {
    toast('warn', "Couldn't change the role", nice(e));
  }
}

export function permitVoice(el) {
  const uid = Number(el.getAttribute('data-permit'));
  const allow = el.getAttribute('data-allow') === '1';
  fire(el.getAttribute('data-how') === 'voice' ? 'voice_permit' : 'grant_speak', { uid, allow });
}

export function voiceVolumeRow(el) {
  const peer = Number(el.getAttribute('data-volfor'));
  if (openVolumes.has(peer)) openVolumes.delete(peer);
  else openVolumes.add(peer);
  const name = el.getAttribute('aria-label');
  if (S) renderPeople(S);
  const again = $$('#people [data-volfor]').find((b) => b.getAttribute('aria-label') === name);
  if (again) again.focus({ preventScroll: true });
}

export function stopHosting() {
  markHostGivingUp();
  fire('host_release');
}

export async function toggleHostRule() {
  const s = lastState;
  if (!s || !joined) return;
  const on = !s.host_lock;
  try {
    await invoke('set_host_rule', { sid: joined.sid, on });
    if (on) toast('info', 'You decide who hosts', 'Musicians ask to host and you see the request here.');
    else toast('info', 'Anyone who may host can take it', 'Musicians can take the host role again.');
  } catch (e) {
    toast('warn', "Couldn't change who decides the host", nice(e));
  }
}

export function setupPeople() {
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-host')).addEventListener('click', onHostClick);
  /** @type {HTMLButtonElement} */ (document.getElementById('host-take')).addEventListener('click', () => {
    closeModal(document.getElementById('dlg-host'));
    void takeHost();
  });
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-open-share')).addEventListener('click', () => openSharePicker());
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-hand-up')).addEventListener('click', () => {
    if (lastState) fire('raise_hand', { up: !lastState.my_hand });
  });
  /** @type {HTMLInputElement} */ (document.getElementById('sw-muteall')).addEventListener('change', (e) => fire('mute_all', { on: /** @type {HTMLInputElement} */ (e.target).checked }));
  /** @type {HTMLButtonElement} */ (document.getElementById('btn-lower-all')).addEventListener('click', () => fire('lower_all_hands'));
  document.getElementById('hands-list').addEventListener('click', (e) => {
    const give = /** @type {Element} */ (e.target).closest('[data-hand-give]');
    if (give) fire('grant_speak', { uid: Number(give.getAttribute('data-hand-give')), allow: true });
    const dismiss = /** @type {Element} */ (e.target).closest('[data-hand-dismiss]');
    if (dismiss) fire('dismiss_hand', { peer: Number(dismiss.getAttribute('data-hand-dismiss')) });
  });
  const list = document.getElementById('people');
  list.addEventListener('input', (e) => {
    const slider = /** @type {Element} */ (e.target).closest('[data-vol]');
    if (!slider) return;
    const v = Number(slider.value);
    attr(slider, 'aria-valuetext', `${v}%`);
    put(slider.parentElement.querySelector('.range-num'), `${v}%`);
    invoke('set_volume', { peer: Number(slider.getAttribute('data-vol')), volume: v / 100 }).catch(() => { /* the slider keeps the value; the next move sends it again */ });
  });
  list.addEventListener('scroll', markMoreBelow, true);
  window.addEventListener('resize', markMoreBelow);
  setupChimes();
  setupChrome();
  setupSharePicker();
}
