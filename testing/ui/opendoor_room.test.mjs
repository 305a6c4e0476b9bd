// Open Door rooms in Chromium against the program double: following the
// joined session, the event log and its flushes before every ending
// operation, the lock note, Next, Skip and Report, the side-panel lines,
// the report sheet and the session receipt with its split.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, callTimes, openApp, pageSuite, resizeViewport, settle, SIGNED_IN, text, visible } from './lib/app_page.mjs';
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

// A door_api call that got no answer.
const THROW = { error: "Can't reach halvern.app. Check your internet connection and try again." };
// A member who passed the entrance, with no door open.
const PROFILE = {
  eligibility: { ok: true, needs: [], paused: false }, rules: { accepted: true, version: 3, url: '' }, adult_required: true,
  adult: true, languages: ['en'], roles: [{ slug: 'producer', name: 'Producer' }], daws: ['ableton'],
  genres: [{ slug: 'house', name: 'House' }],
  choices: { languages: [{ code: 'en', name: 'English', english: 'English' }], daws: [{ slug: 'ableton', name: 'Ableton Live' }],
    roles: [{ slug: 'producer', name: 'Producer' }, { slug: 'vocalist', name: 'Vocalist' }],
    genres: [{ slug: 'house', name: 'House' }], modes: ['write', 'mix', 'jam', 'b2b'], keys: ['C minor'] },
};
// The room's own operations, and the pane's first look, answer 200 unless a test scripts them.
const ROOM_OPS = { room_events: {}, room_leave: {}, room_skip: {}, ready_next: {}, ready_skip: {},
  profile: { body: PROFILE }, door: { body: { door: null, knocks: [] } } };

// Joined at start, so the lobby list is not loaded and door_room tells
// what the room is.
async function openDoorRoom({ ops = {}, facts = FACTS, list = listOf(row()), answers = {}, first = state(),
  doorHooks = 'openReceipt' } = {}) {
  const opened = await openRoom(suite.server, suite.context, {
    title: 'Open Door', doorHooks, door: { ...ROOM_OPS, ...ops },
    answers: { list_sessions: list, leave: { value: null }, door_room: { value: facts },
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
  assert.equal(await text(page, '#od-lock .od-lock-add'), 'Add Ana as contact');
  assert.deepEqual(await page.$$eval('#od-tools .od-btn', (bs) => bs.map((b) => [b.textContent, b.title])), [
    ['Skip', "Leave and never meet in Open Door again (they aren't told)"],
    ['Report', 'Leave and report to a moderator'],
  ]);
  assert.equal(await text(page, '#od-chat-stranger'),
    'You met through Open Door. Until you are contacts, only audio and MIDI files can be sent.');
  assert.equal(await text(page, '#od-chat-memory'), 'The last 30 seconds stay on this computer only, in case you report. How');
  assert.equal(await page.$eval('#btn-invite', (b) => getComputedStyle(b).display), 'none');
  await expectScreen('opendoor-room-stranger', await page.locator('#v-session').screenshot());
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('hv.od.last'))).sid, SID);
  const shown = () => page.$eval('#od-lock', (el) => [...el.querySelectorAll('.od-wide, .od-narrow')]
    .filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.textContent));
  await resizeViewport(page, { width: 700, height: 800 });
  assert.deepEqual(await shown(), ['Screen and control open once you are contacts.'], 'in narrow space');
  await resizeViewport(page, { width: 1280, height: 800 });
  assert.deepEqual(await shown(), ['Screen sharing and remote control open when you both add each other as contacts.']);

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

test('what changes between states is logged, and one batch goes out every 15 s', async () => {
  const { page, double } = await openDoorRoom();
  // [fields over the previous state, the events they log]
  const steps = [
    [{ muted: true }, ['mic_off']],
    [{ muted: false, ptt: true, ptt_held: false }, []],
    [{ ptt_held: true, muted: true }, ['mic_on']],
    [{ my_camera: true }, ['camera_on']],
    [{ i_am_host: true, sharing: true }, ['screen_on']],
    [{ i_am_host: false }, ['screen_off']],
    [{ control_requested: true }, ['control_ask']],
    [{ control_requested: false, i_have_control: true }, ['control_on']],
    [{ i_have_control: false, my_camera: false }, ['camera_off', 'control_off']],
    [{ status: 'reconnecting' }, ['disconnected', 'mic_off']],
    [{ status: 'live', can_talk: false }, ['connected']],
  ];
  let s = state();
  const want = ['connected', 'mic_on'];
  for (const [fields, kinds] of steps) {
    s = { ...s, ...fields };
    await showState(page, double, s);
    want.push(...kinds);
  }
  await page.click('#btn-host');
  want.push('screen_ask');
  await page.keyboard.press('Escape');
  assert.deepEqual(eventsSent(double), [], 'nothing before 15 s');
  await advance(page, 15000);
  const [sent] = eventsSent(double);
  assert.equal(sent.sid, SID);
  assert.deepEqual(sent.events.map((e) => e.kind), want);
  for (const e of sent.events) {
    const aboutOther = ['control_ask', 'control_on', 'control_off', 'screen_ask'].includes(e.kind);
    assert.equal('uid' in e ? e.uid : undefined, aboutOther ? ANA.uid : undefined, e.kind);
    assert.equal(e.at, new Date(Date.parse(e.at)).toISOString());
  }
  await advance(page, 15000);
  assert.equal(eventsSent(double).length, 1, 'an empty queue sends nothing');
});

