// The session receipt of an Open Door room: who took part, what each says
// they contributed, an optional split in basis points, and accepting or
// declining a version. Shown as the pane's receipt screen.

import { dayText, isoMs, timeText } from '../app/dates.js';
import { D, app, doorHooks, doorOp, esc, firstName, od } from './10-ops.js';
import { openPane, renderPane } from './31-pane.js';
import { lastRoomSid } from './50-room.js';
import { requestContact, setText } from './52-room-marks.js';

const CONTRIBUTIONS = [
  ['beat', 'Beat and production'],
  ['melody', 'Melody or topline'],
  ['lyrics', 'Lyrics'],
  ['vocal', 'Vocal performance'],
  ['mix', 'Mixing'],
];
const CONTRIBUTIONS_MAX = 5;
const SPLIT_BAD = 'The shares must add up to exactly 100%.';
const RECEIPT_FIXED = 'Halvern does not decide or enforce splits; members agree between themselves. This receipt ' +
  "records who took part and what each says they contributed. It doesn't transfer any rights and says nothing about " +
  'the master recording.';

export const receipt = {
  sid: '',
  data: null,        // the last receipt answered
  loading: false,
  loadError: '',
  error: '',         // the last operation's error words
  busy: false,
  editing: false,    // the split being filled in
  values: {},        // uid -> the percent text typed
  splitError: '',
  request: '',       // the contact request from here, see requestContact
  seq: 0,
};

export function openReceipt(sid) {
  od.receiptSid = sid;
  Object.assign(receipt, { sid, data: null, loadError: '', error: '', busy: false, editing: false, values: {},
    splitError: '', request: '' });
  void loadReceipt();
  openPane(null, 'receipt');
}

async function loadReceipt() {
  const seq = ++receipt.seq;
  const sid = receipt.sid;
  receipt.loading = true;
  redrawReceipt();
  let res = null;
  let thrown = '';
  try {
    res = await doorOp('receipt', { sid });
  } catch (e) {
    thrown = app.nice(e);
  }
  if (seq !== receipt.seq) return;
  receipt.loading = false;
  if (res && res.status === 200 && res.body && res.body.receipt) {
    receipt.data = res.body.receipt;
    receipt.loadError = '';
  } else {
    receipt.loadError = thrown || D.words(res && res.status, res && res.body);
  }
  redrawReceipt();
}

// Every receipt operation answered 200 replaces the receipt; "changed"
// loads it again.
async function receiptOp(op, args) {
  if (receipt.busy) return false;
  receipt.busy = true;
  receipt.error = '';
  redrawReceipt();
  let res;
  try {
    res = await doorOp(op, Object.assign({ sid: receipt.sid }, args));
  } catch (e) {
    receipt.busy = false;
    receipt.error = app.nice(e);
    redrawReceipt();
    return false;
  }
  receipt.busy = false;
  if (res.status === 200 && res.body && res.body.receipt) {
    receipt.data = res.body.receipt;
    redrawReceipt();
    return true;
  }
  receipt.error = D.words(res.status, res.body);
  if (res.body && res.body.error === 'changed') void loadReceipt();
  else redrawReceipt();
  return false;
}

function parties() {
  const d = receipt.data;
  return d && Array.isArray(d.parties) ? d.parties.filter((p) => p && typeof p === 'object') : [];
}

function partyName(p) {
  const u = p.user || {};
  return u.name || u.handle || 'Deleted account';
}

function partyUid(p) {
  return p.user && p.user.uid != null ? String(p.user.uid) : '';
}

function otherParties() {
  return parties().filter((p) => !p.me);
}

function contributionLabel(key) {
  const c = CONTRIBUTIONS.find(([k]) => k === key);
  return c ? c[1] : '';
}

// A share in percent: whole, or with two decimals.
function percentText(value) {
  const r = Math.round(value * 100) / 100;
  return `${Number.isInteger(r) ? r : r.toFixed(2)}%`;
}

function splitText(bp) {
  return typeof bp === 'number' && Number.isFinite(bp) ? percentText(bp / 100) : '-';
}

function shareValue(text) {
  const t = String(text == null ? '' : text).trim().replace(',', '.');
  return t === '' ? 0 : Number(t);
}

