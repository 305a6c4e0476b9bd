// @ts-check
// Local recording: the title bar's REC chip, the More menu's item, the
// "Record this session" dialog, the clock of a running recording and the
// toasts of its saved files. Everyone sees who records; the program writes
// only after the service confirmed that the room was told.

import { announce } from './announce.js';
import { $, attr, isShown, put, putHTML, setHidden } from './dom.js';
import { invoke, listen } from './invoke.js';
import { closeModal, openModal } from './modals.js';
import { errorText, nice } from './nice.js';
import { joined, lastState } from './state.js';
import { toast } from './toasts.js';
import { reportNeed } from './view_modes.js';
import { FEATURE_MIN, lacks } from './words.js';

const REC_TICK_MS = 1000;
const REC_TOAST_MS = 12000;
const REC_SAVED_MS = 15000;
const REC_VIDEOS = 'Videos';
const REC_ROLES = ['owner', 'cohost'];

let recSeen = null;       // peers seen recording at the last state; null before a session's first
let recSeenSid = '';
let recMine = false;      // my_rec of the last state
let recSecs = 0;
let recPaused = false;
let recBusy = false;
let recTimer = 0;
let recReelsDir = '';

function recDialog() {
  return document.getElementById('dlg-rec');
}

function mayRecord(s) {
  return Boolean(s) && (REC_ROLES.indexOf(s.my_role) >= 0 || s.i_am_host === true);
}

function recordingOthers(s) {
  const list = s && Array.isArray(s.recording) ? s.recording : [];
  return list.filter((r) => Array.isArray(r) && r[0] !== s.me).map(([peer, uid, name]) => ({ peer, uid, name: String(name || '') }));
}

const isAre = (names) => (names.length === 1 ? 'is' : 'are');