test('the queue keeps 300 events; a 429 or a thrown error keeps the batch for the next flush', async () => {
  for (const failure of [{ status: 429, body: { error: 'slow_down' } }, THROW]) {
    let answer = failure;
    const { page, double } = await openDoorRoom({ ops: { room_events: () => answer } });
    await page.evaluate((s) => {
      for (let i = 0; i < 320; i++) {
        document.dispatchEvent(new CustomEvent('hv:state', { detail: { ...s, my_camera: i % 2 === 0 } }));
      }
    }, state());
    await advance(page, 15000);
    answer = { status: 200, body: {} };
    await advance(page, 15000);
    const [failed, again] = eventsSent(double);
    assert.equal(failed.events.length, 50);
    assert.deepEqual(again.events, failed.events, JSON.stringify(failure));
    await page.click('#v-session [data-act="leave"]');
    await settle(page, 'leave', 1);
    const later = eventsSent(double).slice(1);
    assert.ok(later.every((b) => b.events.length <= 50));
    const kinds = later.flatMap((b) => b.events.map((e) => e.kind));
    // connected, mic_on, then camera_on and camera_off in turn: the 300th is a
    // camera_off, the ones after it were dropped, and leaving adds "disconnected".
    assert.equal(kinds.length, 301);
    assert.deepEqual(kinds.slice(-2), ['camera_off', 'disconnected']);
    await page.close();
  }
});

// Answers the ways out of a room expect, by operation.
const OUT_OPS = { ready_next: { status: 200, body: { ready: { state: 'waiting', poll_every: 4 } } },
  ready_skip: { status: 200, body: { ready: { state: 'waiting', poll_every: 4 } } },
  receipt: { status: 404, body: { error: 'no_receipt' } } };
const OUT_NAMES = ['room_events', 'room_leave', 'room_skip', 'ready_next', 'ready_skip', 'door_report', 'leave', 'receipt'];

async function clickConfirm(page, label) {
  await page.getByRole('alertdialog').getByRole('button', { name: label, exact: true }).click();
  await settle(page);
}

test('each way out sends the whole log, "disconnected" last, before the operation that ends the room', async () => {
  const cases = [
    ['Leave', FACTS, async (page) => page.click('#v-session [data-act="leave"]'),
      ['room_events', 'room_leave', 'leave', 'receipt']],
    ['Skip', FACTS, async (page) => {
      await page.click('[data-odroom="skip"]');
      await clickConfirm(page, 'Skip and leave');
    }, ['room_events', 'room_skip', 'leave', 'receipt']],
    ['Next', { ...FACTS, ready: true }, async (page) => page.click('[data-odroom="next"]'),
      ['room_events', 'ready_next', 'leave']],
    ['Skip in Ready', { ...FACTS, ready: true }, async (page) => {
      await page.click('[data-odroom="skip"]');
      await clickConfirm(page, 'Skip and leave');
    }, ['room_events', 'ready_skip', 'leave']],
    ['Report', FACTS, async (page) => {
      await page.click('[data-odroom="report"]');
      await page.getByLabel('Spam or selling').check();
      await page.getByRole('button', { name: 'Report and leave' }).click();
    }, ['room_events', 'door_report', 'leave', 'receipt']],
  ];
  for (const [name, facts, leave, want] of cases) {
    const { page, double } = await openDoorRoom({ facts, ops: OUT_OPS,
      answers: { door_report: { value: { status: 200, body: {}, clip: 'sent' } } } });
    await showState(page, double, state({ muted: true }));
    await leave(page);
    await settle(page, 'leave', 1);
    await advance(page, 100);
    assert.deepEqual(order(double, OUT_NAMES), want, name);
    const [batch] = eventsSent(double);
    assert.deepEqual(batch.events.map((e) => e.kind), ['connected', 'mic_on', 'mic_off', 'disconnected'], name);
    const ended = double.calls.find((c) => c.command === 'door_report' || (c.command === 'door_api' &&
      ['room_leave', 'room_skip', 'ready_next', 'ready_skip'].includes(c.args.op)));
    const args = ended.command === 'door_report' ? ended.args : ended.args.args;
    assert.deepEqual(args, {
      Leave: { sid: SID }, Skip: { sid: SID, uid: ANA.uid }, Next: { sid: SID }, 'Skip in Ready': { sid: SID },
      Report: { sid: SID, category: 'spam', note: '', block: true, uid: ANA.uid } }[name], name);
    await page.close();
  }
});

test('states still coming while a way out runs are not logged: "disconnected" stays last, nothing follows the end', async () => {
  const cases = [
    ['Leave', FACTS, (page) => page.click('#v-session [data-act="leave"]'), ['room_events', 'room_leave', 'leave', 'receipt']],
    ['Next', { ...FACTS, ready: true }, (page) => page.click('[data-odroom="next"]'), ['room_events', 'ready_next', 'leave']],
  ];
  for (const [name, facts, leave, want] of cases) {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const { page, double } = await openDoorRoom({ facts, ops: { ...OUT_OPS, room_events: { wait: held } } });
    await showState(page, double, state({ muted: true }));
    await leave(page);
    for (let i = 0; i < 500 && !double.doorCalls('room_events').length; i++) await new Promise((r) => setTimeout(r, 10));
    // The session still says live, and then stopped, while the log goes out.
    await double.emit('state', state({ muted: false }));
    await page.clock.runFor(20);
    release();
    await settle(page, 'leave', 1);
    await showState(page, double, state({ status: 'stopped' }));
    await advance(page, 100);
    assert.deepEqual(eventsSent(double).map((b) => b.events.map((e) => e.kind)),
      [['connected', 'mic_on', 'mic_off', 'disconnected']], name);
    assert.deepEqual(order(double, OUT_NAMES), want, name);
    await page.close();
  }
});