function splitSum() {
  return parties().filter(partyUid).reduce((sum, p) => sum + shareValue(receipt.values[partyUid(p)]), 0);
}

function splitSavable() {
  const sum = splitSum();
  return Number.isFinite(sum) && Math.abs(sum - 100) <= 0.001;
}

// The split to send in basis points, or null when the shares are not
// numbers from 0 to 100 that make exactly 10000 together.
function splitPoints(list, values) {
  const out = {};
  let total = 0;
  for (const p of list) {
    const uid = partyUid(p);
    if (!uid) continue;
    const v = shareValue(values[uid]);
    if (!Number.isFinite(v) || v < 0 || v > 100) return null;
    out[uid] = Math.round(v * 100);
    total += out[uid];
  }
  return Object.keys(out).length && total === 10000 ? out : null;
}

function receiptWaiting(d) {
  if (d.state === 'open') return 'The session is live - answers open once it has ended.';
  if (d.state === 'locked') return 'Everyone accepted. This receipt is locked and stays with each of you.';
  if (d.state === 'disputed') return 'Someone declined this version. Change it, or talk it through.';
  const me = parties().find((p) => p.me);
  if (me && me.decision === 'accepted') {
    const others = otherParties();
    if (others.length === 1) {
      const name = others[0].user && (others[0].user.name || others[0].user.handle);
      return `Waiting for ${name || 'the other member'} to accept this version`;
    }
    return 'Waiting for the others to accept this version';
  }
  return 'Waiting for both of you to accept this version';
}

function timeOfDay(iso) {
  return timeText(isoMs(iso));
}

function durationText(ms) {
  const min = Math.max(0, Math.round(ms / 60000));
  return min < 60 ? `${min} min` : `${Math.floor(min / 60)} h ${min % 60} min`;
}

function receiptLine(d) {
  const start = new Date(d.started_at);
  const end = d.ended_at ? new Date(d.ended_at) : new Date();
  const parts = [d.title || 'Open Door session'];
  if (!Number.isNaN(start.getTime())) {
    parts.push(dayText(start));
    parts.push(`${timeOfDay(d.started_at)} - ${d.ended_at ? timeOfDay(d.ended_at) : ''}`.trim());
    if (!Number.isNaN(end.getTime())) parts.push(durationText(end.getTime() - start.getTime()));
  }
  return parts.join(' · ');
}

function partyRow(p, open) {
  const u = p.user || {};
  const sub = `${u.handle ? `@${esc(u.handle)} · ` : ''}${p.stamp_no ? `No. ${esc(p.stamp_no)} · ` : ''}` +
    `joined ${esc(timeOfDay(p.joined_at))}`;
  const mine = Array.isArray(p.contributions) ? p.contributions : [];
  let what;
  if (p.me && open) {
    what = '<div class="od-chips" role="group" aria-label="What you contributed">' + CONTRIBUTIONS.map(([key, label]) =>
      `<button type="button" class="od-chip" data-odrc="contrib" data-key="${key}" ` +
      `aria-pressed="${mine.includes(key)}"${receipt.busy ? ' disabled' : ''}>${esc(label)}</button>`).join('') + '</div>';
  } else {
    const labels = mine.map(contributionLabel).filter(Boolean);
    what = `<div>${labels.length ? esc(labels.join(', ')) : 'Nothing declared yet'}</div>` +
      (!p.me && p.declared ? `<div class="t-cap">Declared by ${esc(firstName({ name: partyName(p) }))}</div>` : '');
  }
  return `<tr><td><div class="od-party">${app.userAv(u)}<div><div class="od-party-n">` +
    `${esc(partyName(p))}${p.me ? ' (you)' : ''}</div><div class="t-cap">${sub}</div></div></div></td>` +
    `<td>${what}</td><td class="num">${splitText(p.split_bp)}</td></tr>`;
}

