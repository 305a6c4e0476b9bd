// My open door: applying the service's door answers, the heartbeat and the
// knocks poll while it is open, and its screen.

import { timeText } from '../app/dates.js';
import { D, app, clockText, doorOp, esc, od } from './10-ops.js';
import { renderPane } from './31-pane.js';
import { languageName, memberAv, roleName } from './32-kit.js';
import { previewCard, receiptLink } from './34-card.js';
import { readyWaiting } from './36-ready.js';
import { syncKnockDialog } from './40-knock.js';

const KNOCKS_EVERY_MS = 6000;
let heartbeatTimer = 0;
let knocksTimer = 0;

// Seconds between heartbeats: the door's own figure held to 10..60, else 30.
function heartbeatSeconds(door) {
  const v = door ? door.heartbeat_every : null;
  const n = v == null || v === '' ? NaN : Number(v);
  return Number.isFinite(n) ? Math.min(60, Math.max(10, n)) : 30;
}

function validKnocks(knocks) {
  return (Array.isArray(knocks) ? knocks : []).filter((k) => k && typeof k === 'object' && k.id != null);
}

export function applyDoor(door, knocks) {
  const was = Boolean(od.door);
  od.door = door && typeof door === 'object' && door.state === 'open' ? door : null;
  if (od.door && !was && od.tab === 'ready' && !readyWaiting()) od.tab = 'door';
  od.knocks = validKnocks(knocks);
  if (was && !od.door) {
    app.toast('info', 'Your door is closed', 'It ran out of time, a knock was accepted, or this app was offline for 2 minutes.');
  }
  scheduleHeartbeat();
  syncKnockDialog();
  renderPane();
}

// Drops my door and its knocks here, without a word.
export function dropDoor() {
  od.door = null;
  od.knocks = [];
  scheduleHeartbeat();
  syncKnockDialog();
  renderPane();
}

export function scheduleHeartbeat() {
  clearTimeout(heartbeatTimer);
  heartbeatTimer = 0;
  if (!od.door) {
    clearTimeout(knocksTimer);
    knocksTimer = 0;
    return;
  }
  heartbeatTimer = setTimeout(heartbeat, heartbeatSeconds(od.door) * 1000);
  if (!knocksTimer) knocksTimer = setTimeout(pollKnocks, KNOCKS_EVERY_MS);
}

function heartbeat() {
  heartbeatTimer = 0;
  doorOp('heartbeat').then((a) => {
    if (a.status === 200) applyDoor(a.body.door, a.body.knocks);
    else scheduleHeartbeat();
  }, () => scheduleHeartbeat());
}

function pollKnocks() {
  knocksTimer = 0;
  if (!od.door) return;
  doorOp('knocks').then((a) => {
    if (a.status === 200 && od.door) {
      od.knocks = validKnocks(a.body.knocks);
      syncKnockDialog();
      renderPane();
    }
  }, () => { /* no answer: asked again below */ }).finally(() => {
    if (od.door && !knocksTimer) knocksTimer = setTimeout(pollKnocks, KNOCKS_EVERY_MS);
  });
}

function timeLeftText(until) {
  const ms = Date.parse(until) - Date.now();
  if (!(ms > 0)) return '';
  const min = Math.floor(ms / 60000);
  return ms < 3600000 ? `${min} min left` : `${Math.floor(min / 60)} h ${min % 60} min left`;
}

export function knockLeft(knock) {
  return clockText(Date.parse(knock.expires_at) - Date.now());
}

export function rolesText(member, count) {
  const roles = (Array.isArray(member && member.roles) ? member.roles : []).map((r) =>
    (r && typeof r === 'object' ? r.name || roleName(r.slug) : roleName(r))).filter(Boolean);
  return (count ? roles.slice(0, count) : roles).join(', ');
}

function knockRow(k) {
  const m = k.member || {};
  const common = (Array.isArray(k.common_languages) ? k.common_languages : []).map(languageName).join(', ');
  return `<li class="od-knock-row">${memberAv(m)}<div class="od-door-c"><b>${esc(m.name || m.handle || '')}</b>` +
    `<span class="t-cap">${esc(rolesText(m))}${common ? ` · ${esc(common)} in common` : ''} · <span class="num">${knockLeft(k)}</span> to answer</span></div>` +
    `<button type="button" class="btn sm" data-od="answer-knock" data-v="${esc(k.id)}" data-f="ak-${esc(k.id)}">Answer</button></li>`;
}

export function myDoorScreen() {
  const d = od.door;
  const left = timeLeftText(d.open_until);
  const knocks = od.knocks.length ? `<ul class="od-knocks">${od.knocks.map(knockRow).join('')}</ul>`
    : '<p class="t-body">No knocks yet.</p>';
  const main = `<h2 class="t-h2 od-live"><span class="dot live" aria-hidden="true"></span>Your door is open` +
    `${left ? ` <span class="t-cap num">${left}</span>` : ''}</h2>` +
    '<p class="t-body od-lead">Waiting for knocks. You\'ll hear a sound and see the knock here. Keep Halvern Session running.</p>' +
    `<div class="od-card"><h3 class="t-h3">Knocks</h3><p class="t-cap">At most 3 wait at a time. Each waits 5 minutes.</p>${knocks}</div>` +
    '<h3 class="t-h3">While you wait</h3><div class="od-actions">' +
    '<button type="button" class="btn" data-od="tab" data-v="doors" data-f="md-browse">Browse doors that fit me</button>' +
    '<button type="button" class="btn" data-od="edit-card" data-f="md-edit">Edit card</button>' +
    '<button type="button" class="btn stop" data-od="close-door" data-f="md-close">Close my door</button></div>' +
    `<p class="t-cap">If you knock on someone else's door and they accept, your door closes.</p>${receiptLink()}`;
  const until = Date.parse(d.open_until);
  const side = '<h3 class="t-h3">Your door</h3><p class="t-body"><span class="chip live">Open</span>' +
    `${Number.isNaN(until) ? '' : ` until ${esc(timeText(until))}`}</p>` +
    `<p class="t-cap">Visible to people your card fits</p>${previewCard(D.defaultForm(od.profile, d, 0))}`;
  return { main, side };
}
