// @ts-check
// Writing in the chat: the field and its counter, quoting, sending, the
// list's buttons, files dropped anywhere on the window, the side panel's
// folding groups and the chat's entry points for the rest of the page.

import { announce } from './announce.js';
import {
  CHAT_ERROR_MAX, cancelUpload, dropUpload, findFile, findUpload, focusCardAction, onChatDownload, removeFile,
  runUpload, sendFiles, showSavedFile, startDownload,
} from './chat_files.js';
import { renderChat } from './chat_render.js';
import { CHAT_COUNT_FROM, CHAT_MAX_LEN, quoteLine } from './chat_text.js';
import { CHAT_FIRST_POLL_MS, chat, chatMarkSeen, chatPoll, chatWake, renderBadges, takeMessages } from './chat.js';
import { readLocal, writeLocal } from './device_store.js';
import { $, attr, onClick, put } from './dom.js';
import { invoke, listen } from './invoke.js';
import { errorText, nice } from './nice.js';
import { renderPeople } from './people.js';
import { S, plural, roomSid } from './session_view.js';
import { applyPanel, isNarrow, panelShown, setPanelOff } from './side_panel.js';
import { toast } from './toasts.js';
import { currentView } from './views.js';

const CHAT_FIELD_MAX_PX = 120;
const RAIL_GROUPS_KEY = 'hv.rail.groups';
const RAIL_GROUP_DEFAULTS = { people: true, audio: false };

let dragDepth = 0;

function chatField() {
  return /** @type {HTMLTextAreaElement} */ (document.getElementById('chat-in'));
}

function composedLength() {
  const n = chatField().value.length;
  return chat.quote ? n + chat.quote.line.length + 1 : n;
}

function updateComposer() {
  const field = chatField();
  field.style.height = 'auto';
  field.style.height = `${Math.min(field.scrollHeight, CHAT_FIELD_MAX_PX)}px`;
  const n = composedLength();
  /** @type {HTMLButtonElement} */ (document.getElementById('chat-send')).disabled = chat.sending || !field.value.trim() || n > CHAT_MAX_LEN;
  const count = document.getElementById('chat-count');
  count.hidden = n < CHAT_COUNT_FROM;
  put(count, `${n} / ${CHAT_MAX_LEN}`);
  count.classList.toggle('over', n > CHAT_MAX_LEN);
}

export function drawQuote() {
  const bar = document.getElementById('chat-quote');
  if (!bar) return;
  bar.hidden = !chat.quote;
  put(document.getElementById('chat-quote-t'), chat.quote ? chat.quote.line.slice(2) : '');
  if (chatField()) updateComposer();
}

function quoteMessage(id) {
  const m = chat.msgs.find((x) => x.id === id);
  if (!m) return;
  chat.quote = { id, line: quoteLine(m) };
  drawQuote();
  chatField().focus();
  announce('Quoting. Write your reply.');
}

function dropQuote() {
  chat.quote = null;
  drawQuote();
}

async function chatSendNow() {
  const field = chatField();
  const typed = field.value.trim();
  const sid = roomSid();
  if (!typed || !sid || chat.sending) return;
  const text = chat.quote ? `${chat.quote.line}\n${typed}` : typed;
  if (text.length > CHAT_MAX_LEN) return;
  chat.sending = true;
  updateComposer();
  try {
    const m = await invoke('chat_send', { sid, text });
    field.value = '';
    chat.quote = null;
    drawQuote();
    if (chat.sid === sid) {
      const added = takeMessages([m]);
      if (added.length) chatMarkSeen(added[0].id);
    }
    renderChat(true);
  } catch (e) {
    toast('bad', 'Message not sent', errorText(e).slice(0, CHAT_ERROR_MAX));
  } finally {
    chat.sending = false;
    updateComposer();
  }
}

function onChatFieldKey(e) {
  e.stopPropagation();  // single-key shortcuts never fire while typing
  if (e.key === 'Escape' && chat.quote) {
    e.preventDefault();
    dropQuote();
  } else if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
    e.preventDefault();
    void chatSendNow();
  }
}

function copyToClipboard(textToCopy, word) {
  const clip = navigator.clipboard;
  if (!clip) return;
  clip.writeText(textToCopy).then(() => toast('info', word), () => { /* a refused clipboard copies nothing; the text stays on screen */ });
}

function onChatListClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const link = t.closest('a.chat-link');
  if (link) {
    e.preventDefault();
    invoke('chat_open_link', { url: link.dataset.url }).catch((err) => toast('bad', "Can't open that link", nice(err)));
    return;
  }
  const b = t.closest('[data-chat]');
  if (!b) return;
  const act = b.dataset.chat;
  const msg = b.closest('.msg');
  const id = msg ? Number(msg.dataset.id) : 0;
  const card = b.closest('[data-fid]') || (msg ? $('[data-fid]', msg) : null);
  const fid = card ? card.dataset.fid : '';
  const upEl = b.closest('[data-up]');
  const u = upEl ? findUpload(upEl.dataset.up) : null;
  switch (act) {
    case 'copy-link': copyToClipboard(b.dataset.url, 'Link copied'); break;
    case 'copy': {
      const m = chat.msgs.find((x) => x.id === id);
      if (m) copyToClipboard(String(m.text || ''), 'Message copied');
      break;
    }
    case 'reply': quoteMessage(id); break;
    case 'dl': void startDownload(fid, 'ask'); break;
    case 'dl-keep': void startDownload(fid, 'keep'); break;
    case 'dl-replace': void startDownload(fid, 'replace'); break;
    case 'dl-stop': invoke('chat_download_cancel', { fid: findFile(fid) ? findFile(fid).id : fid }).catch(() => { /* the download ends with its own chat-dl event either way */ }); break;
    case 'show': showSavedFile(fid); break;
    case 'rm':
      chat.rmAsk = fid;
      renderChat();
      focusCardAction(fid);
      break;
    case 'rm-cancel':
      chat.rmAsk = '';
      renderChat();
      break;
    case 'rm-yes': void removeFile(fid); break;
    case 'up-cancel': if (u) cancelUpload(u); break;
    case 'up-retry': if (u) void runUpload(u); break;
    case 'up-dismiss':
      if (u) dropUpload(u);
      renderChat();
      break;
    default: break;
  }
}

