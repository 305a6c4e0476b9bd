// @ts-check
// The audio group's "DAW audio" and "App audio" cards and the plug-in
// status poll with its notice. The DAW volume and the DAW-in-app switch are
// settings of the core; each shared sound's volume is the session's.

import { attr, drawnFromSame, esc, onClick, put, putHTML, setDisabled, setHidden } from './dom.js';
import { icon } from './icons.js';
import { invoke } from './invoke.js';
import { pluginMin } from './lobby_this_pc.js';
import { fillSlider } from './sliders.js';
import { lastState } from './state.js';
import { currentView } from './views.js';

const PLUGIN_POLL_MS = 2000;
const PLUGIN_SEEN_MS = 5000;
const SOUND_METER_GAIN = 1.4;

let pluginStatus = null;     // the last answer of plugin_status; failures keep it
let pluginAsking = false;
let dawDragging = false;     // the DAW slider is held: states leave it alone
let soundPressed = false;    // a slider of the sound list is held: the list is not rebuilt

function pluginSeen(p) {
  return Boolean(p) && typeof p.seen_ms === 'number' && p.seen_ms < PLUGIN_SEEN_MS;
}

// The line about the plug-in's version that needs doing, or '' (also when
// the plug-in was not seen lately).
function pluginNotice(p) {
  if (!pluginSeen(p)) return '';
  return pluginAdvice(p);
}

export function pluginAdvice(p) {
  const daw = p.daw || 'your DAW';
  if (p.advice === 'restart_daw') {
    return `Plugin updated to ${p.advice_version || p.installed} - restart ${daw} (or remove and re-add the plugin) to use it. ` +
      `It still runs ${p.loaded || 'the old one'}.`;
  }
  if (p.advice === 'install_bundled') return `Plugin ${p.advice_version} is ready on this computer - press Install plugin in Settings.`;
  if (p.advice === 'too_old') return `Plugin ${p.loaded} is too old for this service, and no newer one is published yet.`;
  return '';
}

// `always`: also before a view shows (the first ask at start).
async function pollPlugin(always) {
  if (pluginAsking || (!always && currentView !== 'lobby' && currentView !== 'session')) return;
  pluginAsking = true;
  try {
    pluginStatus = (await invoke('plugin_status', { min: pluginMin })) || pluginStatus;
  } catch (e) { /* the last answer stays */ }
  pluginAsking = false;
  if (currentView === 'session' && lastState) renderDawCard(lastState);
}

function stateOwnUid(s) {
  const me = (s.peers || []).find((p) => p && p.me);
  return me ? String(me.uid) : '';
}

// ---- what of the DAW master flows ----

// The one account of the DAW master that every place in the room shows. The
// DAW record's `host_uid` names who may send (the room's host counts), and
// `playing` names that stream whether or not sound comes, so neither says
// that anything flows. A receiver goes by its own playout (playing, or frames
// arriving while it fills); the sender never hears its own stream and goes by
// its plug-in, seen on this computer in Send mode.
//   mine: this member is the one to send; sending: it goes out;
//   arriving: frames of the host's stream come in; playsHere: the app plays it;
//   inPlugin: this member's own plug-in plays it.
export function dawFlow(s) {
  const daw = s.daw || {};
  const view = daw.view || {};
  const mine = Boolean(s.i_am_host) || (Boolean(daw.host_uid) && String(daw.host_uid) === stateOwnUid(s));
  const p = pluginStatus;
  const playsHere = !mine && Boolean(view.playing);
  return {
    mine,
    sending: mine && !s.daw_note && pluginSeen(p) && p.mode === 'send',
    arriving: !mine && Boolean(daw.host_uid) && (playsHere || Number(view.kbps) > 0),
    playsHere,
    inPlugin: !mine && Boolean(daw.plugin_playing),
  };
}

// ---- the DAW card ----

function dawFacts(s) {
  const daw = s.daw || {};
  const flow = dawFlow(s);
  return {
    daw,
    mine: flow.mine,
    notSending: flow.mine && !flow.sending,
    off: daw.enabled === false,
    inPlugin: flow.inPlugin,
    arriving: flow.arriving,
    playsHere: flow.playsHere,
    plays: flow.mine ? flow.sending : flow.arriving || flow.inPlugin,
  };
}

