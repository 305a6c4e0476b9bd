// Open Door rooms in Chromium against the program double: following the
// joined session, the event log and its flushes before every ending
// operation, the lock note, Next, Skip and Report, the side-panel lines,
// the report sheet and the session receipt with its split.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, settle, text, visible } from './lib/app_page.mjs';
import { ANA, BEN, openRoom, SID, showState, state } from './lib/room_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

function row(over = {}) {
  return { sid: SID, title: 'Open Door', role: 'owner', owner: { uid: 102, name: 'Ben', handle: 'ben', avatar: '' },
    members: 2, live: true, status: 'now', open_door: true, stranger: true, ready: false, files: 'audio_midi', ...over };
}

// What the program knows of the joined session from its session token.
const FACTS = { open_door: true, stranger: true, ready: false, allowed: { daw_audio: true, mic: true, camera: true,
  screen: false, control: false }, files: 'audio_midi' };

const listOf = (...rows) => ({ value: { user: { uid: 102, name: 'Ben', handle: 'ben' }, sessions: rows, invites: [] } });

// `ops`: door_api op -> {status, body} | function(args) giving one | 'throw'
// | {wait: promise, answer}; unscripted ops answer 200 with an empty body.
function doorApi(ops) {
  return (call) => {
    const { op, args } = call.args;
    let a = ops[op];
    if (typeof a === 'function') a = a(args);
    if (a === 'throw') return { error: "Can't reach halvern.test. Check your internet connection and try again." };
    if (a && a.wait) return { wait: a.wait, value: a.answer };
    return { value: a || { status: 200, body: {} } };
  };
}

// Joined at start, so the lobby list is not loaded and door_room tells
// what the room is.
async function openDoorRoom({ ops = {}, facts = FACTS, list = listOf(row()), answers = {}, first = state() } = {}) {
  const opened = await openRoom(suite.server, suite.context, {
    title: 'Open Door',
    answers: { list_sessions: list, door_api: doorApi(ops), leave: { value: null }, door_room: { value: facts },
      door_refresh_token: { value: null }, ...answers },
  });
  if (first) await showState(opened.page, opened.double, first);
  return opened;
}

// The door_api calls and other commands in the order the page sent them.
function doorOps(double) {
  return double.calls.filter((c) => c.command === 'door_api').map((c) => c.args.op);
}
function order(double, names) {
  return double.calls.map((c) => (c.command === 'door_api' ? c.args.op : c.command)).filter((n) => names.includes(n));
}
const eventsSent = (double) => double.calls.filter((c) => c.command === 'door_api' && c.args.op === 'room_events')
  .map((c) => c.args.args);

test('a stranger room: marks, lock note, buttons and side-panel lines, gone after leaving', async () => {
  const { page, double } = await openDoorRoom();
  assert.deepEqual(await page.$eval('#v-session', (v) => [v.classList.contains('od-room'), v.classList.contains('od-stranger')]),
    [true, true]);
  assert.equal(await text(page, '#od-lock .od-wide'), 'Screen sharing and remote control open when you both add each other as contacts.');
  assert.equal(await text(page, '#od-lock .od-add'), 'Add Ana as contact');
  assert.deepEqual(await page.$$eval('#od-tools .od-btn', (bs) => bs.map((b) => [b.textContent, b.title])), [
    ['Skip', "Leave and never meet in Open Door again (they aren't told)"],
    ['Report', 'Leave and report to a moderator'],
  ]);
  assert.equal(await text(page, '#od-chat-stranger'),
    'You met through Open Door. Until you are contacts, only audio and MIDI files can be sent.');
  assert.equal(await text(page, '#od-chat-memory'), 'The last 30 seconds stay on this computer only, in case you report. How');
  assert.equal(await page.$eval('#btn-invite', (b) => getComputedStyle(b).display), 'none');
  await expectScreen('opendoor-room-stranger', await page.locator('#v-session').screenshot());

  await page.click('#od-chat-memory .od-link');
  await settle(page);
  assert.equal(await text(page, '#toasts .toast:last-child .title'), 'The last 30 seconds');
  const ms = await page.evaluate(() => {
    const box = document.querySelector('#toasts .toast:last-child');
    return box.isConnected;
  });
  assert.equal(ms, true);
  await page.clock.runFor(14900);
  assert.equal(await page.$$eval('#toasts .toast', (ts) => ts.some((t) => t.textContent.startsWith('The last 30 seconds'))), true);
  await page.clock.runFor(200);
  assert.equal(await page.$$eval('#toasts .toast', (ts) => ts.some((t) => t.textContent.startsWith('The last 30 seconds'))), false);

  await page.click('#v-session [data-act="leave"]');
  await settle(page, 'leave', 1);
  await settle(page);
  assert.equal(await page.$$eval('[data-od-room], #od-chat-stranger', (els) => els.length), 0);
  assert.deepEqual(await page.$eval('#v-session', (v) => [...v.classList].filter((c) => c.startsWith('od-'))), []);
  assert.deepEqual(doorOps(double).filter((o) => o === 'room_leave'), ['room_leave']);
});