function recClock(secs) {
  const s = Math.max(0, Math.floor(Number(secs) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function recChip() {
  let chip = document.getElementById('rec-chip');
  if (chip) return chip;
  const bar = document.querySelector('#v-session .titlebar');
  if (!bar) return null;
  chip = document.createElement('span');
  chip.id = 'rec-chip';
  chip.className = 'rec-chip';
  setHidden(chip, true);
  const before = bar.querySelector('.icon-btn, .captions');
  bar.insertBefore(chip, before);
  return chip;
}

function renderRecChip(s) {
  const chip = recChip();
  if (!chip) return;
  const others = recordingOthers(s);
  const mine = Boolean(s && s.my_rec);
  const shows = mine || others.length > 0;
  if (chip.hidden !== !shows) chip.hidden = !shows;
  if (!shows) return;
  const names = others.map((o) => o.name);
  let words;
  if (mine) words = `REC ${recClock(recSecs)}${recPaused ? ' - paused, reconnecting' : ''}`;
  else words = others.length === 1 ? `REC - ${names[0]} records` : `REC - ${others.length} people record`;
  put(chip, words);
  attr(chip, 'title', mine ? 'You are recording this session on your computer. Click to stop.'
    : `${names.join(', ')} ${isAre(names)} recording this session on their computer.`);
  attr(chip, 'role', mine ? 'button' : null);
  attr(chip, 'tabindex', mine ? '0' : null);
  chip.classList.toggle('mine', mine);
}

function renderRecItem(s) {
  const item = $('#more-menu [data-act="rec"]');
  if (!item) return;
  const mine = Boolean(s && s.my_rec);
  const unavailable = !mine && !mayRecord(s);
  const key = `${mine}:${unavailable}`;
  if (item.hvKey === key) return;
  item.hvKey = key;
  const label = mine ? 'Stop recording' : 'Record this session';
  const textNode = Array.from(item.childNodes).find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
  if (textNode && textNode.textContent !== label) textNode.textContent = label;
  attr(item, 'aria-disabled', unavailable ? 'true' : null);
  attr(item, 'title', unavailable ? 'Only the owner, co-hosts and the host can record.' : null);
  item.classList.toggle('unavailable', unavailable);
}

function announceRecorders(s) {
  const sid = joined ? joined.sid : '';
  if (sid !== recSeenSid) {
    recSeenSid = sid;
    recSeen = null;
  }
  const others = recordingOthers(s);
  const now = new Set(others.map((o) => o.peer));
  if (recSeen === null) {
    if (others.length) {
      const names = others.map((o) => o.name);
      toast('warn', `${names.join(', ')} ${isAre(names)} recording this session`,
        'On their computer. You see REC at the top while it runs.', { ms: REC_TOAST_MS });
    }
  } else {
    for (const o of others) {
      if (recSeen.has(o.peer)) continue;
      toast('warn', `${o.name} started recording`, 'This session is being recorded on their computer.', { ms: REC_TOAST_MS });
      announce(`${o.name} started recording this session`, true);
    }
    for (const peer of recSeen) {
      if (!now.has(peer)) announce('Recording stopped');
    }
  }
  recSeen = now;
}

export function onRecState(s) {
  if (!s) return;
  announceRecorders(s);
  const mine = Boolean(s.my_rec);
  if (mine !== recMine) {
    recMine = mine;
    reportNeed();
    if (mine) startRecClock();
    else stopRecClock();
  }
  renderRecChip(s);
  renderRecItem(s);
  if (s.rec_note && isShown(recDialog())) put(document.getElementById('rec-error'), s.rec_note);
}

// ---- the clock ----

function startRecClock() {
  if (recTimer) return;
  recTimer = setInterval(pollRecStatus, REC_TICK_MS);
}

function stopRecClock() {
  clearInterval(recTimer);
  recTimer = 0;
  recPaused = false;
}

async function pollRecStatus() {
  let st;
  try {
    st = (await invoke('rec_status')) || {};
  } catch (e) {
    return;
  }
  if (st.error) {
    toast('bad', 'Recording stopped', String(st.error));
    void stopRecording();
    return;
  }
  if (!st.on) return;
  recSecs = Number(st.secs) || 0;
  recPaused = Boolean(st.paused);
  renderRecChip(lastState);
}

// ---- starting ----

function recStamp(d) {
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}-${two(d.getMinutes())}`;
}

function recStored(key) {
  try {
    return localStorage.getItem(key) === '1';
  } catch (e) {
    return false;
  }
}

function recStore(key, on) {
  try {
    localStorage.setItem(key, on ? '1' : '0');
  } catch (e) { /* the choice is not kept */ }
}

function recBox(id, checked, html) {
  return `<label class="rec-box"><input type="checkbox" class="check" id="${id}"${checked ? ' checked' : ''}><span>${html}</span></label>`;
}

function fillRecDialog() {
  const box = recDialog() && recDialog().querySelector('.dialog');
  if (!box) return;
  putHTML(box, '<h2 id="dlg-rec-h">Record this session</h2>' +
    '<p class="t-body">Everyone in the session sees <b>REC</b> with your name the moment you start, and so does anyone who joins later. ' +
    'The files are saved on this computer only, in Music &gt; Halvern Session. Nothing is uploaded.</p>' +
    '<div class="rec-boxes">' +
    recBox('rec-picture', true, '<b>Picture</b> - the shared screen, as a movie with the mix you hear') +
    recBox('rec-stems', recStored('hv.rec.stems'), '<b>Separate audio tracks</b> - DAW and app audio, other voices, your microphone (24-bit WAV)') +
    recBox('rec-reels', recStored('hv.rec.reels'), '<b>Record for reels</b> - a vertical 9:16 video: the shared screen centred, ' +
      `cameras stacked below, with the mix. Saved in ${REC_VIDEOS} &gt; Halvern Session`) +
    '</div>' +
    '<p class="t-cap">Your microphone is recorded only while it is on. Recording stops when you leave.</p>' +
    '<p id="rec-error" class="rec-error" role="alert"></p>' +
    '<div class="actions"><button type="button" class="btn" data-act="rec-cancel">Cancel</button>' +
    '<button type="button" id="rec-go" class="btn primary">Start recording</button></div>');
  /** @type {HTMLButtonElement} */ (document.getElementById('rec-go')).addEventListener('click', startRecording);
}

export function openRecord() {
  const s = lastState;
  if (s && s.my_rec) {
    void stopRecording();
    return;
  }
  if (!mayRecord(s)) {
    toast('info', 'Recording is for the owner, co-hosts and the host', 'Ask one of them to record, or to make you host.');
    return;
  }
  const older = (Array.isArray(s.peers) ? s.peers : []).filter((p) => p && p.peer !== s.me && lacks(p, 'rec'));
  if (older.length) {
    const more = older.length > 1 ? ` ${older.length - 1} more need it too.` : '';
    toast('warn', `${older[0].name || 'Someone'}'s app is older - ask them to update for recording`,
      `Recording needs Halvern Session ${FEATURE_MIN.rec.ver} or newer for everyone in the session, so they can see it is on.${more}`,
      { ms: REC_TOAST_MS });
    return;
  }
  fillRecDialog();
  openModal(recDialog(), /** @type {HTMLButtonElement} */ (document.getElementById('rec-go')));
}