test('leaving by another way still tells the service once, after the events', async () => {
  const ways = [
    ['the session ended', async (page, double) => {
      await showState(page, double, state({ status: 'stopped', stop_reason: 'The host ended the session' }));
      await advance(page, 1600);
    }, ['disconnected', 'mic_off']],
    ['the shortcut', async (page) => page.evaluate(() => HVTest.askLeave()), ['disconnected']],
    ['another script', async (page) => page.evaluate(() => HVApp.leaveNow()), ['disconnected']],
  ];
  for (const [name, leave, last] of ways) {
    for (const ready of [false, true]) {
      const { page, double } = await openRoom(suite.server, suite.context, {
        title: 'Open Door', hooks: 'askLeave', door: ROOM_OPS,
        answers: { list_sessions: listOf(row({ ready })), leave: { value: null },
          door_room: { value: { ...FACTS, ready } } },
      });
      await showState(page, double, state());
      await leave(page, double);
      await advance(page, 100);
      const label = `${name}${ready ? ' (Ready)' : ''}`;
      assert.deepEqual(order(double, OUT_NAMES).filter((n) => n !== 'leave'), ['room_events', 'room_leave'], label);
      assert.deepEqual(eventsSent(double)[0].events.map((e) => e.kind).slice(-last.length), last, label);
      const ended = await page.$$eval('.toast .title', (ts) => ts.map((t) => t.textContent));
      assert.equal(ended.includes('The session ended'), ready, label);
      await advance(page, 30000);
      assert.equal(doorOps(double).filter((o) => o === 'room_leave').length, 1, label);
      await page.close();
    }
  }
});

test('the room is the joined session: its list row wins, else door_room at most every 3 s', async () => {
  // [what the list says, what door_room says, a room, stranger]
  const cases = [
    ['no list, door_room open_door', null, FACTS, true, true],
    ['no list, door_room not open_door', null, { ...FACTS, open_door: false }, false, false],
    ['no list, door_room nothing', null, null, false, false],
    ['list row not open_door', listOf(row({ open_door: false })), FACTS, false, false],
    ['list row open_door, contacts', listOf(row({ stranger: false })), FACTS, true, false],
  ];
  for (const [name, list, facts, isRoom, stranger] of cases) {
    const { page } = await openDoorRoom({ facts, ...(list ? { list } : {}) });
    if (list) await page.evaluate(() => HVApp.reloadSessions(true));
    // Before the stranger room's first list reload at 10 s.
    await advance(page, 9500);
    const marks = await page.$eval('#v-session', (v) => [v.classList.contains('od-room'), v.classList.contains('od-stranger')]);
    assert.deepEqual(marks, [isRoom, stranger], name);
    assert.equal(await page.$$eval('#od-tools', (els) => els.length), isRoom ? 1 : 0, name);
    const times = await callTimes(page, 'door_room');
    if (list) assert.equal(times.length, 1, `${name}: only before the list came`);
    else {
      // asked again with the once-a-second render, never within 3 s
      const gaps = times.slice(1).map((t, i) => t - times[i]);
      assert.ok(times.length >= 3 && gaps.every((g) => g >= 3000 && g < 4000), `${name}: ${gaps}`);
    }
    await page.close();
  }
});

test('Back to sessions keeps the room; a Ready room hides the hosting words', async () => {
  const { page, double } = await openDoorRoom({ facts: { ...FACTS, ready: true } });
  assert.equal(await page.$$eval('#people .host-word', (els) => els.length), 0);
  assert.equal(await page.$$eval('[data-odroom="next"]', (els) => els.length), 1);
  await page.click('[data-act="back"]');
  await advance(page, 15000);
  assert.equal(await page.evaluate(() => HVApp.view()), 'lobby');
  assert.equal(eventsSent(double).length, 1, 'still logging');
  assert.equal(doorOps(double).includes('room_leave'), false);

  const plain = await openDoorRoom();
  assert.equal(await plain.page.$$eval('#people .host-word', (els) => els.length), 1);
});

test('contacts now: the list reload every 10 s notices, the token is refreshed and the locks go', async () => {
  let stranger = true;
  const { page, double } = await openDoorRoom({ list: () => listOf(row({ stranger })),
    answers: { chat_list: { value: { messages: [] } } } });
  const emptyChat = () => text(page, '#chat-list .chat-empty .t-cap');
  await advance(page, 10000);
  assert.equal(double.callsOf('list_sessions').length, 1);
  assert.equal(await visible(page, '#od-lock'), true);
  // The empty chat asks for no file the room's rule would refuse.
  assert.equal(await emptyChat(), 'Ask a question, leave a note or a link, or drop an audio or MIDI file anywhere on this window - ' +
    'everyone in the session sees it.');
  stranger = false;
  await advance(page, 10000);
  assert.equal(await emptyChat(), 'Ask a question, leave a note or a link, or drop a file anywhere on this window - ' +
    'everyone in the session sees it.');
  assert.equal(double.callsOf('door_refresh_token').length, 1);
  assert.equal(await page.$eval('#v-session', (v) => v.classList.contains('od-stranger')), false);
  assert.equal(await page.$$eval('#od-lock, #od-chat-stranger', (els) => els.length), 0);
  const toast = await page.$$eval('#toasts .toast', (ts) => ts.map((t) => t.textContent));
  assert.ok(toast.includes('You are contacts nowScreen sharing, remote control and all file types are open.'));
  await advance(page, 30000);
  assert.equal(double.callsOf('list_sessions').length, 2, 'no more reloads for a room of contacts');
  assert.equal(double.callsOf('door_refresh_token').length, 1);
});

