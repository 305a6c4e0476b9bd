// The knock dialog: the first knock waiting at my door with its countdown,
// the chime and (when the window is hidden) a system notification for each
// knock new to it, and Accept, Decline, Skip and Report.

import { app, doorHooks, doorOp, doorWords, esc, firstName, od, paneActions } from './10-ops.js';
import { playKnockChime } from './20-chime.js';
import { renderPane } from './31-pane.js';
import { dawName, genreName, languageName, memberAv } from './32-kit.js';
import { dropDoor, knockLeft, rolesText } from './35-my-door.js';
import { enterRoom } from './45-room.js';

const knocksSeen = new Set();
let knockTick = 0;
let knockDialogKey = '';
let knockDismissed = '';   // the knock whose dialog was closed with Escape

function knockDialogEl() {
  let el = document.getElementById('od-knock');
  if (el) return el;
  el = document.createElement('div');
  el.id = 'od-knock';
  el.className = 'modal';
  el.hidden = true;
  el.innerHTML = '<div class="scrim"></div><div class="dialog od-knock-dlg" role="dialog" aria-modal="true" aria-labelledby="od-knock-h">' +
    '<div id="od-knock-c"></div></div>';
  el.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-knock]') : null;
    if (b) knockButton(b.dataset.knock, b.dataset.v);
  });
  el.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    knockDismissed = od.shownKnock;
    closeKnockDialog();
  });
  (document.getElementById('app') || document.body).append(el);
  return el;
}

function closeKnockDialog() {
  const el = document.getElementById('od-knock');
  if (el && !el.hidden) app.closeModal(el);
  knockDialogKey = '';
}

function expired(knock) {
  const at = Date.parse(knock.expires_at);
  return !Number.isNaN(at) && at <= Date.now();
}

// Brings the dialog in line with the knocks: drops those past their time,
// shows the first (or the one asked for), and ticks while any wait.
export function syncKnockDialog() {
  const before = od.knocks.length;
  od.knocks = od.knocks.filter((k) => !expired(k));
  if (od.knocks.length !== before) renderPane();
  if (!od.knocks.length) {
    clearInterval(knockTick);
    knockTick = 0;
    od.shownKnock = '';
    closeKnockDialog();
    return;
  }
  if (!knockTick) {
    knockTick = setInterval(() => {
      syncKnockDialog();
      renderPane();
    }, 1000);
  }
  let shown = od.knocks.find((k) => String(k.id) === od.shownKnock) || od.knocks[0];
  od.shownKnock = String(shown.id);
  if (!knocksSeen.has(od.shownKnock)) {
    knocksSeen.add(od.shownKnock);
    playKnockChime();
    if (document.visibilityState === 'hidden') {
      app.invoke('notify_user', { title: 'Someone knocked on your door',
        body: `${(shown.member && (shown.member.name || shown.member.handle)) || 'Someone'} - answer within 5 minutes.` }).catch(() => { /* no desktop notification here; the knock dialog and its chime stay */ });
    }
  }
  if (knockDismissed === od.shownKnock) return;
  knockDismissed = '';
  const el = knockDialogEl();
  const others = od.knocks.filter((k) => k !== shown);
  const key = `${od.shownKnock}|${others.map((k) => k.id).join(',')}`;
  if (key !== knockDialogKey) {
    knockDialogKey = key;
    document.getElementById('od-knock-c').innerHTML = knockMarkup(shown, others);
  }
  const left = el.querySelector('.od-knock-left');
  const text = `${knockLeft(shown)} to answer`;
  if (left && left.textContent !== text) left.textContent = text;
  if (el.hidden) app.openModal(el, el.querySelector('[data-knock="accept"]'));
}

function knockMarkup(k, others) {
  const m = k.member || {};
  const name = m.name || m.handle || '';
  const common = Array.isArray(k.common_languages) ? k.common_languages : [];
  const langs = common.length ? `<b>${esc(common.map(languageName).join(', '))}</b> in common`
    : esc((Array.isArray(m.languages) ? m.languages : []).map(languageName).join(', '));
  const list = (v, nameOf) => esc((Array.isArray(v) ? v : []).map((x) => (x && typeof x === 'object' ? x.name || nameOf(x.slug) : nameOf(x))).join(', '));
  const next = others[0];
  const nextLine = next ? `<p class="t-cap od-knock-more">${others.length} more knock${others.length === 1 ? '' : 's'} waiting - ` +
    `${esc((next.member && (next.member.name || next.member.handle)) || '')}, ${esc(rolesText(next.member, 1))}</p>` : '';
  return '<div class="od-knock-top"><span class="dot warn" aria-hidden="true"></span>' +
    '<h2 id="od-knock-h">Someone knocked</h2><span class="t-cap num od-knock-left"></span></div>' +
    `<div class="od-knock-who">${memberAv(m, 'lg od-av56')}<div><b>${esc(name)}</b> <span class="t-cap">@${esc(m.handle || '')}</span>` +
    `${m.verified ? ` <span class="chip live">Verified</span>` : ''}` +
    `<div class="t-cap">${esc(rolesText(m))}${m.stamp_no != null && m.stamp_no !== '' ? ` · No. ${esc(m.stamp_no)}` : ''}</div></div></div>` +
    `<dl class="od-facts"><dt>Languages</dt><dd>${langs}</dd><dt>DAW</dt><dd>${list(m.daws, dawName)}</dd>` +
    `<dt>Genres</dt><dd>${list(m.genres, genreName)}</dd></dl>` +
    `<p class="t-body">Accept starts a session for the two of you, with microphone and camera. Declining is quiet: ${esc(firstName(m))} only sees that the door is no longer available.</p>` +
    `<div class="actions"><button type="button" class="btn ghost" data-knock="skip" data-v="${esc(k.id)}" title="Never see each other in Open Door again">Skip</button>` +
    `<button type="button" class="btn ghost" data-knock="report" data-v="${esc(k.id)}">Report</button>` +
    `<button type="button" class="btn" data-knock="decline" data-v="${esc(k.id)}">Decline</button>` +
    `<button type="button" class="btn primary" data-knock="accept" data-v="${esc(k.id)}">Accept and join</button></div>${nextLine}`;
}

function knockButton(what, id) {
  const knock = od.knocks.find((k) => String(k.id) === id);
  if (!knock) return;
  if (what === 'report') {
    closeKnockDialog();
    if (doorHooks.report) doorHooks.report('knock', knock);
    return;
  }
  od.knocks = od.knocks.filter((k) => k !== knock);
  syncKnockDialog();
  renderPane();
  doorOp(`knock_${what}`, { id: knock.id }).then((a) => {
    if (what === 'accept' && a.status === 200 && a.body.session) {
      closeKnockDialog();
      dropDoor();
      enterRoom(a.body.session);
    } else if (a.status !== 200) {
      app.toast('info', doorWords(a));
    }
  }, (error) => app.toast('bad', "That didn't go through", app.nice(error)));
}

paneActions['answer-knock'] = (el) => {
  od.shownKnock = el.dataset.v;
  knockDismissed = '';
  knockDialogKey = '';
  syncKnockDialog();
};