function splitEditor() {
  const rows = parties().filter(partyUid).map((p) => {
    const uid = partyUid(p);
    return `<label class="od-split-row"><span>${esc(partyName(p))}${p.me ? ' (you)' : ''}</span>` +
      `<span class="od-split-in"><input class="field sm num" inputmode="decimal" data-odsplit="${esc(uid)}" ` +
      `value="${esc(receipt.values[uid] || '')}" aria-label="${esc(partyName(p))}, percent"><span>%</span></span></label>`;
  }).join('');
  return `<div class="od-split-edit">${rows}<div class="od-split-total t-cap"></div>` +
    `<p class="od-split-error" role="alert">${esc(receipt.splitError)}</p>` +
    '<div class="od-split-acts"><button class="btn sm" data-odrc="split-cancel">Cancel</button>' +
    '<button class="btn sm" data-odrc="split-clear">Clear the split</button>' +
    '<button class="btn sm primary" data-odrc="split-save">Save split</button></div></div>';
}

// The total line and the save button follow the fields without a redraw,
// so typing keeps its place.
function drawSplitTotal() {
  const box = document.querySelector('.od-split-edit');
  if (!box) return;
  const sum = splitSum();
  setText(box.querySelector('.od-split-total'), `Total ${Number.isFinite(sum) ? percentText(sum).slice(0, -1) : '-'}% - must be 100%`);
  const save = box.querySelector('[data-odrc="split-save"]');
  save.disabled = receipt.busy || !splitSavable();
}

function receiptScreen() {
  if (receipt.loadError) {
    return `<div class="od-receipt"><p class="od-rc-error" role="alert">${esc(receipt.loadError)}</p>` +
      '<button class="btn" data-odrc="back">Back to Open Door</button></div>';
  }
  const d = receipt.data;
  if (!d) return '<div class="od-receipt"><p class="t-body">Loading the receipt...</p></div>';
  const open = d.state !== 'locked';
  const answerable = d.state !== 'locked' && d.state !== 'open';
  const me = parties().find((p) => p.me);
  const accepted = Boolean(me && me.decision === 'accepted');
  let out = '<div class="od-receipt">' +
    `<p class="od-rc-no num">No. ${esc(d.number)}</p>` +
    `<p class="t-body">${esc(receiptLine(d))}</p>` +
    '<table class="od-rc-table"><thead><tr><th>Who took part</th><th>What each says they contributed</th>' +
    `<th>Split</th></tr></thead><tbody>${parties().map((p) => partyRow(p, open)).join('')}</tbody></table>`;
  if (open) {
    const filled = Boolean(d.split && d.split.filled);
    out += '<section class="od-rc-split"><h3 class="t-h3">Split - optional</h3>';
    if (receipt.editing) {
      out += splitEditor();
    } else {
      out += `<p class="t-cap">${filled ? 'Filled in. Any change sends the receipt back to both of you.'
        : 'Nobody has filled it in. Either of you can; the other confirms or declines.'}</p>` +
        `<button class="btn sm" data-odrc="split-edit">${filled ? 'Change the split' : 'Fill in a split'}</button>`;
    }
    out += '</section>';
  }
  out += `<p class="od-rc-state" role="status">${esc(receiptWaiting(d))}</p>`;
  if (answerable) {
    out += '<div class="od-rc-acts"><button class="btn" data-odrc="decline"' + (receipt.busy ? ' disabled' : '') +
      `>Decline</button><button class="btn primary" data-odrc="accept"${accepted || receipt.busy ? ' disabled' : ''}>` +
      `${accepted ? 'Accepted' : 'Accept receipt'}</button></div>` +
      '<p class="t-cap">Any change sends it back to both of you. Once both accept, it is locked and stays with each of you.</p>';
  }
  out += `<p class="od-rc-error" role="alert">${esc(receipt.error)}</p>` +
    `<p class="od-rc-fixed t-cap">${esc(RECEIPT_FIXED)}</p></div>`;
  return out;
}

function receiptSide() {
  const other = otherParties().find((p) => p.user && p.user.name);
  if (!receipt.data || !other) return '';
  const first = esc(firstName(other.user));
  let out = '<div class="od-rc-side"><h3 class="t-h3">After the session</h3>' +
    `<div class="od-party">${app.userAv(other.user, 'lg')}<div><div class="od-party-n">${esc(other.user.name)}</div>` +
    '<div class="t-cap">Met through Open Door</div></div></div>';
  if (other.user.uid != null) {
    const label = receipt.request === 'accepted' ? 'You are contacts'
      : receipt.request === 'sent' ? 'Request sent' : 'Add as contact';
    out += `<div class="od-rc-do"><button class="btn sm" data-odrc="contact"${receipt.request ? ' disabled' : ''}>` +
      `${label}</button><p class="t-cap">Next time you can invite ${first} directly, and share screens.</p></div>`;
  }
  out += `<div class="od-rc-do"><button class="btn sm stop" data-odrc="skip">Skip ${first}</button>` +
    `<p class="t-cap">For good, in Open Door only. ${first} isn't told.</p></div>` +
    '<div class="od-rc-do"><button class="btn sm" data-odrc="find">Find another partner</button></div></div>';
  return out;
}