test('the other member coming in a later state shows in the lock note at once', async () => {
  const { page, double } = await openDoorRoom({ first: state({ peers: [BEN] }) });
  assert.equal(await visible(page, '#od-lock .od-lock-add'), false);
  await showState(page, double, state());
  assert.equal(await visible(page, '#od-lock .od-lock-add'), true);
  assert.equal(await text(page, '#od-lock .od-lock-add'), 'Add Ana as contact');
});

test('Add as contact in the lock note, by the answer', async () => {
  const cases = [
    ['requested', { value: { status: 'requested' } }, 'Waiting for Ana', true, 'Contact request sent'],
    ['accepted', { value: { status: 'accepted' } }, 'You are contacts', true, 'You are contacts now'],
    ['refused', { error: 'Nobody on Halvern has that handle.' }, 'Add Ana as contact', false, 'Nobody on Halvern has that handle.'],
  ];
  for (const [name, answer, label, disabled, toast] of cases) {
    const { page, double } = await openDoorRoom({ answers: { contact_request: answer } });
    await page.click('#od-lock .od-lock-add');
    await settle(page);
    assert.deepEqual(double.callsOf('contact_request').map((c) => c.args), [{ uid: ANA.uid }], name);
    assert.equal(await text(page, '#od-lock .od-lock-add'), label, name);
    assert.equal(await page.$eval('#od-lock .od-lock-add', (b) => b.disabled), disabled, name);
    assert.equal(await text(page, '#toasts .toast:last-child .title'), toast, name);
    const lists = double.callsOf('list_sessions').length;
    await advance(page, 1499);
    assert.equal(double.callsOf('list_sessions').length, lists, name);
    await advance(page, 2);
    assert.equal(double.callsOf('list_sessions').length, lists + (name === 'accepted' ? 1 : 0), name);
    await page.close();
  }
});

test('the report sheet: a category, and for Something else a note of 10 characters', async () => {
  const { page } = await openDoorRoom();
  await page.click('[data-odroom="report"]');
  await settle(page);
  await page.clock.runFor(1);
  assert.equal(await text(page, '#od-rep-h'), 'Report Ana');
  assert.equal(await page.evaluate(() => document.activeElement.value), 'sexual', 'focus on the first choice');
  const send = page.getByRole('button', { name: 'Report and leave' });
  // [category label or null, note typed, enabled, the line under the note]
  const cases = [
    [null, '', false, 'Optional'],
    ['Spam or selling', '', true, 'Optional'],
    ['Something else', '123456789', false, 'Required for Something else - at least 10 characters'],
    ['Something else', '   123456789   ', false, 'Required for Something else - at least 10 characters'],
    ['Something else', '1234567890', true, 'Thanks'],
  ];
  for (const [category, note, enabled, line] of cases) {
    if (category) await page.getByLabel(category).check();
    await page.fill('#od-rep-note', note);
    const label = `${category}: "${note}"`;
    assert.equal(await send.isEnabled(), enabled, label);
    assert.equal(await text(page, '.od-rep-req'), line, label);
    assert.equal(await text(page, '.od-rep-count'), `${note.length} / 500`, label);
  }
  await page.getByLabel('Something else').check();
  await page.fill('#od-rep-note', 'They kept playing a track that is not theirs.');
  await expectScreen('opendoor-report-room', await page.locator('#dlg-od-report .dialog').screenshot());
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#dlg-od-report'), false);

  // the keyboard: arrows move through the choices, Cancel and the backdrop close
  await page.click('[data-odroom="report"]');
  await settle(page);
  await page.clock.runFor(1);
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.value), 'harassment');
  assert.equal(await send.isEnabled(), true);
  await page.getByRole('button', { name: 'Cancel', exact: true }).click();
  assert.equal(await visible(page, '#dlg-od-report'), false);
  await page.click('[data-odroom="report"]');
  await page.mouse.click(5, 5);
  assert.equal(await visible(page, '#dlg-od-report'), false);
  assert.equal(await text(page, '#od-rep-note'), '', 'opens empty');
});

test('sending a room report: the answer decides the toast; a failure keeps the room', async () => {
  const cases = [
    ['clip sent', { value: { status: 200, body: {}, clip: 'sent' } },
      'A moderator reviews it, with the last 30 seconds from this computer.'],
    ['no clip', { value: { status: 200, body: {}, clip: 'too_late' } }, 'A moderator reviews it.'],
  ];
  for (const [name, answer, body] of cases) {
    const { page, double } = await openDoorRoom({ ops: OUT_OPS, answers: { door_report: answer } });
    await page.click('[data-odroom="report"]');
    await page.getByLabel('Threats or violence').check();
    await page.fill('#od-rep-note', '  He shouted at me.  ');
    await page.getByRole('button', { name: 'Report and leave' }).click();
    await settle(page, 'leave', 1);
    await advance(page, 10);
    assert.deepEqual(double.callsOf('door_report').map((c) => c.args),
      [{ sid: SID, category: 'threats', note: 'He shouted at me.', block: true, uid: ANA.uid }], name);
    const toasts = await page.$$eval('.toast', (ts) => ts.map((t) => t.textContent));
    assert.ok(toasts.includes(`Report sent${body}`), `${name}: ${toasts}`);
    assert.equal(await visible(page, '#dlg-od-report'), false, name);
    assert.deepEqual(order(double, OUT_NAMES).slice(-1), ['receipt'], name);
    await advance(page, 9989);
    assert.equal(await page.$$eval('.toast', (ts) => ts.some((t) => t.textContent.startsWith('Report sent'))), true, name);
    await advance(page, 2);
    assert.equal(await page.$$eval('.toast', (ts) => ts.some((t) => t.textContent.startsWith('Report sent'))), false, name);
    await page.close();
  }

  const failures = [
    ['refused', { value: { status: 500, body: {} } }, 'halvern.app could not do that right now. Please try again.'],
    ['thrown', { error: 'Open Door report is not answering - please try again' },
      'Open Door report is not answering - please try again'],
  ];
  for (const [name, answer, words] of failures) {
    const { page, double } = await openRoom(suite.server, suite.context, {
      title: 'Open Door', hooks: 'askLeave', door: ROOM_OPS,
      answers: { door_report: answer, leave: { value: null }, door_room: { value: FACTS } } });
    await showState(page, double, state());
    await page.click('[data-odroom="report"]');
    await page.getByLabel('Spam or selling').check();
    await page.getByRole('button', { name: 'Report and leave' }).click();
    await settle(page);
    assert.equal(await text(page, '.od-rep-error'), words, name);
    assert.equal(await page.getByRole('button', { name: 'Report and leave' }).isEnabled(), true, name);
    assert.equal(double.callsOf('leave').length, 0, `${name}: still in the room`);
    await page.keyboard.press('Escape');
    // Still in the room, so leaving it later tells the service.
    await page.evaluate(() => HVTest.askLeave());
    await advance(page, 100);
    assert.deepEqual(order(double, OUT_NAMES).filter((o) => o !== 'room_events' && o !== 'leave'), ['door_report', 'room_leave'], name);
    await page.close();
  }
});