// [chip words, tone]: tone 'live' for good news, 'warn' for a warning, '' else.
function dawChip(f) {
  if (f.mine && f.notSending) return ['Not sending', 'warn'];
  if (f.mine) return ['You are sending', 'live'];
  if (f.inPlugin) return ['In your plugin', ''];
  if (f.off) return ['Muted here', ''];
  if (f.playsHere) return ['Playing', 'live'];
  if (f.arriving) return ['Buffering', 'warn'];
  return ['No DAW audio yet', ''];
}

// The codec of "DAW master (FLAC lossless)" as "FLAC 48 kHz".
function dawFormat(playing) {
  const m = /\(([^)]*)\)/.exec(String(playing || ''));
  return m ? `${m[1].replace(' lossless', '')} 48 kHz` : '48 kHz';
}

function dawLine(s, f) {
  if (f.mine && f.notSending) {
    return { text: "Your DAW audio isn't going out yet: put the Halvern plugin on your master track and set it to Send.", tip: null };
  }
  if (f.mine) return { text: 'You are sending DAW master', tip: null };
  if (f.plays) {
    const p = pluginStatus;
    const where = f.inPlugin ? `in your plugin${pluginSeen(p) && p.daw ? ` (${p.daw})` : ''}` : 'in the app';
    return { text: `${f.daw.host_name || 'Host'}'s DAW master`, tip: `Plays ${where}` };
  }
  return { text: "When the host's Halvern plugin sends the DAW master, it plays here.", tip: null };
}

function dawPluginLine(f) {
  const p = pluginStatus;
  const seen = pluginSeen(p);
  if (f.mine) {
    if (!seen) return { text: 'Plugin: not open in a DAW on this computer yet', note: true };
    const mode = p.mode ? ` (${p.mode === 'send' ? 'Send' : 'Receive'})` : '';
    return { text: `Plugin: connected in ${p.daw || 'your DAW'}${mode}`, note: false };
  }
  if (f.inPlugin) return { text: `Plays in your plugin${seen && p.daw ? ` in ${p.daw}` : ''}`, note: false };
  return { text: '', note: false };
}

function renderDawCard(s) {
  // Only this function writes the card (and the slider's own listener while
  // it is held): drawn from the same facts and slider value, it stays as it is.
  const facts = [s.daw, Boolean(s.i_am_host), stateOwnUid(s), s.daw_note, s.playing, pluginStatus, dawDragging,
    /** @type {HTMLInputElement} */ (document.getElementById('daw-vol')).value];
  if (drawnFromSame('daw-card', facts)) return;
  const f = dawFacts(s);
  const [chip, tone] = dawChip(f);
  const chipEl = document.getElementById('daw-chip');
  put(chipEl, chip);
  attr(chipEl, 'class', `chip${tone ? ` ${tone}` : ''}`);
  setHidden(chipEl, chip === 'Playing' || chip === 'You are sending');
  attr(document.getElementById('daw-dot'), 'class', `dot${tone ? ` ${tone}` : ''}`);

  const line = dawLine(s, f);
  const lineEl = document.getElementById('daw-playing');
  put(lineEl, line.text);
  attr(lineEl, 'title', line.tip);
  const fmt = document.getElementById('daw-fmt');
  put(fmt, f.plays ? dawFormat(s.playing) : '');
  setHidden(fmt, !f.plays);

  const plugin = dawPluginLine(f);
  const pluginEl = document.getElementById('daw-plugin');
  put(pluginEl, plugin.text);
  pluginEl.classList.toggle('note', plugin.note);
  setHidden(pluginEl, !plugin.text);
  const notice = pluginNotice(pluginStatus);
  put(document.getElementById('daw-restart'), notice);
  setHidden(document.getElementById('daw-restart'), !notice);
  const note = f.mine ? '' : String(s.daw_note || '');
  put(document.getElementById('daw-note'), note);
  setHidden(document.getElementById('daw-note'), !note);

  const slider = /** @type {HTMLInputElement} */ (document.getElementById('daw-vol'));
  if (!dawDragging) {
    const pct = Math.round((Number(f.daw.volume) || 0) * 100);
    if (slider.value !== String(pct)) slider.value = String(pct);
    fillSlider(slider);
    put(document.getElementById('daw-vol-v'), pct);
  }
  setDisabled(slider, f.off || f.inPlugin);
  const mute = /** @type {HTMLButtonElement} */ (document.getElementById('daw-mute'));
  attr(mute, 'aria-pressed', f.off ? 'true' : 'false');
  if (mute.hvIcon !== f.off) {
    mute.hvIcon = f.off;
    mute.innerHTML = icon(f.off ? 'volume-x' : 'volume-2');
  }
}

