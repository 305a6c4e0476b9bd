// @ts-check
// Drawing the chat list: days, messages and their continuation, quotes,
// links, file cards and this member's upload cards. A key of everything
// shown skips the redraw while nothing changed.

import {
  CHAT_CONTINUE_MS, chatTextHtml, chatTime, dayLine, fileExt, isAudioFile, localDay, pairText, sizeText, splitQuote,
} from './chat_text.js';
import { chat, chatFileRule, isMine, myUid, renderBadges } from './chat.js';
import { $$, esc, putHTML, sameData } from './dom.js';
import { icon } from './icons.js';
import { signedUser } from './lobby.js';
import { roomAv } from './side_panel.js';
import { lastState } from './state.js';

const CHAT_BOTTOM_SLACK_PX = 48;
const CHAT_NEAR_END = 100;  // messages always laid out at the list's end; older ones only when in view
export const BLOCKED_KIND = "This kind of file can't be sent here. Programs, installers and scripts are blocked; audio, MIDI, " +
  'DAW projects, presets, images, video, documents and zip are fine.';
const BLOCKED_KIND_SHORT = 'Programs and installers are blocked to keep everyone safe.';
const NO_DOWNLOAD_RETRY = ['gone', 'ended', 'not_member'];

function myRole() {
  return (lastState && lastState.my_role) || '';
}

function chatKey() {
  const dls = [];
  for (const [fid, d] of chat.dls) dls.push(fid, d.state, d.got, d.size, d.retry, d.of, d.error, d.code);
  const ups = [];
  for (const u of chat.ups) if (u.sid === chat.sid) ups.push(u.key, u.state, u.done, u.error, u.retry);
  return [chat.msgs.length, chat.last, dls, ups, chat.err, chat.loaded, myUid(), myRole(), chat.rmAsk,
    localDay(Date.now()), chatFileRule];
}

function showInWord() {
  const os = document.documentElement.dataset.os;
  if (os === 'win') return 'Show in Explorer';
  if (os === 'mac') return 'Show in Finder';
  return 'Show in folder';
}

function toolBtn(act, label, iconName, data) {
  return `<button type="button" class="icon-btn sm" data-chat="${act}"${data || ''} aria-label="${esc(label)}" ` +
    `title="${esc(label)}">${icon(iconName, 'sm')}</button>`;
}

function copyLinkButton(url) {
  return `<button type="button" class="icon-btn xs chat-copy-link" data-chat="copy-link" data-url="${esc(url)}" ` +
    `aria-label="Copy link" title="Copy link">${icon('copy', 'sm')}</button>`;
}

// A name with its stem cut by the style sheet and its extension kept.
function nameHtml(name) {
  const ext = fileExt(name);
  const stem = ext ? name.slice(0, name.length - ext.length - 1) : name;
  return `<span class="fc-name" title="${esc(name)}"><span class="fc-stem">${esc(stem)}</span>` +
    `${ext ? `<span class="fc-ext">.${esc(name.slice(name.length - ext.length))}</span>` : ''}</span>`;
}

function barHtml(done, size, grey) {
  const p = size > 0 ? Math.min(100, Math.floor((done / size) * 100)) : 0;
  return `<span class="fc-bar${grey ? ' grey' : ''}"><span style="width:${p}%"></span></span>`;
}

