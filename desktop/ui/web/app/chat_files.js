// @ts-check
// Files in the chat: sending (the kind and size checks, hashing and the
// sliced, resumable upload with its retries), downloading into Downloads
// as the core reports it, and removing a file for everyone.

import { announce } from './announce.js';
import { openPanelQuietly, setRailTab } from './chat_compose.js';
import { BLOCKED_KIND, renderChat } from './chat_render.js';
import { CHAT_EXTS, CHAT_MAX_FILE_LEN, CHAT_MAX_PICK, CHAT_SLICE_LEN, fileExt } from './chat_text.js';
import { chat, chatMarkSeen, takeMessages } from './chat.js';
import { $ } from './dom.js';
import { errorAction, errorKind } from './error_kinds.js';
import { invoke, rawInvoke } from './invoke.js';
import { errorText, nice } from './nice.js';
import { roomSid } from './session_view.js';
import { panelShown } from './side_panel.js';
import { toast } from './toasts.js';

const UPLOAD_RETRIES = 5;
const UPLOAD_RETRY_BASE_MS = 1000;
const UPLOAD_SENT_SHOWN_MS = 1500;
const UPLOAD_ERROR_MAX = 240;
export const CHAT_ERROR_MAX = 200;

let uploadCount = 0;

export function findUpload(key) {
  return chat.ups.find((u) => u.key === key) || null;
}

export function findFile(fid) {
  const m = chat.msgs.find((x) => x.file && String(x.file.id) === fid);
  return m ? m.file : null;
}

export function dropUpload(u) {
  chat.ups = chat.ups.filter((x) => x !== u);
}

export function sendFiles(files) {
  if (!roomSid()) {
    toast('info', 'Join a session first', 'Files go to everyone in the session you are in.');
    return;
  }
  setRailTab('chat');
  if (!panelShown()) openPanelQuietly();
  for (const file of Array.from(files || []).slice(0, CHAT_MAX_PICK)) {
    const u = { key: `u${Date.now().toString(36)}${++uploadCount}`, sid: roomSid(), file, name: file.name || 'file',
      size: Number(file.size) || 0, done: 0, state: 'start', error: '', why: '', fid: null, retry: 0, cancel: false };
    chat.ups.push(u);
    if (!CHAT_EXTS.has(fileExt(u.name))) {
      Object.assign(u, { state: 'blocked', error: BLOCKED_KIND, why: 'kind' });
    } else if (u.size === 0) {
      Object.assign(u, { state: 'failed', error: 'The file is empty.' });
    } else if (u.size > CHAT_MAX_FILE_LEN) {
      Object.assign(u, { state: 'blocked', error: 'Files can be up to 1 GB.' });
    } else {
      void runUpload(u);
      continue;
    }
    announce(`${u.name} not sent: ${u.error}`, true);
  }
  renderChat(true);
}

async function sliceBytes(u, from, to) {
  return new Uint8Array(await u.file.slice(from, to).arrayBuffer());
}

function retryable(e) {
  return errorAction(e) === 'retry';
}