function setDawSetting(settings) {
  invoke('settings_set', { settings }).catch(() => { /* the switch keeps the choice; it is saved again with the next change */ });
}

// ---- the app-audio card ----

function maySound(s) {
  const policy = s.sound_policy || 'musicians';
  if (policy === 'host') return Boolean(s.i_am_host);
  if (policy === 'everyone') return true;
  return s.my_role !== 'listener';
}

export function sharingSound(s) {
  return Boolean(s && s.my_sound && s.my_sound.active);
}

function othersSounds(s) {
  return (Array.isArray(s.sounds) ? s.sounds : []).filter((x) => x && typeof x === 'object');
}

function soundTitle(x) {
  return `${x.name}'s ${x.label}`;
}

function soundVolume(x) {
  return x.volume == null ? 1 : Number(x.volume);
}

function soundRowHtml(x, canStop) {
  const title = soundTitle(x);
  const peer = esc(x.peer);
  return `<li class="snd-row" data-peer="${peer}">` +
    `<div class="snd-top"><span class="snd-what"><b>${esc(title)}</b>${x.playing ? '' : '<span class="dim"> buffering</span>'}</span>` +
    (canStop ? `<button type="button" class="btn xs" data-sndstop="${peer}" aria-label="${esc(`Stop ${title}`)}">Stop</button>` : '') +
    '</div><div class="snd-ctl">' +
    `<button type="button" class="icon-btn" data-sndmute="${peer}" aria-label="${esc(`Mute ${title}`)}" title="Mute" ` +
    `aria-pressed="${x.muted ? 'true' : 'false'}">${icon(x.muted ? 'volume-x' : 'volume-2')}</button>` +
    `<input type="range" class="range" min="0" max="200" data-default="100" data-sndvol="${peer}" ` +
    `aria-label="${esc(`Volume for ${title}`)}">` +
    '<span class="meter"><span></span></span></div></li>';
}

function meterScale(el, share) {
  const p = `${Math.round(Math.min(1, Math.max(0, share)) * 100)}%`;
  if (el && el.hvP !== p) {
    el.hvP = p;
    el.style.setProperty('--p', p);
  }
}

function renderSoundList(s, sounds) {
  const list = document.getElementById('sound-list');
  const canStop = s.my_role === 'owner' || Boolean(s.i_am_host);
  if (!soundPressed) putHTML(list, sounds.map((x) => soundRowHtml(x, canStop)).join(''));
  for (const x of sounds) {
    const row = list.querySelector(`.snd-row[data-peer="${CSS.escape(String(x.peer))}"]`);
    if (!row) continue;
    meterScale(row.querySelector('.meter > span'), (Number(x.level) || 0) * SOUND_METER_GAIN);
    const slider = row.querySelector('input[type="range"]');
    if (soundPressed) continue;
    const pct = String(Math.round(soundVolume(x) * 100));
    if (slider.value !== pct) slider.value = pct;
    attr(slider, 'aria-valuetext', `${pct}%`);
    fillSlider(slider);
  }
}