// The line under the card form and my open door.
function lastReceiptLink() {
  if (!lastRoomSid()) return '';
  return '<p class="od-last t-cap">Your last Open Door session: <button class="od-link" data-odrc="last">see the receipt</button></p>';
}

function toggleContribution(key) {
  const me = parties().find((p) => p.me);
  if (!me) return;
  const now = Array.isArray(me.contributions) ? me.contributions.slice() : [];
  const at = now.indexOf(key);
  if (at >= 0) now.splice(at, 1);
  else if (now.length < CONTRIBUTIONS_MAX) now.push(key);
  else return;
  void receiptOp('receipt_contribution', { contributions: now });
}

function editSplit() {
  receipt.values = {};
  for (const p of parties()) {
    const uid = partyUid(p);
    if (uid && typeof p.split_bp === 'number') receipt.values[uid] = String(p.split_bp / 100);
  }
  receipt.editing = true;
  receipt.splitError = '';
  redrawReceipt();
}

async function saveSplit() {
  const split = splitPoints(parties(), receipt.values);
  if (!split) {
    receipt.splitError = SPLIT_BAD;
    redrawReceipt();
    return;
  }
  if (await receiptOp('receipt_split', { split })) {
    receipt.editing = false;
    redrawReceipt();
  }
}

async function clearSplit() {
  if (await receiptOp('receipt_split', { split: null })) {
    receipt.editing = false;
    redrawReceipt();
  }
}

async function receiptSkip() {
  const other = otherParties().find((p) => p.user && p.user.name);
  const first = firstName(other && other.user);
  const sure = await window.HVConfirm(`Skip ${first}?`, 'For good, in Open Door only: you won\'t see each other there ' +
    'again. They aren\'t told, and contacts and invites stay as they are.', 'Skip');
  if (!sure) return;
  try {
    const res = await doorOp('room_skip', { sid: receipt.sid });
    if (res.status === 200) app.toast('info', 'Skipped', "You won't see each other in Open Door again.");
    else app.toast('info', D.words(res.status, res.body));
  } catch (e) {
    app.toast('info', 'Not skipped');
  }
}

document.addEventListener('click', (e) => {
  const b = e.target instanceof Element ? e.target.closest('[data-odrc]') : null;
  if (!b || b.disabled) return;
  const what = b.getAttribute('data-odrc');
  if (what === 'last') openReceipt(lastRoomSid());
  else if (what === 'back') openPane(null, '');
  else if (what === 'contrib') toggleContribution(b.getAttribute('data-key'));
  else if (what === 'split-edit') editSplit();
  else if (what === 'split-cancel') {
    receipt.editing = false;
    redrawReceipt();
  } else if (what === 'split-clear') void clearSplit();
  else if (what === 'split-save') void saveSplit();
  else if (what === 'accept' || what === 'decline') {
    void receiptOp(`receipt_${what}`, { version: receipt.data ? receipt.data.version : null });
  } else if (what === 'contact') {
    const other = otherParties().find((p) => p.user && p.user.uid != null);
    if (other) void requestContact(receipt, other.user.uid, redrawReceipt);
  }
  else if (what === 'skip') void receiptSkip();
  else if (what === 'find') openPane('doors', '');
});

document.addEventListener('input', (e) => {
  const el = e.target instanceof Element ? e.target.closest('[data-odsplit]') : null;
  if (!el) return;
  receipt.values[el.getAttribute('data-odsplit')] = el.value;
  receipt.splitError = '';
  drawSplitTotal();
});

function redrawReceipt() {
  if (!od.paneOpen || od.sub !== 'receipt') return;
  renderPane();
  drawSplitTotal();
}

doorHooks.receipt = receiptScreen;
doorHooks.receiptSide = receiptSide;
doorHooks.receiptLink = lastReceiptLink;