export function cancelRecord() {
  closeModal(recDialog());
}

async function startRecording() {
  if (recBusy) return;
  const checked = (id) => Boolean(document.getElementById(id) && document.getElementById(id).checked);
  const picture = checked('rec-picture');
  const stems = checked('rec-stems');
  const reels = checked('rec-reels');
  recStore('hv.rec.stems', stems);
  recStore('hv.rec.reels', reels);
  const error = document.getElementById('rec-error');
  if (!picture && !stems && !reels) {
    put(error, 'Pick at least one thing to record.');
    return;
  }
  put(error, '');
  const go = /** @type {HTMLButtonElement} */ (document.getElementById('rec-go'));
  recBusy = true;
  if (go) go.disabled = true;
  try {
    const answer = (await invoke('rec_start', { picture, stems, reels, stamp: recStamp(new Date()) })) || { dir: '', reels_dir: '' };
    recReelsDir = answer.reels_dir || '';
    recSecs = 0;
    recPaused = false;
    closeModal(recDialog());
    announce('Recording. Everyone sees REC.', true);
  } catch (e) {
    put(error, errorText(e));
  } finally {
    recBusy = false;
    if (go) go.disabled = false;
  }
}

// ---- stopping and the saved files ----

function folderOf(file) {
  const f = String(file);
  const at = Math.max(f.lastIndexOf('/'), f.lastIndexOf('\\'));
  return at > 0 ? f.slice(0, at) : f;
}

function showRecFolder(path) {
  invoke('rec_open_folder', { path }).catch(() => { /* the file manager did not open; the notice keeps the folder's name */ });
}

function recSavedToasts(saved) {
  const r = saved || {};
  if (r.error) toast('bad', 'Recording stopped', String(r.error));
  const files = Array.isArray(r.files) ? r.files.map(String) : [];
  const reels = files.find((f) => f.endsWith(' - reels.mov'));
  // The reels video is saved in the videos folder, not in Music.
  const n = files.filter((f) => f !== reels).length;
  toast('info', 'Recording saved',
    `${n} file${n === 1 ? '' : 's'} in Music > Halvern Session${reels ? `, the reels video in ${REC_VIDEOS} > Halvern Session` : ''}.`,
    { act: 'Show in folder', fn: () => showRecFolder(r.dir), ms: REC_SAVED_MS });
  if (reels) {
    const folder = recReelsDir || folderOf(reels);
    toast('info', 'Reels video saved', 'Vertical 9:16, ready to post.',
      { act: 'Show in folder', fn: () => showRecFolder(folder), ms: REC_SAVED_MS });
  }
}

async function stopRecording() {
  stopRecClock();
  try {
    recSavedToasts(await invoke('rec_stop'));
  } catch (e) {
    toast('bad', 'Could not finish the recording', nice(e));
  }
}

export function setupRecording() {
  const chip = recChip();
  if (chip) {
    chip.addEventListener('click', () => { if (recMine) void stopRecording(); });
    chip.addEventListener('keydown', (e) => {
      if (!recMine || (e.key !== 'Enter' && e.key !== ' ')) return;
      e.preventDefault();
      void stopRecording();
    });
  }
  void listen('rec-saved', recSavedToasts);
}