function renderSoundCard(s) {
  const mine = sharingSound(s);
  const sounds = othersSounds(s);
  const allowed = maySound(s);
  const words = mine ? 'Stop app audio' : 'Share app audio';
  for (const el of [/** @type {HTMLButtonElement} */ (document.getElementById('btn-sound')), /** @type {HTMLButtonElement} */ (document.getElementById('more-sound'))]) {
    if (!el) continue;
    setHidden(el, !(allowed || mine));
    put(el.querySelector('.words') || el, words);
  }
  const mineEl = document.getElementById('sound-mine');
  setHidden(mineEl, !mine);
  if (mine) {
    const ms = s.my_sound;
    const peaks = Array.isArray(ms.peaks) ? ms.peaks : [];
    putHTML(mineEl, `<span>You share <b>${esc(ms.label)}</b> - ${esc(ms.kbps)} kbit/s</span>` +
      (peaks.length ? '<span class="meter"><span></span></span>' : ''));
    if (peaks.length) meterScale(mineEl.querySelector('.meter > span'), Number(peaks[0]) || 0);
  }
  renderSoundList(s, sounds);
  const note = String(s.sound_note || '');
  put(document.getElementById('sound-note'), note);
  setHidden(document.getElementById('sound-note'), !note);
  setHidden(document.getElementById('sound-policy-row'), s.my_role !== 'owner');
  const policy = /** @type {HTMLSelectElement} */ (document.getElementById('sound-policy'));
  const want = s.sound_policy || 'musicians';
  if (document.activeElement !== policy && policy.value !== want) policy.value = want;
  setHidden(document.getElementById('sound-card'), !(sounds.length || mine || note));
}

function soundOf(peer) {
  return othersSounds(lastState || {}).find((x) => String(x.peer) === String(peer)) || null;
}

function onSoundListClick(e) {
  const stop = /** @type {Element} */ (e.target).closest('[data-sndstop]');
  if (stop) {
    invoke('sound_stop_peer', { peer: Number(stop.dataset.sndstop) }).catch(() => { /* the next state shows whether that sound still plays */ });
    return;
  }
  const mute = /** @type {Element} */ (e.target).closest('[data-sndmute]');
  const x = mute && soundOf(mute.dataset.sndmute);
  if (x) invoke('sound_volume', { peer: x.peer, volume: soundVolume(x), muted: !x.muted }).catch(() => { /* the next state shows the volume as it is */ });
}

function onSoundListInput(e) {
  const slider = /** @type {Element} */ (e.target).closest('[data-sndvol]');
  const x = slider && soundOf(slider.dataset.sndvol);
  if (!x) return;
  attr(slider, 'aria-valuetext', `${slider.value}%`);
  invoke('sound_volume', { peer: x.peer, volume: Number(slider.value) / 100, muted: Boolean(x.muted) }).catch(() => { /* the next state shows the volume as it is */ });
}

export function onDawCardsState(s) {
  if (currentView !== 'session' || !s) return;
  renderDawCard(s);
  renderSoundCard(s);
}

export function setupDawCards() {
  const slider = /** @type {HTMLInputElement} */ (document.getElementById('daw-vol'));
  slider.addEventListener('input', () => {
    dawDragging = true;
    put(document.getElementById('daw-vol-v'), slider.value);
    setDawSetting({ daw_volume: Number(slider.value) / 100 });
  });
  slider.addEventListener('change', () => { dawDragging = false; });
  onClick('daw-mute', () => {
    const daw = (lastState && lastState.daw) || {};
    setDawSetting({ daw_audio: daw.enabled === false });
  });
  const list = document.getElementById('sound-list');
  list.addEventListener('click', onSoundListClick);
  list.addEventListener('input', onSoundListInput);
  list.addEventListener('pointerdown', (e) => { if (/** @type {Element} */ (e.target).closest('[data-sndvol]')) soundPressed = true; });
  const release = () => {
    if (!soundPressed) return;
    soundPressed = false;
    if (lastState && currentView === 'session') renderSoundCard(lastState);
  };
  document.addEventListener('pointerup', release, true);
  document.addEventListener('pointercancel', release, true);
  /** @type {HTMLSelectElement} */ (document.getElementById('sound-policy')).addEventListener('change', (e) => {
    invoke('sound_policy', { who: /** @type {HTMLInputElement} */ (e.target).value }).catch(() => { /* the next state shows the room's policy as it is */ });
  });
  void pollPlugin(true);
  setInterval(pollPlugin, PLUGIN_POLL_MS);
}