const RECEIPT = {
  number: 1042, title: 'Open Door', started_at: '2026-03-02T09:12:00Z', ended_at: '2026-03-02T10:27:00Z',
  state: 'waiting', version: 3, split: { filled: false },
  parties: [
    { me: true, user: { uid: 102, name: 'Ben Okafor', handle: 'ben', avatar: '' }, stamp_no: 88,
      joined_at: '2026-03-02T09:12:00Z', contributions: ['beat'], declared: true, decision: null, split_bp: null },
    { me: false, user: { uid: 101, name: 'Ana Souza', handle: 'ana', avatar: '' }, stamp_no: null,
      joined_at: '2026-03-02T09:13:00Z', contributions: ['melody', 'vocal'], declared: true, decision: 'accepted',
      split_bp: null },
  ],
};
const CAL_PARTY = { me: false, user: { uid: 103, name: 'Cal', handle: '', avatar: '' }, stamp_no: 7,
  joined_at: '2026-03-02T09:20:00Z', contributions: [], declared: false, decision: null, split_bp: null };
const receiptOf = (over = {}) => ({ ...structuredClone(RECEIPT), ...over });

// Leaves an Open Door room, which opens its receipt; `ops` answer the receipt's operations.
async function openReceiptAfterRoom(ops) {
  const opened = await openDoorRoom({ ops });
  await opened.page.click('#v-session [data-act="leave"]');
  await settle(opened.page, 'leave', 1);
  await advance(opened.page, 10);
  return opened;
}
const receiptOk = (r) => ({ status: 200, body: { receipt: r } });
const receiptText = (page) => page.$eval('.od-receipt', (el) => el.innerText);