// A file message's card; its actions end with Reply and removal.
function fileCardHtml(f) {
  const fid = String(f.id);
  const name = String(f.name || 'file');
  const audio = isAudioFile(name);
  const iconHtml = `<span class="fc-icon${audio ? ' audio' : ''}">${icon(audio ? 'file-audio' : 'file')}</span>`;
  if (f.deleted) {
    return `<div class="file-card removed" data-fid="${esc(fid)}">${iconHtml}<div class="fc-main">` +
      `<s class="fc-name">${esc(name)}</s><span class="fc-line">Removed</span></div></div>`;
  }
  const d = chat.dls.get(fid);
  const running = Boolean(d && d.state === 'run');
  let line;
  let choices = '';  // worded buttons, under the line
  let acts = '';     // icon buttons, at the card's end
  let bar = '';
  if (chat.rmAsk === fid) {
    line = '<span class="fc-line">Remove for everyone?</span>';
    choices = '<button type="button" class="btn xs" data-chat="rm-cancel">Cancel</button>' +
      '<button type="button" class="btn xs danger" data-chat="rm-yes">Remove</button>';
  } else if (!d) {
    line = `<span class="fc-line num">${esc(sizeText(f.size))}</span>`;
    acts = toolBtn('dl', `Download ${name}`, 'download');
  } else if (running) {
    const size = d.size || Number(f.size) || 0;
    const p = size > 0 ? Math.min(100, Math.floor((d.got / size) * 100)) : 0;
    line = d.retry > 0
      ? `<span class="fc-line warn">Connection dropped - trying again (${d.retry} of ${d.of || 3})</span>`
      : `<span class="fc-line num">Downloading · ${p} % · ${esc(pairText(d.got, size))}</span>`;
    bar = barHtml(d.got, size, false);
    acts = toolBtn('dl-stop', `Stop downloading ${name}`, 'circle-stop');
  } else if (d.state === 'done') {
    line = '<span class="fc-line ok">Saved to Downloads · <button type="button" class="btn-link" data-chat="show">' +
      `${esc(showInWord())}</button></span>`;
  } else if (d.state === 'clash') {
    line = `<span class="fc-line warn">${esc(d.name || name)} is already in Downloads</span>`;
    choices = '<button type="button" class="btn xs" data-chat="dl-keep">Keep both</button>' +
      '<button type="button" class="btn xs" data-chat="dl-replace">Replace</button>';
  } else {
    line = `<span class="fc-line bad">${esc(d.error || 'The download stopped.')}</span>`;
    if (NO_DOWNLOAD_RETRY.indexOf(d.code) < 0) choices = '<button type="button" class="btn xs" data-chat="dl">Try again</button>';
  }
  if (!running && !(d && d.state === 'clash') && chat.rmAsk !== fid) acts += toolBtn('reply', 'Reply', 'reply');
  const mayRemove = String(f.uploader) === myUid() || myRole() === 'owner';
  if (mayRemove && !running && chat.rmAsk !== fid) acts += toolBtn('rm', `Remove ${name} for everyone`, 'trash');
  return `<div class="file-card" data-fid="${esc(fid)}">${iconHtml}<div class="fc-main">${nameHtml(name)}${line}${bar}` +
    `${choices ? `<div class="fc-choices">${choices}</div>` : ''}</div><div class="fc-acts">${acts}</div></div>`;
}

function messageBody(m) {
  if (m.file && typeof m.file === 'object') return { html: fileCardHtml(m.file), tools: '' };
  const q = splitQuote(m.text);
  let html = '';
  if (q.quoted) {
    html += `<blockquote class="msg-quote">${q.name ? `<b>${esc(q.name)}</b>: ` : ''}${esc(q.said)}</blockquote>`;
  }
  html += `<div class="msg-text">${chatTextHtml(q.reply, copyLinkButton)}</div>`;
  return { html, tools: toolBtn('reply', 'Reply', 'reply') + toolBtn('copy', 'Copy text', 'copy') };
}

function whoName(m) {
  if (!m.author) return 'Former member';
  return m.author.name || m.author.handle || '?';
}

function messagesHtml(nowMs) {
  let out = '';
  let prev = null;
  let prevDay = null;
  const nearFrom = chat.msgs.length - CHAT_NEAR_END;
  for (const [i, m] of chat.msgs.entries()) {
    const at = Date.parse(m.created);
    const when = Number.isFinite(at) ? at : 0;
    const day = localDay(when);
    const newDay = day !== prevDay;
    if (newDay) out += `<div class="chat-day" role="separator"><span>${esc(dayLine(when, nowMs))}</span></div>`;
    const cont = !newDay && prev && prev.author && m.author && String(prev.author.uid) === String(m.author.uid) &&
      Math.abs(when - prev.at) < CHAT_CONTINUE_MS;
    const body = messageBody(m);
    const uid = m.author ? m.author.uid : 0;
    const head = cont ? '' : `<div class="msg-head">${roomAv(uid, whoName(m), 'msg-av')}<b class="msg-who">` +
      `${esc(whoName(m))}</b><time class="msg-time num">${esc(chatTime(when))}</time></div>`;
    out += `<article class="msg${cont ? ' cont' : ''}${i < nearFrom ? ' far' : ''}" data-id="${m.id}">${head}<div class="msg-body">${body.html}</div>` +
      (body.tools ? `<div class="msg-tools" role="toolbar" aria-label="Message actions">${body.tools}</div>` : '') +
      '</article>';
    prev = { author: m.author, at: when };
    prevDay = day;
  }
  return out;
}