function waitMs(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The SHA-256 of the whole file, slice by slice; null after a cancel.
async function hashUpload(u) {
  u.state = 'hash';
  u.done = 0;
  renderChat();
  for (let from = 0; from < u.size; from += CHAT_SLICE_LEN) {
    if (u.cancel) {
      invoke('chat_hash_drop', { key: u.key }).catch(() => { /* the core drops an unused hash with the session */ });
      return null;
    }
    const to = Math.min(from + CHAT_SLICE_LEN, u.size);
    const last = to >= u.size;
    const answer = await rawInvoke('chat_hash', await sliceBytes(u, from, to), { 'x-key': u.key, 'x-done': last ? '1' : '0' });
    u.done = to;
    renderChat();
    if (last) return String((answer && answer.sha256) || '');
  }
  return null;
}

function takeUploadAnswer(answer, from, to, size) {
  if (answer && answer.resume !== undefined) return Math.min(Math.max(0, Number(answer.resume) || 0), size);
  const received = answer && answer.file ? Number(answer.file.received) : NaN;
  return Number.isFinite(received) ? Math.min(Math.max(0, received), size) : to;
}

async function sendSlices(u) {
  u.state = 'up';
  u.retry = 0;
  renderChat();
  let at = u.done;
  while (at < u.size) {
    if (u.cancel) return false;
    const to = Math.min(at + CHAT_SLICE_LEN, u.size);
    let answer;
    try {
      answer = await rawInvoke('chat_upload_chunk', await sliceBytes(u, at, to), { 'x-fid': String(u.fid), 'x-offset': String(at) });
    } catch (e) {
      if (u.cancel || !retryable(e) || u.retry >= UPLOAD_RETRIES) throw e;
      u.retry++;
      renderChat();
      await waitMs(UPLOAD_RETRY_BASE_MS * 2 ** u.retry);
      continue;
    }
    u.retry = 0;
    at = takeUploadAnswer(answer, at, to, u.size);
    if (answer && answer.message) {
      const added = takeMessages([answer.message]);
      if (added.length) chatMarkSeen(added[0].id);
    }
    u.done = at;
    renderChat();
  }
  return !u.cancel;
}

function failUpload(u, e) {
  const text = errorText(e).slice(0, UPLOAD_ERROR_MAX);
  const action = errorAction(e);
  if (action === 'blocked') {
    Object.assign(u, { state: 'blocked', error: text, why: '', fid: null });
  } else {
    Object.assign(u, { state: 'failed', error: text || 'The upload stopped.' });
    // A refused try, or one whose end is unknown, starts anew: the service
    // may hold none of it.
    const kind = errorKind(e);
    if (action === 'restart' || kind === 'not_answering' || kind === 'task_failed') u.fid = null;
  }
  announce(`${u.name} not sent: ${u.error}`, true);
}

export async function runUpload(u) {
  u.cancel = false;
  u.error = '';
  try {
    if (u.fid == null) {
      const sha256 = await hashUpload(u);
      if (sha256 === null || u.cancel) return;
      const started = await invoke('chat_upload_start', { sid: u.sid, name: u.name, size: u.size, sha256 });
      const f = (started && started.file) || /** @type {Partial<ChatFile>} */ ({});
      u.fid = f.id;
      u.done = Math.min(Math.max(0, Number(f.received) || 0), u.size);
      if (u.cancel) return;
    }
    if (!(await sendSlices(u))) return;
    u.state = 'done';
    announce(`${u.name} sent`);
    renderChat();
    setTimeout(() => {
      dropUpload(u);
      renderChat();
    }, UPLOAD_SENT_SHOWN_MS);
  } catch (e) {
    if (u.cancel) return;
    failUpload(u, e);
    renderChat();
  }
}

export function cancelUpload(u) {
  u.cancel = true;
  u.state = 'cancelled';
  if (u.fid != null) invoke('chat_file_delete', { fid: u.fid }).catch(() => { /* the card is gone here; the service lets an unfinished file expire */ });
  dropUpload(u);
  renderChat();
}

// ---- downloads ----

export function focusCardAction(fid) {
  const card = $(`#chat-list .file-card[data-fid="${CSS.escape(fid)}"]`);
  const next = card ? $('button', card) : null;
  if (next) next.focus({ preventScroll: true });
}

export async function startDownload(fid, mode) {
  const f = findFile(fid);
  if (!f) return;
  // The card shows the download running from the click on. The answer comes
  // from the thread that started it, so the download's own events (progress,
  // done, failed) may come first: the answer changes the card only while
  // nothing else has.
  const starting = { state: 'run', got: 0, size: Number(f.size) || 0, retry: 0, of: 0 };
  chat.dls.set(fid, starting);
  renderChat();
  let next = null;
  try {
    const answer = await invoke('chat_download', { fid: f.id, name: f.name, size: f.size, mode });
    if (answer && answer.clash) next = { state: 'clash', name: String(answer.clash) };
  } catch (e) {
    next = { state: 'error', code: 'failed', error: errorText(e).slice(0, CHAT_ERROR_MAX) };
  }
  if (next && chat.dls.get(fid) === starting) chat.dls.set(fid, next);
  renderChat();
  focusCardAction(fid);
}

export function onChatDownload(p) {
  if (!p || typeof p !== 'object' || p.fid == null) return;
  const fid = String(p.fid);
  const f = findFile(fid);
  if (p.done) {
    const name = String(p.name || (f && f.name) || '');
    chat.dls.set(fid, { state: 'done', path: String(p.path || ''), name });
    announce(`${name} saved to Downloads`);
  } else if (p.error !== undefined || p.code !== undefined) {
    const error = String(p.error || '');
    const code = String(p.code || '');
    if (errorAction(p) === 'sign_in') {
      chat.dls.delete(fid);
      toast('info', 'Signed out', 'Connect with Halvern again to download.');
    } else if (code === 'cancelled') {
      chat.dls.delete(fid);
    } else {
      chat.dls.set(fid, { state: 'error', error, code: code || 'failed' });
      announce(`Download stopped: ${error || 'The download stopped.'}`, true);
    }
  } else {
    chat.dls.set(fid, { state: 'run', got: Number(p.got) || 0, size: Number(p.size) || (f ? Number(f.size) || 0 : 0),
      retry: Number(p.retry) || 0, of: Number(p.of) || 0 });
  }
  renderChat();
}

export function showSavedFile(fid) {
  const d = chat.dls.get(fid);
  if (!d || !d.path) return;
  invoke('chat_show_file', { path: d.path }).catch((e) => toast('bad', "Can't show the file", nice(e)));
}

// ---- removing ----

export async function removeFile(fid) {
  const f = findFile(fid);
  if (!f) return;
  try {
    await invoke('chat_file_delete', { fid: f.id });
    f.deleted = true;
    chat.rmAsk = '';
    chat.key = '';  // the same messages, one card changed
    renderChat();
    announce('File removed for everyone');
    /** @type {HTMLTextAreaElement} */ (document.getElementById('chat-in')).focus();
  } catch (e) {
    toast('bad', 'Could not remove the file', nice(e));
  }
}
