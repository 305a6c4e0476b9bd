// @ts-check
// The chat's texts without the page: file kinds and sizes, quotes, links as
// markup around escaped text, and the day lines.

import { dayText, timeText } from './dates.js';
import { esc } from './dom.js';

export const CHAT_SLICE_LEN = 8388608;
export const CHAT_MAX_FILE_LEN = 1073741824;
export const CHAT_MAX_PICK = 20;
export const CHAT_MAX_LEN = 4000;
export const CHAT_COUNT_FROM = 3600;
export const CHAT_KEEP = 2000;
export const CHAT_CONTINUE_MS = 5 * 60000;
const QUOTE_SAID_MAX = 160;
const QUOTE_WHO_MAX = 60;
const KIB = 1024;
const MIB = 1048576;
const GIB = 1073741824;

// The service's list; the first fourteen are audio and MIDI.
const CHAT_AUDIO_EXTS = ['wav', 'wave', 'aif', 'aiff', 'flac', 'mp3', 'm4a', 'aac', 'ogg', 'opus', 'alac', 'caf', 'mid', 'midi'];
export const CHAT_EXTS = new Set([...CHAT_AUDIO_EXTS,
  'flp', 'als', 'alp', 'adg', 'adv', 'agr', 'ptx', 'pts', 'cpr', 'rpp', 'song', 'bwproject', 'logicx', 'band',
  'fxp', 'fxb', 'vstpreset', 'nmsv', 'h2p', 'serumpreset', 'vital', 'nki', 'nkm', 'sfz', 'sf2',
  'jpg', 'jpeg', 'png', 'gif', 'webp', 'heic', 'mp4', 'mov', 'm4v', 'webm',
  'pdf', 'txt', 'md', 'rtf', 'csv', 'docx', 'xlsx', 'pptx', 'pages', 'numbers', 'key', 'zip']);

// Lower case; '' when the name has none (".wav" alone has none).
export function fileExt(name) {
  const n = String(name == null ? '' : name);
  const dot = n.lastIndexOf('.');
  if (dot <= 0) return '';
  const ext = n.slice(dot + 1);
  if (ext.length < 1 || ext.length > 16 || /[/\\]/.test(ext)) return '';
  return ext.toLowerCase();
}

export function isAudioFile(name) {
  return CHAT_AUDIO_EXTS.indexOf(fileExt(name)) >= 0;
}

export function sizeText(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n >= GIB) return `${(n / GIB).toFixed(2)} GB`;
  if (n >= MIB) return `${n >= 100 * MIB ? Math.round(n / MIB) : (n / MIB).toFixed(1)} MB`;
  if (n >= KIB) return `${Math.round(n / KIB)} KB`;
  return `${n} B`;
}

// "14 of 22 MB": both numbers in the total's unit.
export function pairText(got, total) {
  const t = Math.max(0, Number(total) || 0);
  const g = Math.max(0, Number(got) || 0);
  if (t < MIB) return `${sizeText(g)} of ${sizeText(t)}`;
  const [unit, word] = t >= GIB ? [GIB, 'GB'] : [MIB, 'MB'];
  const digits = t / unit >= 10 ? 0 : 1;
  return `${(g / unit).toFixed(digits)} of ${(t / unit).toFixed(digits)} ${word}`;
}

// A text that opens with "> " lines and has another line: {name, said,
// reply}; otherwise {name: '', said: '', reply: text, quoted: false}.
export function splitQuote(text) {
  const t = String(text == null ? '' : text);
  const lines = t.split('\n');
  let n = 0;
  while (n < lines.length && lines[n].startsWith('> ')) n++;
  if (n === 0 || n === lines.length) return { quoted: false, name: '', said: '', reply: t };
  const quote = lines.slice(0, n).map((l) => l.slice(2)).join(' ');
  const colon = quote.indexOf(': ');
  const named = colon >= 1 && colon <= QUOTE_WHO_MAX;
  const rest = lines.slice(n);
  while (rest.length && rest[0].trim() === '') rest.shift();
  return { quoted: true, name: named ? quote.slice(0, colon) : '', said: named ? quote.slice(colon + 2) : quote,
    reply: rest.join('\n') };
}

function collapse(text) {
  return String(text == null ? '' : text).replace(/\s+/g, ' ').trim();
}

export function authorWord(author) {
  return (author && (author.name || author.handle)) || 'Someone';
}

// The line a reply starts with: "> {who}: {said}".
export function quoteLine(msg) {
  const who = authorWord(msg.author).replace(/[\r\n:]/g, ' ').slice(0, QUOTE_WHO_MAX);
  let said = msg.file ? `File: ${msg.file.name}` : collapse(splitQuote(msg.text).reply);
  if (said.length > QUOTE_SAID_MAX) said = `${said.slice(0, QUOTE_SAID_MAX - 1)}…`;
  return `> ${who}: ${said}`;
}

// What a notification says of a message.
export function alertWhat(msg) {
  if (msg.file) return `Sent a file: ${msg.file.name}`;
  return collapse(splitQuote(msg.text).reply).slice(0, QUOTE_SAID_MAX);
}

const LINK_RUN = /https?:\/\/[^\s<>"'`]+/gi;
const LINK_TAIL = /[.,;:!?)\]}]+$/;

// Escaped text with every link as markup; `copyButton(url)` gives the
// markup that follows each link.
export function chatTextHtml(text, copyButton) {
  const t = String(text == null ? '' : text);
  let out = '';
  let at = 0;
  for (const m of t.matchAll(LINK_RUN)) {
    const url = m[0].replace(LINK_TAIL, '');
    const shown = url.replace(/^https?:\/\//i, '').replace(/^www\./i, '');
    if (!shown) continue;
    out += esc(t.slice(at, m.index));
    out += `<a class="chat-link" href="${esc(url)}" data-url="${esc(url)}" title="${esc(url)} - opens in your browser">` +
      `${esc(shown)}</a>${copyButton ? copyButton(url) : ''}`;
    at = m.index + url.length;
  }
  return out + esc(t.slice(at));
}

export function localDay(ms) {
  const d = new Date(ms);
  return d.getFullYear() * 10000 + d.getMonth() * 100 + d.getDate();
}

export function chatTime(ms) {
  return timeText(ms);
}

// "Today, 10:02", "Yesterday, 23:10", "Mon 2 Mar, 09:00".
export function dayLine(ms, nowMs) {
  const day = localDay(ms);
  const yesterday = new Date(nowMs);
  yesterday.setDate(yesterday.getDate() - 1);
  let word;
  if (day === localDay(nowMs)) word = 'Today';
  else if (day === localDay(yesterday.getTime())) word = 'Yesterday';
  else word = dayText(ms);
  return `${word}, ${chatTime(ms)}`;
}