test('leaving opens the receipt: parties, what each declared, the split and the waiting line', async () => {
  const { page, double } = await openReceiptAfterRoom({ receipt: receiptOk(receiptOf()) });
  assert.deepEqual(doorOps(double).filter((o) => o === 'receipt'), ['receipt']);
  assert.equal(await text(page, '.od-rc-no'), 'No. 1042');
  assert.equal(await text(page, '.od-receipt > p.t-body'), 'Open Door · Mon 2 Mar · 09:12 - 10:27 · 1 h 15 min');
  const rows = await page.$$eval('.od-rc-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText)));
  assert.deepEqual(rows, [
    ['B\nBen Okafor (you)\n@ben · No. 88 · joined 09:12', 'Beat and production\nMelody or topline\nLyrics\nVocal performance\nMixing', '-'],
    ['A\nAna Souza\n@ana · joined 09:13', 'Melody or topline, Vocal performance\nDeclared by Ana', '-'],
  ]);
  assert.equal(await text(page, '.od-rc-state'), 'Waiting for both of you to accept this version');
  assert.equal(await text(page, '.od-rc-side h3'), 'After the session');
});

// One page for many receipts: `show` opens the receipt answered next.
async function receiptPage(ops = {}) {
  let next = receiptOf();
  const opened = await openDoorRoom({ ops: { receipt: () => receiptOk(next), ...ops } });
  await opened.page.click('[data-act="back"]');
  opened.show = async (r) => {
    next = r;
    await opened.page.evaluate((sid) => HVDoorTest.openReceipt(sid), SID);
    await settle(opened.page);
  };
  return opened;
}

test("the waiting line, and answering, by the receipt's state and decisions", async () => {
  const { page, show } = await receiptPage();
  const mine = (decision) => ({ ...RECEIPT.parties[0], decision });
  const [, ana] = RECEIPT.parties;
  // [name, receipt, waiting line, buttons shown, chips shown]
  const cases = [
    ['open', receiptOf({ state: 'open' }), 'The session is live - answers open once it has ended.', null, true],
    ['locked', receiptOf({ state: 'locked' }), 'Everyone accepted. This receipt is locked and stays with each of you.', null, false],
    ['disputed', receiptOf({ state: 'disputed' }), 'Someone declined this version. Change it, or talk it through.',
      ['Decline', 'Accept receipt'], true],
    ['nobody answered', receiptOf(), 'Waiting for both of you to accept this version', ['Decline', 'Accept receipt'], true],
    ['I accepted', receiptOf({ parties: [mine('accepted'), { ...ana, decision: null }] }),
      'Waiting for Ana Souza to accept this version', ['Decline', 'Accepted'], true],
    ['I accepted, a deleted account', receiptOf({ parties: [mine('accepted'), { ...ana, user: null }] }),
      'Waiting for the other member to accept this version', ['Decline', 'Accepted'], true],
    ['I accepted, two others', receiptOf({ parties: [mine('accepted'), ana, CAL_PARTY] }),
      'Waiting for the others to accept this version', ['Decline', 'Accepted'], true],
  ];
  for (const [name, r, line, buttons, chips] of cases) {
    await show(r);
    assert.equal(await text(page, '.od-rc-state'), line, name);
    const acts = await page.$$eval('.od-rc-acts button', (bs) => bs.map((b) => b.textContent + (b.disabled ? ' (off)' : '')));
    assert.deepEqual(acts, buttons ? buttons.map((b) => (b === 'Accepted' ? 'Accepted (off)' : b)) : [], name);
    assert.equal(await page.$$eval('.od-chip', (cs) => cs.length), chips ? 5 : 0, name);
    assert.equal(await page.$$eval('.od-rc-split', (s) => s.length), chips ? 1 : 0, `${name}: the split only while not locked`);
  }
  await show(receiptOf({ parties: [mine(null), { ...ana, user: null }] }));
  assert.match(await receiptText(page), /Deleted account/);
  assert.equal(await page.$$eval('.od-rc-side', (s) => s.length), 0, "no side column without the other's name");
});

test('the split: percent fields, the total, and basis points that make exactly 10000', async () => {
  const { page, double, show } = await receiptPage({ receipt_split: (args) => receiptOk(receiptOf({
    split: { filled: args.split !== null } })) });
  const three = receiptOf({ parties: [...RECEIPT.parties, CAL_PARTY] });
  // [parties, values typed in their order, Save enabled, split sent (uid -> bp) or null for the error]
  const cases = [
    [three, ['33.33', '33.33', '33.34'], true, { 102: 3333, 101: 3333, 103: 3334 }],
    [RECEIPT, ['50', '49.99'], false],
    [RECEIPT, ['50,5', '49,5'], true, { 102: 5050, 101: 4950 }],
    [RECEIPT, ['100', ''], true, { 102: 10000, 101: 0 }],
    [RECEIPT, ['abc', '100'], false],
    [RECEIPT, ['-10', '110'], true, null],
    [RECEIPT, ['33.335', '66.665'], true, null],
  ];
  for (const [r, values, enabled, split] of cases) {
    await show(structuredClone(r));
    await page.getByRole('button', { name: 'Fill in a split' }).click();
    const fields = page.locator('[data-odsplit]');
    for (let i = 0; i < values.length; i++) await fields.nth(i).fill(values[i]);
    const label = values.join(' / ');
    const save = page.getByRole('button', { name: 'Save split' });
    assert.equal(await save.isEnabled(), enabled, label);
    if (label === '50 / 49.99') await expectScreen('opendoor-receipt-split', await page.locator('.od-rc-split').screenshot());
    if (!enabled) continue;
    const before = double.callsOf('door_api').filter((c) => c.args.op === 'receipt_split').length;
    await save.click();
    await settle(page);
    const sent = double.callsOf('door_api').filter((c) => c.args.op === 'receipt_split').slice(before);
    if (split) {
      assert.deepEqual(sent.map((c) => c.args.args), [{ sid: SID, split }], label);
      assert.equal(await page.$$eval('.od-split-edit', (e) => e.length), 0, `${label}: saved and closed`);
      assert.equal(await text(page, '.od-rc-split .t-cap'), 'Filled in. Any change sends the receipt back to both of you.');
    } else {
      assert.deepEqual(sent, [], label);
      assert.equal(await text(page, '.od-split-error'), 'The shares must add up to exactly 100%.', label);
    }
  }
  await show(receiptOf({ split: { filled: true }, parties: [{ ...RECEIPT.parties[0], split_bp: 6667 },
    { ...RECEIPT.parties[1], split_bp: 3333 }] }));
  assert.deepEqual(await page.$$eval('.od-rc-table tbody tr td:last-child', (tds) => tds.map((t) => t.textContent)),
    ['66.67%', '33.33%']);
  await page.getByRole('button', { name: 'Change the split' }).click();
  assert.deepEqual(await page.$$eval('[data-odsplit]', (fs) => fs.map((f) => f.value)), ['66.67', '33.33']);
  assert.equal(await text(page, '.od-split-total'), 'Total 100% - must be 100%');
  await page.locator('[data-odsplit]').nth(0).fill('60');
  assert.equal(await text(page, '.od-split-total'), 'Total 93.33% - must be 100%');
  await page.getByRole('button', { name: 'Clear the split' }).click();
  await settle(page);
  assert.deepEqual(double.callsOf('door_api').filter((c) => c.args.op === 'receipt_split').at(-1).args.args,
    { sid: SID, split: null });
});

test('contributions, accepting and declining: 200 replaces, "changed" loads again, other errors are told', async () => {
  let answer = null;
  const { page, double, show } = await receiptPage({
    receipt_contribution: () => answer, receipt_accept: () => answer, receipt_decline: () => answer });
  const lastOp = () => double.callsOf('door_api').at(-1).args;
  await show(receiptOf());
  answer = receiptOk(receiptOf({ parties: [{ ...RECEIPT.parties[0], contributions: ['beat', 'lyrics'] }, RECEIPT.parties[1]] }));
  await page.getByRole('button', { name: 'Lyrics' }).click();
  await settle(page);
  assert.deepEqual(double.callsOf('door_api').filter((c) => c.args.op === 'receipt_contribution').map((c) => c.args.args),
    [{ sid: SID, contributions: ['beat', 'lyrics'] }]);
  assert.deepEqual(await page.$$eval('.od-chip[aria-pressed="true"]', (cs) => cs.map((c) => c.textContent)), ['Beat and production', 'Lyrics']);
  answer = receiptOk(receiptOf({ parties: [{ ...RECEIPT.parties[0], contributions: ['lyrics'] }, RECEIPT.parties[1]] }));
  await page.getByRole('button', { name: 'Beat and production' }).press('Enter');
  await settle(page);
  assert.deepEqual(lastOp().args.contributions, ['lyrics'], 'a click on a chosen chip drops it');

  const cases = [
    ['Accept receipt', 'receipt_accept', { status: 409, body: { error: 'locked' } },
      "Everyone accepted this receipt; it can't change any more.", false],
    ['Decline', 'receipt_decline', { status: 409, body: { error: 'changed' } },
      'The receipt changed - here is the new version.', true],
    ['Accept receipt', 'receipt_accept', THROW, "Can't reach halvern.app. Check your internet connection and try again.", false],
  ];
  for (const [button, op, reply, words, reloads] of cases) {
    await show(receiptOf());
    answer = reply;
    const loads = doorOps(double).filter((o) => o === 'receipt').length;
    await page.getByRole('button', { name: button, exact: true }).click();
    await settle(page);
    assert.deepEqual(double.callsOf('door_api').filter((c) => c.args.op === op).at(-1).args.args, { sid: SID, version: 3 });
    assert.equal(await text(page, '.od-rc-error'), words, op);
    assert.equal(doorOps(double).filter((o) => o === 'receipt').length, loads + (reloads ? 1 : 0), op);
  }
  await show(receiptOf());
  answer = receiptOk(receiptOf({ parties: [{ ...RECEIPT.parties[0], decision: 'accepted' }, RECEIPT.parties[1]] }));
  await page.getByRole('button', { name: 'Accept receipt' }).click();
  await settle(page);
  assert.equal(await page.getByRole('button', { name: 'Accepted' }).isDisabled(), true);
  assert.equal(await text(page, '.od-rc-error'), '');
});

test("a receipt that does not load, and the side column's contact request and skip", async () => {
  let load = { status: 404, body: { error: 'no_receipt' } };
  let skip = null;
  const { page, double } = await openDoorRoom({ ops: { receipt: () => load, room_skip: () => skip },
    answers: { contact_request: { value: { status: 'requested' } } } });
  await page.click('[data-act="back"]');
  await page.evaluate((sid) => HVDoorTest.openReceipt(sid), SID);
  await settle(page);
  assert.equal(await text(page, '.od-rc-error'), 'There is no receipt for this session.');
  assert.equal(await page.getByRole('button', { name: 'Back to Open Door' }).isVisible(), true);

  load = receiptOk(receiptOf());
  await page.evaluate((sid) => HVDoorTest.openReceipt(sid), SID);
  await settle(page);
  await page.getByRole('button', { name: 'Add as contact' }).click();
  await settle(page);
  assert.deepEqual(double.callsOf('contact_request').map((c) => c.args), [{ uid: 101 }]);
  assert.equal(await page.getByRole('button', { name: 'Request sent' }).isDisabled(), true);

  const cases = [
    [{ status: 200, body: {} }, 'SkippedYou won\'t see each other in Open Door again.'],
    [{ status: 403, body: { error: 'stranger_session' } }, 'This opens once you both add each other as contacts.'],
    [THROW, 'Not skipped'],
  ];
  for (const [reply, toast] of cases) {
    skip = reply;
    await page.getByRole('button', { name: 'Skip Ana' }).click();
    await clickConfirm(page, 'Skip');
    assert.deepEqual(double.callsOf('door_api').filter((c) => c.args.op === 'room_skip').at(-1).args.args, { sid: SID });
    assert.equal(await page.$eval('.toast:last-child', (t) => t.textContent), toast);
  }
  await page.getByRole('button', { name: 'Skip Ana' }).click();
  await page.keyboard.press('Escape');
  assert.equal(double.callsOf('door_api').filter((c) => c.args.op === 'room_skip').length, 3, 'Escape sends nothing');
});

const DOOR = { id: 'd1', tier: 'exact', member: { name: 'Cleo Marsh', handle: 'cleo', avatar: '', verified: true },
  my_role: 'vocalist', seeking: ['producer'], mode: 'write', note: 'Looking for a beat tonight', genres: ['house'],
  genre_match: 'same', daw_match: 'same', common_languages: ['en'], bpm: 120, key: 'C minor', utc_offset: 60,
  open_until: '2026-03-02T12:00:00Z' };
const knockBy = (id, name) => ({ id, member: { name, handle: name.toLowerCase(), avatar: '', roles: [{ slug: 'vocalist',
  name: 'Vocalist' }], languages: ['en'], daws: [], genres: [] }, common_languages: ['en'], expires_at: '2026-03-02T10:05:00Z' });
const MY_DOOR = { id: 'mine', state: 'open', my_role: 'producer', seeking: ['vocalist'], mode: 'write', locks: {},
  open_until: '2026-03-02T13:00:00Z', heartbeat_every: 30 };

// The lobby, signed in, with the Open Door pane's operations over the room's.
async function openLobby(door = {}, { storage = null } = {}) {
  const opened = await openApp(suite.server, suite.context, {
    storage, answers: { auth_status: SIGNED_IN, list_sessions: listOf(), members: { value: { members: [] } } },
    door: { ...ROOM_OPS, heartbeat: { body: { door: MY_DOOR, knocks: [] } }, knocks: { body: { knocks: [] } }, ...door },
  });
  await advance(opened.page, 10);
  return opened;
}

test('reporting a door drops its row; a failure keeps the sheet open with the words', async () => {
  let answer = { status: 500, body: {} };
  const { page, double } = await openLobby({ doors: { body: { doors: [DOOR], tiers: { exact: 1 }, total: 1 } },
    door_report: () => answer });
  await page.click('#od-nav');
  await page.getByRole('tab', { name: /Doors that fit me/ }).click();
  await settle(page);
  await page.click('[data-od="report-door"]');
  await settle(page);
  assert.equal(await text(page, '#od-rep-h'), 'Report Cleo Marsh');
  assert.deepEqual(await page.$$eval('.od-rep-items li', (lis) => lis.map((li) => li.textContent)),
    ['Their card as you saw it', 'Your note']);
  await page.getByLabel('Pretends to be someone else').check();
  await page.fill('#od-rep-note', 'Uses a famous singer\'s name and photo.');
  await expectScreen('opendoor-report-door', await page.locator('#dlg-od-report .dialog').screenshot());
  const send = page.locator('#dlg-od-report').getByRole('button', { name: 'Report', exact: true });
  await send.click();
  await settle(page);
  assert.equal(await text(page, '.od-rep-error'), 'halvern.app could not do that right now. Please try again.');
  assert.equal(await send.isEnabled(), true);
  answer = { status: 200, body: {} };
  await send.click();
  await settle(page);
  assert.deepEqual(double.doorCalls('door_report').at(-1),
    { id: 'd1', category: 'impersonation', note: "Uses a famous singer's name and photo.", block: true });
  assert.equal(await visible(page, '#dlg-od-report'), false);
  assert.equal(await text(page, '#page-toasts .toast:last-child'), 'Report sentA moderator reviews it.');
  await advance(page, 300);
  assert.equal(await page.$$eval('[data-od="report-door"]', (bs) => bs.length), 0, 'the row is gone');
});

test('reporting a knock closes its dialog, removes it, and the next knock shows', async () => {
  const { page, double } = await openLobby({
    door: { body: { door: MY_DOOR, knocks: [knockBy('k1', 'Dana Wu'), knockBy('k2', 'Eli Roth')] } },
    knocks: { body: { knocks: [knockBy('k2', 'Eli Roth')] } }, knock_report: { status: 200, body: {} } });
  assert.equal(await visible(page, '#od-knock'), true);
  await page.click('#od-knock [data-knock="report"]');
  await settle(page);
  assert.equal(await visible(page, '#od-knock'), false);
  assert.equal(await text(page, '#od-rep-h'), 'Report Dana Wu');
  assert.match(await text(page, '.od-rep-hint'), /^Dana is blocked for you and won't see your door again\. A moderator/);
  await page.getByLabel('Harassment or hate').check();
  await page.locator('#dlg-od-report').getByRole('button', { name: 'Report', exact: true }).click();
  await settle(page);
  assert.deepEqual(double.doorCalls('knock_report'), [{ id: 'k1', category: 'harassment', note: '', block: true }]);
  await advance(page, 10);
  assert.equal(await visible(page, '#od-knock'), true);
  assert.match(await text(page, '#od-knock-c'), /Eli Roth/);
});

test('after a Ready room: Next opens Ready with its answer; ended by the other, the Ready tab says so', async () => {
  const { page, double } = await openDoorRoom({ facts: { ...FACTS, ready: true },
    ops: { ready_next: { body: { ready: { state: 'waiting', widened: 'exact', rounds_left: 4, poll_every: 4 } } },
      ready: { body: { ready: { state: 'waiting', widened: 'exact', rounds_left: 4, poll_every: 4 } } } } });
  await page.click('[data-odroom="next"]');
  await settle(page, 'leave', 1);
  await advance(page, 10);
  assert.equal(await page.evaluate(() => HVApp.view()), 'lobby');
  assert.equal(await page.getByRole('tab', { name: 'Ready' }).getAttribute('aria-selected'), 'true');
  assert.match(await text(page, '#od-body'), /Looking for someone/);
  assert.match(await text(page, '#od-body'), /0:00/, 'the press time is the leaving time');
  await advance(page, 4000);
  assert.equal(double.doorCalls('ready').length, 1, 'and the wait polls');

  const other = await openDoorRoom({ facts: { ...FACTS, ready: true } });
  await showState(other.page, other.double, state({ status: 'stopped', stop_reason: 'The other member left' }));
  await advance(other.page, 1600);
  await other.page.click('#od-nav');
  await settle(other.page);
  await other.page.getByRole('tab', { name: 'Ready' }).click();
  assert.match(await text(other.page, '#od-body'), /The session ended\. Press Ready to meet someone else\./);
});

test('the last room\'s receipt is a link under the card form', async () => {
  const { page, double } = await openLobby({ receipt: { body: { receipt: receiptOf() } } },
    { storage: { 'hv.od.last': JSON.stringify({ sid: 'last-room-sid_________', title: 'Open Door', at: 1 }) } });
  await page.click('#od-nav');
  await settle(page);
  assert.equal(await text(page, '#od-body .od-last'), 'Your last Open Door session: see the receipt');
  await page.getByRole('button', { name: 'see the receipt' }).click();
  await settle(page);
  assert.deepEqual(double.doorCalls('receipt'), [{ sid: 'last-room-sid_________' }]);
  assert.equal(await text(page, '#od-title'), 'Session receipt');
  await expectScreen('opendoor-receipt', await page.locator('#od-pane').screenshot());
  await page.getByRole('button', { name: 'Find another partner' }).click();
  await settle(page);
  assert.equal(await page.getByRole('tab', { name: /Doors that fit me/ }).getAttribute('aria-selected'), 'true');
});
