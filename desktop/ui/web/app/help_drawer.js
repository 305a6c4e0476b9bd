// @ts-check
// The Help drawer: the help text with topics and search, the way to the
// shortcut list, and "Still stuck?" with Copy diagnostics and Show log file.

import { appVersion } from './boot.js';
import { esc, isShown, onClick, putHTML } from './dom.js';
import { parseFaq, searchFaq } from './faq.js';
import { icon } from './icons.js';
import { invoke } from './invoke.js';
import { closeModal, openModal } from './modals.js';
import { nice } from './nice.js';
import { permDiagnosticsLines } from './permissions.js';
import { openKeys } from './shortcuts.js';
import { lastState } from './state.js';
import { toast } from './toasts.js';
import { currentView } from './views.js';
import { SUPPORT_EMAIL } from './words.js';

const HELP_TEXT_URL = '/vendor/faq.md';

let helpTopics = null;   // parseFaq's topics, once the text was read
let helpTopic = '';      // the selected category's title; '' is All

function helpDrawer() {
  return document.getElementById('v-help');
}

// Hooks of the room's parts, read by the diagnostics: the people list's
// picture loading and the last plug-in status of its poll.
function avatarPicturesLoaded() {
  return 0;
}

function peopleAvatarStatus() {
  return 'not loaded yet';
}

function lastPluginStatus() {
  return null;
}

async function loadHelpText() {
  if (helpTopics) return helpTopics;
  try {
    const response = await fetch(HELP_TEXT_URL);
    if (!response.ok) return [];
    helpTopics = parseFaq(await response.text());
  } catch (e) {
    return [];
  }
  return helpTopics;
}

// Inline markup on escaped text: **bold**, `code`, and <https://...> as a
// link that opens through the program.
function helpInline(text) {
  return esc(text)
    .replace(/\*\*(.+?)\*\*/g, '<b>$1</b>')
    .replace(/`(.+?)`/g, '<code>$1</code>')
    .replace(/&lt;(https:\/\/[^\s&]+)&gt;/g, '<a href="#" data-url="$1">$1</a>');
}

function helpBlocksHtml(blocks) {
  let html = '';
  let open = '';
  const close = () => {
    if (open) html += `</${open}>`;
    open = '';
  };
  for (const b of blocks) {
    const list = b.kind === 'bullet' ? 'ul' : b.kind === 'step' ? 'ol' : '';
    if (list !== open) {
      close();
      if (list) {
        html += `<${list}>`;
        open = list;
      }
    }
    html += list ? `<li>${helpInline(b.text)}</li>` : `<p>${helpInline(b.text)}</p>`;
  }
  close();
  return html;
}

function searchWords(query) {
  return String(query || '').trim().toLowerCase().split(/\s+/).filter(Boolean);
}