function onChatListKey(e) {
  if (e.key === 'Escape' && chat.rmAsk) {
    e.preventDefault();
    e.stopPropagation();
    chat.rmAsk = '';
    renderChat();
  }
}

// ---- the side panel ----

export function openPanelQuietly() {
  const view = document.getElementById('v-session');
  if (isNarrow()) {
    view.classList.add('rail-open');
  } else {
    setPanelOff(false);
  }
  applyPanel();
}

function readGroups() {
  const groups = { ...RAIL_GROUP_DEFAULTS };
  try {
    const stored = JSON.parse(readLocal(RAIL_GROUPS_KEY) || '{}');
    for (const name of Object.keys(groups)) if (stored && typeof stored[name] === 'boolean') groups[name] = stored[name];
  } catch (e) { /* the defaults */ }
  return groups;
}

function drawGroups(groups) {
  for (const name of Object.keys(RAIL_GROUP_DEFAULTS)) {
    const sec = document.getElementById(`${name}-sec`);
    if (sec) sec.classList.toggle('folded', !groups[name]);
    attr(document.getElementById(`${name}-t`), 'aria-expanded', groups[name] ? 'true' : 'false');
  }
}

function toggleGroup(group, on) {
  const groups = readGroups();
  if (!(group in groups)) return;
  groups[group] = typeof on === 'boolean' ? on : !groups[group];
  writeLocal(RAIL_GROUPS_KEY, JSON.stringify(groups));
  drawGroups(groups);
  if (group === 'people' && groups.people && S) renderPeople(S);
}

export function setRailTab(tab, focus) {
  if (tab === 'people') {
    toggleGroup('people', true);
    if (focus) /** @type {HTMLButtonElement} */ (document.getElementById('people-t')).focus();
    return;
  }
  if (tab !== 'chat') return;
  renderChat(true);
  chatMarkSeen();
  renderBadges();
  if (focus) chatField().focus();
}

export function openChat(focus) {
  setRailTab('chat', focus);
}

// ---- drag and drop over the whole window ----

function carriesFiles(e) {
  return Boolean(e.dataTransfer && Array.from(e.dataTransfer.types || []).indexOf('Files') >= 0);
}

function dropWelcome() {
  return Boolean(roomSid()) && currentView === 'session';
}

function showDrop(e) {
  setRailTab('chat');
  if (!panelShown()) openPanelQuietly();
  const items = e.dataTransfer && e.dataTransfer.items
    ? Array.from(e.dataTransfer.items).filter((i) => i.kind === 'file').length : 0;
  put(document.getElementById('chat-drop-t'), items ? plural(items, 'file', 'files') : '');
  document.getElementById('chat-drop').hidden = false;
  document.getElementById('chat-form').classList.add('drop');
}

function hideDrop() {
  document.getElementById('chat-drop').hidden = true;
  document.getElementById('chat-form').classList.remove('drop');
}

function setupDrop() {
  window.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    dragDepth++;
    if (dragDepth === 1 && dropWelcome()) showDrop(e);
  });
  window.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = dropWelcome() ? 'copy' : 'none';
  });
  window.addEventListener('dragleave', (e) => {
    if (!carriesFiles(e)) return;
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) hideDrop();
  });
  window.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();  // the web view never opens a dropped file
    dragDepth = 0;
    hideDrop();
    if (dropWelcome()) sendFiles(e.dataTransfer.files);
  });
}

export function setupChat() {
  const field = chatField();
  field.addEventListener('input', updateComposer);
  field.addEventListener('keydown', onChatFieldKey);
  document.getElementById('chat-form').addEventListener('submit', (e) => {
    e.preventDefault();
    void chatSendNow();
  });
  /** @type {HTMLButtonElement} */ (document.getElementById('chat-quote-x')).addEventListener('click', () => {
    dropQuote();
    field.focus();
  });
  const picker = /** @type {HTMLInputElement} */ (document.getElementById('chat-file'));
  /** @type {HTMLButtonElement} */ (document.getElementById('chat-attach')).addEventListener('click', () => picker.click());
  picker.addEventListener('change', () => {
    sendFiles(picker.files);
    picker.value = '';
  });
  const list = document.getElementById('chat-list');
  list.addEventListener('click', onChatListClick);
  list.addEventListener('auxclick', (e) => {
    if (e.target instanceof Element && /** @type {Element} */ (e.target).closest('a.chat-link')) e.preventDefault();
  });
  list.addEventListener('keydown', onChatListKey);
  for (const name of Object.keys(RAIL_GROUP_DEFAULTS)) onClick(`${name}-t`, () => toggleGroup(name));
  drawGroups(readGroups());
  setupDrop();
  void listen('chat-dl', onChatDownload);
  window.addEventListener('focus', chatWake);
  document.addEventListener('visibilitychange', chatWake);
  document.addEventListener('hv:view', () => renderChat());
  window.addEventListener('resize', () => renderBadges());
  updateComposer();
  setTimeout(chatPoll, CHAT_FIRST_POLL_MS);
}