function uploadCardHtml(u) {
  if (u.state === 'blocked') {
    return `<div class="up-card blocked" role="alert" data-up="${esc(u.key)}"><div class="fc-main">` +
      `<span class="up-t">${esc(u.name)} was not sent.</span><span class="fc-line">${esc(u.why === 'kind' ? BLOCKED_KIND_SHORT : u.error)}</span>` +
      '<div class="fc-choices"><button type="button" class="btn xs" data-chat="up-dismiss">Dismiss</button></div></div></div>';
  }
  const audio = isAudioFile(u.name);
  const hashing = u.state === 'start' || u.state === 'hash';
  const running = hashing || u.state === 'up';
  const p = u.size > 0 ? Math.min(100, Math.floor((u.done / u.size) * 100)) : 0;
  let line;
  if (hashing) line = '<span class="fc-line">Checking the file</span>';
  else if (u.state === 'up') line = `<span class="fc-line num">Sending · ${esc(pairText(u.done, u.size))}${u.retry > 0 ? ' · reconnecting' : ''}</span>`;
  else if (u.state === 'done') line = '<span class="fc-line ok">Sent</span>';
  else line = `<span class="fc-line bad">${esc(u.error)}</span>`;
  let acts = '';
  let choices = '';
  if (running) acts = `<span class="up-p num">${p} %</span>${toolBtn('up-cancel', `Cancel sending ${u.name}`, 'x')}`;
  else if (u.state === 'failed') {
    acts = toolBtn('up-retry', `Try sending ${u.name} again`, 'refresh-cw');
    choices = '<div class="fc-choices"><button type="button" class="btn xs" data-chat="up-dismiss">Dismiss</button></div>';
  }
  return `<div class="file-card up-card" data-up="${esc(u.key)}"><span class="fc-icon${audio ? ' audio' : ''}">` +
    `${icon(audio ? 'file-audio' : 'file')}</span><div class="fc-main">${nameHtml(u.name)}${line}` +
    `${running ? barHtml(u.done, u.size, hashing) : ''}${choices}</div><div class="fc-acts">${acts}</div></div>`;
}

function uploadsHtml() {
  const mine = chat.ups.filter((u) => u.sid === chat.sid && u.state !== 'cancelled');
  if (!mine.length) return '';
  const lastMsg = chat.msgs[chat.msgs.length - 1];
  const head = lastMsg && isMine(lastMsg) ? '' : `<div class="msg-head">${roomAv(myUid(), signedUser.name || 'You', 'msg-av')}` +
    '<b class="msg-who">You</b></div>';
  return `<article class="msg mine-ups">${head}<div class="msg-body">${mine.map(uploadCardHtml).join('')}</div></article>`;
}

function chatListHtml(nowMs) {
  const ups = uploadsHtml();
  let out;
  if (!chat.msgs.length && !ups) {
    out = chat.loaded
      ? '<div class="chat-empty"><p class="t-h3">No messages yet</p><p class="t-cap">Ask a question, leave a note or a link, ' +
        `or drop ${chatFileRule === 'audio_midi' ? 'an audio or MIDI file' : 'a file'} anywhere on this window - everyone in the session sees it.</p></div>`
      : '<div class="chat-empty"><span class="spinner" role="img" aria-label="Loading chat"></span></div>';
  } else {
    out = messagesHtml(nowMs) + ups;
  }
  if (chat.err) out += `<p class="chat-err" role="status">${esc(chat.err)}</p>`;
  return out;
}

function accessibleName(el) {
  return el.getAttribute('aria-label') || el.textContent.trim();
}

export function renderChat(force) {
  const list = document.getElementById('chat-list');
  if (!list) return;
  const key = chatKey();
  if (force || !sameData(key, chat.key)) {
    chat.key = key;
    const atBottom = force || list.scrollHeight - list.scrollTop - list.clientHeight <= CHAT_BOTTOM_SLACK_PX;
    const focused = list.contains(document.activeElement) && document.activeElement !== list ? document.activeElement : null;
    const focusName = focused ? accessibleName(focused) : '';
    putHTML(list, chatListHtml(Date.now()));
    if (atBottom) list.scrollTop = list.scrollHeight;
    if (focused && !focused.isConnected) {
      const again = $$('button, a', list).find((el) => accessibleName(el) === focusName);
      (again || list).focus({ preventScroll: true });
    }
  }
  renderBadges();
}