// The text with every search word marked, the words taken literally.
function markWords(text, words) {
  if (!words.length) return esc(text);
  const pattern = new RegExp(words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|'), 'gi');
  let html = '';
  let at = 0;
  for (const m of String(text).matchAll(pattern)) {
    html += `${esc(text.slice(at, m.index))}<mark>${esc(m[0])}</mark>`;
    at = m.index + m[0].length;
  }
  return html + esc(text.slice(at));
}

function helpResultsHtml(query) {
  const topics = helpTopics || [];
  const words = searchWords(query);
  const shown = words.length ? searchFaq(topics, query)
    : topics.filter((t) => !helpTopic || t.title === helpTopic);
  if (!shown.length) {
    return `<p class="help-none t-body">Nothing found. Try other words, or write to ${esc(SUPPORT_EMAIL)}.</p>`;
  }
  return shown.map((t) => `<section class="help-topic"><h3 class="t-section">${esc(t.title)}</h3>` +
    t.entries.map((e) => `<details class="help-entry"${words.length ? ' open' : ''}>` +
      `<summary><span>${markWords(e.title, words)}</span>${icon('chevron-down', 'help-chev')}</summary>` +
      `<div class="help-text">${helpBlocksHtml(e.blocks)}</div></details>`).join('') +
    '</section>').join('');
}

// The topic buttons, each counting its entries, or while searching its matches.
function helpTopicsHtml(query) {
  const topics = helpTopics || [];
  const counted = searchWords(query).length ? searchFaq(topics, query) : topics;
  const count = (title) => (counted.find((t) => t.title === title) || { entries: [] }).entries.length;
  const all = counted.reduce((n, t) => n + t.entries.length, 0);
  const button = (title, n) => `<button type="button" class="help-cat" data-cat="${esc(title)}" ` +
    `aria-pressed="${title === helpTopic}">${esc(title || 'All')} <span class="num">${n}</span></button>`;
  return button('', all) + topics.map((t) => button(t.title, count(t.title))).join('');
}

// The drawer's inside, made once under its header.
function buildHelpDrawer() {
  const drawer = helpDrawer();
  if (!drawer || drawer.querySelector('#help-q')) return;
  const header = drawer.querySelector('header');
  if (header) {
    header.insertAdjacentHTML('beforeend',
      `<button type="button" id="help-close" class="icon-btn help-close" aria-label="Close">${icon('x')}</button>`);
  }
  drawer.insertAdjacentHTML('beforeend', '<div class="help-body">' +
    `<label class="help-search">${icon('search', 'sm')}<input id="help-q" class="field" type="search" ` +
    'placeholder="Search help" aria-label="Search help" autocomplete="off" spellcheck="false"></label>' +
    '<div id="help-cats" class="help-cats" role="group" aria-label="Topics"></div>' +
    `<button type="button" id="help-keys" class="btn sm help-keys">${icon('keyboard')}Keyboard shortcuts</button>` +
    '<div id="help-results" class="help-results"></div>' +
    '<section class="help-stuck"><h3 class="t-section">Still stuck?</h3>' +
    `<p class="t-cap">Copy the diagnostics (no tokens or passwords inside) and send them to ${esc(SUPPORT_EMAIL)}.</p>` +
    '<div class="help-stuck-buttons"><button type="button" id="help-diag" class="btn sm">Copy diagnostics</button>' +
    '<button type="button" id="help-log" class="btn sm">Show log file</button></div></section></div>');
  const q = /** @type {HTMLInputElement} */ (document.getElementById('help-q'));
  q.addEventListener('input', renderHelpResults);
  onClick('help-close', () => closeModal(helpDrawer()));
  onClick('help-keys', () => openKeys());
  onClick('help-diag', () => copyDiagnostics());
  onClick('help-log', showLogFile);
}

function renderHelpResults() {
  const q = /** @type {HTMLInputElement} */ (document.getElementById('help-q'));
  putHTML(document.getElementById('help-cats'), helpTopicsHtml(q ? q.value : ''));
  putHTML(document.getElementById('help-results'), helpResultsHtml(q ? q.value : ''));
}

export async function openHelp() {
  const drawer = helpDrawer();
  if (!drawer) return;
  buildHelpDrawer();
  const q = /** @type {HTMLInputElement} */ (document.getElementById('help-q'));
  if (drawer.hidden) openModal(drawer, q);
  await loadHelpText();
  renderHelpResults();
  if (isShown(q)) q.focus({ preventScroll: true });
}

export function openHelpTopic(el) {
  helpTopic = el.getAttribute('data-cat') || '';
  void openHelp();
}

// ---- Copy diagnostics and the log file ----

async function answerOr(command, args, fallback) {
  try {
    const v = await invoke(command, args);
    return v == null ? fallback : v;
  } catch (e) {
    return fallback;
  }
}

export function platformText() {
  return (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
}

function pluginInUseLine(status) {
  if (!status || !status.seen_ms) return 'plugin in use: not seen';
  return `plugin in use: ${status.loaded || '?'} in ${status.daw || 'a DAW'}`;
}

async function diagnosticsLines() {
  const info = await answerOr('app_info', {}, {});
  const s = (currentView === 'session' && lastState) || null;
  const q = (s && s.quality) || {};
  const lines = [
    `Halvern Session ${info.version || appVersion || ''} (${platformText()})`,
    `status: ${s ? s.status || '' : currentView}`,
    `role: ${(s && s.my_role) || '-'}`,
    `connection: ${q.words || '-'}`,
    `rtt ${q.rtt_ms == null ? '-' : q.rtt_ms} ms, up ${q.up_kbps || 0} / down ${q.down_kbps || 0} kbit/s`,
    `media path: ${q.path || '-'}${q.path_detail ? ` (${q.path_detail})` : ''}`,
    `screen ${Math.round(Number(q.video_fps) || 0)} fps, target ${q.video_kbps_target || 0} kbit/s, encoder ${q.encoder || '-'}`,
    `reconnects ${q.reconnects || 0}`,
    `webcodecs ${typeof VideoDecoder !== 'undefined'}`,
    `pictures: ${avatarPicturesLoaded()} loaded, people list ${peopleAvatarStatus()}`,
    pluginInUseLine(lastPluginStatus()),
  ];
  const copies = await answerOr('plugin_copies', {}, []);
  for (const c of Array.isArray(copies) ? copies : []) lines.push(`plugin on disk: ${(c && c.version) || '?'} - ${(c && c.path) || ''}`);
  const recent = await answerOr('diag_recent', {}, '');
  lines.push('', String(recent));
  try {
    lines.push(...permDiagnosticsLines((await invoke('perm_diagnostics')) || {}));
  } catch (e) {
    lines.push('Permissions diagnostics: not available');
  }
  return lines;
}

export async function copyDiagnostics() {
  const lines = await diagnosticsLines();
  try {
    await navigator.clipboard.writeText(lines.join('\n'));
  } catch (e) {
    return false;
  }
  toast('info', 'Diagnostics copied', 'Paste them into your message.');
  return true;
}

async function showLogFile() {
  try {
    const path = await invoke('open_logs');
    toast('info', 'Log file', path == null ? '' : String(path));
  } catch (e) {
    toast('bad', 'No log', nice(e));
  }
}
