// The session chat in Chromium against the program double and its chat
// service: polling and its ends, read marks, badges and alerts, the list's
// looks, writing and quoting, uploads from real (sparse) files through
// rawInvoke, every download event, removal, drag and drop, the groups.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { ChatService } from './double/chat_service.mjs';
import { advance, callTimes, pageSuite, resizeViewport, settle, START_TIME, text, visible } from './lib/app_page.mjs';
import { ANA, argsOf, BEN, openRoom, peer, showState, SID, state } from './lib/room_page.mjs';
import { expectScreen } from './lib/screens.mjs';
import { until as untilReal } from './lib/ui_state.mjs';

const suite = pageSuite();
const SHOT = { animations: 'disabled', caret: 'hide' };
const MIB = 1048576;
const SLICE = 8388608;
const SEEN_KEY = `hv.a.0a1b2c.chat.seen.${SID}`;
const NOW = START_TIME.getTime();
const at = (minutes) => new Date(NOW + minutes * 60000).toISOString();
const CAL = peer({ peer: 103, uid: 103, name: 'Cal' });

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-chat-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));
// A file of `size` bytes: sparse (holes read as zeros) unless `fill` gives its bytes.
function fileOf(name, size, fill) {
  const p = path.join(tmp, name);
  if (fill) fs.writeFileSync(p, fill(size));
  else {
    fs.writeFileSync(p, '');
    fs.truncateSync(p, size);
  }
  return p;
}
const pattern = (size) => {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4) b.writeUInt32LE(i, i);
  return b;
};

// Real time: a file's slices are hashed and sent by the page itself, which a
// busy machine slows down.
const until = (fn, what) => untilReal(fn, what, 120000);

// A joined room with the chat service; `before(service)` adds messages
// ahead of the first poll. The first poll (400 ms) has run on return.
async function openChat({ before, answers = {}, storage, states = [state({ peers: [ANA, BEN, CAL] })], firstPoll = true } = {}) {
  const opened = await openRoom(suite.server, suite.context, {
    answers: { set_unread: { value: null }, notify_user: { value: null }, ...answers }, storage,
    hooks: 'sendFiles, setRailTab, leaveNow, chat',
  });
  const service = new ChatService(opened.double, { created: () => at(0) });
  for (const [command, script] of Object.entries(answers)) opened.double.answer(command, script);
  if (before) before(service);
  for (const s of states) await showState(opened.page, opened.double, s);
  if (firstPoll) await advance(opened.page, 400);
  return { ...opened, service };
}

// The text of each of the list's rows as read, a file's name as one word.
const rowsText = (page, selector = '#chat-list > *') => page.$$eval(selector, (els) => els.map((e) => {
  const copy = e.cloneNode(true);
  for (const n of copy.querySelectorAll('.fc-name')) n.replaceWith(n.textContent);
  e.parentElement.append(copy);
  const words = copy.innerText.replace(/\s+/g, ' ').trim();
  copy.remove();
  return words;
}));

test('polling: pages in a row, the schedule, the error line, and signed_out ending it until the window wakes', async () => {
  const { page, double, service } = await openChat({ before: (s) => { for (let i = 0; i < 120; i++) s.add({ text: `m${i}` }); } });
  assert.deepEqual(argsOf(double, 'chat_list'), [{ sid: SID, after: 0 }, { sid: SID, after: 50 }, { sid: SID, after: 100 }]);
  assert.equal(await page.$$eval('#chat-list .msg', (m) => m.length), 120);
  const times = await callTimes(page, 'chat_list');
  await advance(page, 3500);
  assert.equal((await callTimes(page, 'chat_list')).length, 4, 'again 3.5 s later while the view shows and has focus');
  assert.equal((await callTimes(page, 'chat_list'))[3] - times[2], 3500);

  double.answer('chat_list', { error: 'No connection to halvern.app right now.', kind: 'network' });
  await advance(page, 3500);
  assert.equal(await text(page, '#chat-list .chat-err'), "Chat can't reach halvern.app right now - it tries again by itself.");
  double.answer('chat_list', { error: 'signed_out', kind: 'signed_out' });
  await advance(page, 3500);
  const n = double.callsOf('chat_list').length;
  await advance(page, 60000);
  assert.equal(double.callsOf('chat_list').length, n, 'no polls after signed_out');
  service.add({ text: 'back' });
  double.answer('chat_list', ({ args }) => ({ value: { messages: service.messages.filter((m) => m.id > args.after), more: false } }));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await advance(page, 49);
  assert.equal(double.callsOf('chat_list').length, n);
  await advance(page, 1);
  assert.equal(double.callsOf('chat_list').length, n + 1, 'focus polls 50 ms later');
  assert.equal(await text(page, '#chat-list .msg:last-of-type .msg-text'), 'back');
  assert.equal(await page.$$eval('#chat-list .chat-err', (e) => e.length), 0, 'the error line goes');
});

test('taking messages in: bad and repeated ids skipped, sorted, the newest 2,000 kept', async () => {
  const { page, double } = await openChat({
    answers: { chat_list: { value: { messages: [
      { id: 3, text: 'three', created: at(0), author: ANA }, { id: 0, text: 'zero', created: at(0) },
      { id: -2, text: 'neg', created: at(0) }, { id: 'x', text: 'nan', created: at(0) }, { id: 1.5, text: 'half', created: at(0) },
      { id: 2, text: 'two', created: at(0), author: ANA }, { id: 3, text: 'again', created: at(0) }, null, 'text'] } } },
  });
  assert.deepEqual(await page.$$eval('#chat-list .msg-text', (m) => m.map((x) => x.textContent)), ['two', 'three']);
  const many = Array.from({ length: 2100 }, (_, i) => ({ id: 10 + i, text: `n${i}`, created: at(0), author: ANA }));
  double.answer('chat_list', { value: { messages: many } });
  await advance(page, 3500);
  const ids = await page.$$eval('#chat-list .msg', (m) => [m.length, m[0].dataset.id, m.at(-1).dataset.id]);
  assert.deepEqual(ids, [2000, '110', '2109']);
});

test('the list\'s looks: days, joined messages, quotes, links, files and uploads, loading and empty', async () => {
  const { page, double } = await openChat({ answers: { chat_list: { value: { messages: [] } } }, firstPoll: false });
  assert.equal(await page.getAttribute('#chat-list .spinner', 'aria-label'), 'Loading chat');
  await advance(page, 400);
  assert.deepEqual(await rowsText(page), ['No messages yet Ask a question, leave a note or a link, or drop a file anywhere on this window - everyone in the session sees it.']);
  await expectScreen('chat-empty', await page.locator('#chat-panel').screenshot(SHOT));

  const yesterday = (m) => new Date(NOW - 24 * 3600000 + m * 60000).toISOString();
  const msgs = [
    { id: 1, text: 'Old take is up', created: yesterday(-5), author: { uid: 101, name: 'Ana' } },
    { id: 2, text: 'morning', created: at(-30), author: { uid: 101, name: 'Ana' } },
    { id: 3, text: 'four minutes on', created: at(-26), author: { uid: 101, name: 'Ana' } },
    { id: 4, text: 'five minutes on', created: at(-21), author: { uid: 101, name: 'Ana' } },
    { id: 5, text: '> Ana: five minutes on\nBut see https://www.example.com/take?id=3). <b>bold</b>', created: at(-20), author: { uid: 103, name: '', handle: 'cal' } },
    { id: 6, text: 'left us', created: at(-19), author: null },
    { id: 7, text: '', created: at(-18), author: { uid: 101, name: 'Ana' }, file: { id: 'f1', name: 'bass take with a long name 3.wav', size: 22 * MIB, uploader: 101, deleted: false } },
    { id: 8, text: '', created: at(-17), author: { uid: 102, name: 'Ben' }, file: { id: 'f2', name: 'notes.pdf', size: 1536, uploader: 102, deleted: true } },
  ];
  double.answer('chat_list', { value: { messages: msgs } });
  await advance(page, 3500);
  assert.deepEqual(await rowsText(page), [
    'Yesterday, 09:55', 'A Ana 09:55 Old take is up', 'Today, 09:30', 'A Ana 09:30 morning', 'four minutes on',
    'A Ana 09:39 five minutes on', 'C cal 09:40 Ana: five minutes on But see example.com/take?id=3 ). <b>bold</b>',
    'F Former member 09:41 left us', 'A Ana 09:42 bass take with a long name 3.wav 22.0 MB', 'B Ben 09:43 notes.pdf Removed',
  ]);
  assert.deepEqual(await page.$eval('#chat-list .chat-link', (a) => [a.dataset.url, a.title]),
    ['https://www.example.com/take?id=3', 'https://www.example.com/take?id=3 - opens in your browser']);
  assert.equal(await page.$$eval('#chat-list b', (b) => b.filter((x) => x.textContent === 'bold').length), 0, 'text stays text');
  await page.click('#people-t');  // folded, for the whole conversation in view
  await page.evaluate(() => { const l = document.getElementById('chat-list'); l.scrollTop = 0; });
  await expectScreen('chat-conversation', await page.locator('#chat-panel').screenshot(SHOT));
});

test('a redraw keeps the reader\'s place: the bottom followed within 48 px, focus kept by name', async () => {
  const { page, service } = await openChat({ before: (s) => {
    for (let i = 0; i < 60; i++) s.add({ text: `line ${i}` });
    s.add({ text: '', file: { id: 'f1', name: 'kick.wav', size: 10, uploader: 101, deleted: false } });
  } });
  const gap = () => page.$eval('#chat-list', (l) => l.scrollHeight - l.scrollTop - l.clientHeight);
  assert.equal(await gap(), 0);
  const cases = [['scrolled up', 400, false], ['within 48 px', 48, true], ['49 px up', 49, false]];
  for (const [name, up, follows] of cases) {
    await page.$eval('#chat-list', (l, px) => { l.scrollTop = l.scrollHeight - l.clientHeight - px; }, up);
    service.add({ text: name });
    await advance(page, 3500);
    assert.equal(await gap() === 0, follows, name);
  }
  await page.focus('[aria-label="Download kick.wav"]');
  service.add({ text: 'one more' });
  await advance(page, 3500);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Download kick.wav');
});

test('unread counts: badges, the panel dot when the panel is off, set_unread, and seen kept per account', async () => {
  const { page, double, service } = await openChat({ storage: { 'hv.panel.off': '1', [SEEN_KEY]: '1' },
    before: (s) => { s.add({ text: 'a' }); s.add({ text: 'b' }); s.add({ text: 'mine', author: { uid: 102, name: 'Ben' } }); } });
  assert.equal(await text(page, '#dock-chat-n'), '1 unread');
  assert.equal(await visible(page, '#rail-badge'), true);
  assert.deepEqual(argsOf(double, 'set_unread'), [{ count: 1 }]);
  for (let i = 0; i < 99; i++) service.add({ text: `x${i}` });
  await advance(page, 5000);
  assert.equal(await text(page, '#dock-chat-n'), '99+ unread');
  assert.equal(await text(page, '#chat-badge'), '99+ unread');
  assert.deepEqual(argsOf(double, 'set_unread').at(-1), { count: 100 });

  await page.click('.sw-top [data-act="rail"]');
  await settle(page);
  assert.equal(await visible(page, '#rail-badge'), false);
  assert.equal(await visible(page, '#chat-badge'), false, 'in view: read');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SEEN_KEY), '102');
  assert.deepEqual(argsOf(double, 'set_unread').at(-1), { count: 0 });
});

test('with chat alerts off the app icon gets 0', async () => {
  const { page, double } = await openChat({ storage: { 'hv.panel.off': '1' },
    answers: { settings_get: { value: { chat_alerts: false, ptt_default: 'right_alt', veil_defaults: [] } } },
    before: (s) => s.add({ text: 'a' }) });
  assert.equal(await text(page, '#dock-chat-n'), '1 unread');
  assert.deepEqual(argsOf(double, 'set_unread'), []);
});

test('alerts: the chime, and one notification for a burst while the window has no focus', async () => {
  const { page, double, service } = await openChat({ before: (s) => s.add({ text: 'before' }) });
  await page.evaluate(() => {
    window.__chimes = 0;
    const real = AudioContext.prototype.createBiquadFilter;
    AudioContext.prototype.createBiquadFilter = function (...a) { window.__chimes++; return real.apply(this, a); };
  });
  const chimes = () => page.evaluate(() => window.__chimes);
  service.add({ text: 'while I look' });
  await advance(page, 3500);
  assert.deepEqual([await chimes(), argsOf(double, 'notify_user')], [0, []], 'in view with focus: nothing');

  await page.evaluate(() => { document.hasFocus = () => false; window.dispatchEvent(new Event('blur')); });
  service.add({ text: 'one\n  more   line', author: { uid: 103, name: 'Cal' } });
  await advance(page, 3500);
  assert.deepEqual(argsOf(double, 'notify_user'), [{ title: 'Cal in Friday band', body: 'one more line' }]);
  assert.equal(await chimes(), 1);

  service.add({ text: 'x', author: { uid: 101, name: 'Ana' } });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await advance(page, 50);
  assert.equal(argsOf(double, 'notify_user').length, 1, 'none within 4 s of the last');
  assert.equal(await chimes(), 2);

  service.add({ text: 'q1', author: { uid: 101, name: 'Ana' } });
  service.add({ text: 'gone', author: null });
  service.add({ text: '', author: { uid: 103, name: '', handle: 'cal' }, file: { id: 'f9', name: 'mix.wav', size: 9 } });
  service.add({ text: 'mine', author: { uid: 102, name: 'Ben' } });
  await advance(page, 5000);
  assert.deepEqual(argsOf(double, 'notify_user').slice(1), [{ title: '2 new messages in Friday band', body: 'cal: Sent a file: mix.wav' }]);
  assert.equal(await chimes(), 3, 'one chime a burst');
  service.add({ text: 'mine again', author: { uid: 102, name: 'Ben' } });
  service.add({ text: 'nobody', author: null });
  await advance(page, 5000);
  assert.deepEqual([await chimes(), argsOf(double, 'notify_user').length], [3, 2], 'own and authorless messages are not alerted');
});

test('writing: Enter sends, Shift+Enter breaks the line, the counter, the 4,000 limit with and without a quote', async () => {
  const { page, double } = await openChat({ before: (s) => s.add({ text: '> Cal: older\nthe reply part', author: ANA }) });
  await page.click('#chat-in');
  await page.keyboard.type('hello');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('  there  ');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(argsOf(double, 'chat_send'), [{ sid: SID, text: 'hello\n  there' }]);
  assert.equal(await page.inputValue('#chat-in'), '');
  assert.equal(await text(page, '#chat-list .msg:last-of-type .msg-text'), 'hello\n  there');

  const cases = [
    ['3599 characters', 3599, false, false, false],
    ['3600 shows the counter', 3600, false, true, false],
    ['4000 is fine', 4000, false, true, false],
    ['blank', 0, false, false, true],
    ['4000 with a quote is over', 4000, true, true, true],
  ];
  for (const [name, n, quoting, counter, disabled] of cases) {
    if (quoting) {
      await page.hover('#chat-list .msg:first-of-type');
      await page.click('#chat-list .msg:first-of-type [data-chat="reply"]');
    }
    await page.fill('#chat-in', 'x'.repeat(n));
    assert.equal(await visible(page, '#chat-count'), counter, name);
    assert.equal(await page.$eval('#chat-send', (b) => b.disabled), disabled, name);
  }
  assert.equal(await text(page, '#chat-count'), `${4000 + '> Ana: the reply part\n'.length} / 4000`);
  assert.equal(await page.$eval('#chat-count', (c) => c.classList.contains('over')), true);
  assert.equal(await text(page, '#chat-quote-t'), 'Ana: the reply part', 'the older quote is not quoted again');
  await page.keyboard.press('Enter');
  assert.equal(argsOf(double, 'chat_send').length, 1, 'nothing sent over 4,000');
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#chat-quote'), false);
  await page.fill('#chat-in', 'x'.repeat(4000));
  await page.click('#chat-send');
  await settle(page);
  assert.equal(argsOf(double, 'chat_send')[1].text.length, 4000);
});

test('replying by keyboard, the quote bar, and a failed send', async () => {
  const { page, double } = await openChat({ before: (s) => s.add({ text: 'take it from the bridge', author: ANA }),
    answers: { chat_send: { error: 'Error: the service said no' } } });
  await page.focus('#chat-list .msg [data-chat="reply"]');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'chat-in');
  assert.equal(await text(page, '#chat-quote-t'), 'Ana: take it from the bridge');
  await page.keyboard.type('ok');
  await expectScreen('chat-quoting', await page.locator('#chat-panel').screenshot(SHOT));
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(argsOf(double, 'chat_send'), [{ sid: SID, text: '> Ana: take it from the bridge\nok' }]);
  assert.equal(await text(page, '.toast-bad .title'), 'Message not sent');
  assert.equal(await text(page, '.toast-bad .body'), 'the service said no');
  assert.equal(await page.$eval('#chat-send', (b) => b.disabled), false);
  assert.equal(await page.inputValue('#chat-in'), 'ok', 'the text stays after a failure');
  await page.click('#chat-quote-x');
  assert.equal(await visible(page, '#chat-quote'), false);
});

test('typing in the field never reaches the page\'s key handlers', async () => {
  const { page } = await openChat();
  await page.evaluate(() => {
    window.__keys = [];
    document.addEventListener('keydown', (e) => window.__keys.push(e.key));
  });
  await page.click('#chat-in');
  await page.keyboard.type('fm');
  assert.deepEqual(await page.evaluate(() => window.__keys), []);
});

test('choosing files: kinds, empty, 1 GiB allowed and one byte more blocked, at most 20', async () => {
  const { page, double } = await openChat({ answers: { chat_hash: ({ raw }) => ({ wait: new Promise(() => {}), value: raw.length }) } });
  const big = fileOf('big.wav', 1073741824);
  await page.setInputFiles('#chat-file', [fileOf('setup.exe', 10), fileOf('empty.mid', 0), fileOf('huge.wav', 1073741825), big]);
  await until(() => double.callsOf('chat_hash').length === 1, 'the first slice');
  assert.deepEqual(await rowsText(page, '#chat-list .up-card'), [
    'setup.exe was not sent. Programs and installers are blocked to keep everyone safe. Dismiss',
    'empty.mid The file is empty. Dismiss',
    'huge.wav was not sent. Files can be up to 1 GB. Dismiss',
    'big.wav Checking the file 0 %',
  ]);
  const call = double.callsOf('chat_hash')[0];
  assert.deepEqual([call.raw.length, call.headers['x-done']], [SLICE, '0']);
  await page.clock.runFor(50);
  assert.equal(await text(page, '#sr-alert'), 'huge.wav not sent: Files can be up to 1 GB.');
  await page.click('[aria-label="Cancel sending big.wav"]');
  assert.equal(await page.$$eval('#chat-list .up-card', (c) => c.length), 3);
  await page.click('#chat-list .up-card [data-chat="up-dismiss"]');
  assert.equal(await page.$$eval('#chat-list .up-card', (c) => c.length), 2);

  const many = Array.from({ length: 22 }, (_, i) => fileOf(`s${i}.exe`, 1));
  await page.setInputFiles('#chat-file', many);
  assert.equal(await page.$$eval('#chat-list .up-card', (c) => c.length), 22, 'the first 20 of a pick');
});

test('a track.WAV of 20 MB: hashed in three slices, a resume at 8,388,608, sent in three slices, then gone', async () => {
  const { page, double, service } = await openChat();
  const file = fileOf('track.WAV', 20 * 1000 * 1000, pattern);
  const bytes = fs.readFileSync(file);
  let chunkCalls = 0;
  double.answer('chat_upload_chunk', (call) => {
    chunkCalls++;
    if (chunkCalls === 1) {
      // The service already had the first slice from an earlier try.
      const f = service.files.get(call.headers['x-fid']);
      f.bytes = Buffer.from(bytes.subarray(0, SLICE));
      f.received = SLICE;
      return { value: { resume: SLICE } };
    }
    return service.reply('chat_upload_chunk', call);
  });
  await page.setInputFiles('#chat-file', file);
  await until(() => double.callsOf('chat_upload_chunk').length === 3, 'three chunks');
  await settle(page);
  const hashes = double.callsOf('chat_hash');
  assert.deepEqual(hashes.map((c) => [c.raw.length, c.headers['x-done']]), [[SLICE, '0'], [SLICE, '0'], [20000000 - 2 * SLICE, '1']]);
  assert.equal(new Set(hashes.map((c) => c.headers['x-key'])).size, 1);
  const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
  assert.deepEqual(argsOf(double, 'chat_upload_start'), [{ sid: SID, name: 'track.WAV', size: 20000000, sha256 }]);
  assert.deepEqual(double.callsOf('chat_upload_chunk').map((c) => [c.headers['x-offset'], c.raw.length]),
    [['0', SLICE], [String(SLICE), SLICE], [String(2 * SLICE), 20000000 - 2 * SLICE]]);
  assert.ok(service.fileBytes('1').equals(bytes), 'the service holds the file');
  assert.equal(await text(page, '#chat-list .up-card .fc-line'), 'Sent');
  await advance(page, 50);
  assert.equal(await text(page, '#sr-polite'), 'track.WAV sent');
  assert.equal(await text(page, '#chat-list .msg:last-of-type .fc-name'), 'track.WAV', 'the file message taken in');
  await advance(page, 1449);
  assert.equal(await page.$$eval('#chat-list .up-card', (c) => c.length), 1);
  await advance(page, 1);
  assert.equal(await page.$$eval('#chat-list .up-card', (c) => c.length), 0);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SEEN_KEY), '1', 'own file message marked seen');
});

test('a dropped connection: retries after 2, 4, 8, 16 and 32 s, the stop after the fifth, and Try again resuming', async () => {
  const { page, double } = await openChat();
  double.answer('chat_upload_chunk', { error: 'No connection to halvern.app right now.', kind: 'network' });
  await page.setInputFiles('#chat-file', fileOf('loop.flac', 3 * MIB, pattern));
  await until(async () => double.callsOf('chat_upload_chunk').length === 1, 'the first chunk');
  await settle(page);
  assert.equal(await text(page, '#chat-list .up-card .fc-line'), 'Sending · 0.0 of 3.0 MB · reconnecting');
  for (const wait of [2000, 4000, 8000, 16000, 32000]) {
    const before = double.callsOf('chat_upload_chunk').length;
    await advance(page, wait - 1);
    assert.equal(double.callsOf('chat_upload_chunk').length, before, `not before ${wait} ms`);
    await advance(page, 1);
    await until(() => double.callsOf('chat_upload_chunk').length === before + 1, `a chunk after ${wait} ms`);
    await settle(page);
  }
  const times = await callTimes(page, 'chat_upload_chunk');
  assert.deepEqual(times.slice(1).map((t, i) => t - times[i]), [2000, 4000, 8000, 16000, 32000]);
  await advance(page, 120000);
  assert.equal(double.callsOf('chat_upload_chunk').length, 6, 'stops after the fifth retry');
  assert.equal(await text(page, '#chat-list .up-card .fc-line'), 'No connection to halvern.app right now.');
  assert.equal(await text(page, '#sr-alert'), 'loop.flac not sent: No connection to halvern.app right now.');

  double.answer('chat_upload_chunk', { value: { file: { received: 3 * MIB } } });
  await page.click('[aria-label="Try sending loop.flac again"]');
  await until(() => double.callsOf('chat_upload_chunk').length === 7, 'the chunk of the new try');
  await settle(page);
  assert.equal(double.callsOf('chat_hash').length, 1, 'the file id was kept: no new hash');
  assert.equal(double.callsOf('chat_upload_chunk').length, 7);
  assert.equal(await text(page, '#chat-list .up-card .fc-line'), 'Sent');
});

test('upload failures: blocked by the service, failed keeping or forgetting the file id', async () => {
  const { page, double } = await openChat();
  // The failure's text and kind, how the card ends, what it shows, the hashes a retry makes.
  const cases = [
    ['Error: This kind of file can\'t be sent here.', 'blocked_file', 'blocked', "This kind of file can't be sent here.", 2],
    ['The file was damaged on the way', 'upload_refused', 'failed', 'The file was damaged on the way', 2],
    // The words alone decide nothing.
    ['The program was damaged: start the upload again', null, 'failed', 'The program was damaged: start the upload again', 1],
    ['quota full', null, 'failed', 'quota full', 1],
    ['', null, 'failed', 'The upload stopped.', 1],
  ];
  for (const [i, [error, errorKind, kind, shown, hashesOnRetry]] of cases.entries()) {
    double.answer('chat_upload_chunk', { error, kind: errorKind });
    const before = double.callsOf('chat_hash').length;
    const chunks = double.callsOf('chat_upload_chunk').length;
    await page.setInputFiles('#chat-file', fileOf(`f${i}.txt`, 10, (n) => Buffer.alloc(n, i)));
    await until(() => double.callsOf('chat_upload_chunk').length === chunks + 1, 'a chunk');
    await settle(page);
    const card = `#chat-list .up-card[data-up]:last-of-type`;
    assert.equal(await page.$eval(card, (c) => c.classList.contains('blocked')), kind === 'blocked', error);
    assert.equal(await text(page, kind === 'blocked' ? `${card} .fc-line` : `${card} .fc-line.bad`), shown, error);
    if (kind === 'failed') {
      double.answer('chat_upload_chunk', { value: { file: { received: 10 } } });
      await page.click(`[aria-label="Try sending f${i}.txt again"]`);
      await until(() => double.callsOf('chat_upload_chunk').length === chunks + 2, 'the new try\'s chunk');
      await settle(page);
      assert.equal(double.callsOf('chat_hash').length - before, hashesOnRetry, `${error}: hashes`);
    }
    await page.evaluate(() => { for (const b of document.querySelectorAll('#chat-list [data-chat="up-dismiss"]')) b.click(); });
  }
});

test('downloads: every answer and every chat-dl shape', async () => {
  const { page, double } = await openChat({
    before: (s) => s.add({ text: '', author: ANA, file: { id: 'f1', name: 'stems.zip', size: 22 * MIB, uploader: 101, deleted: false } }),
    answers: { chat_download: { value: { started: true } }, chat_download_cancel: { value: null },
      chat_show_file: { error: 'That file is no longer there.' } },
    states: [state({ peers: [ANA, BEN, CAL], my_role: 'owner' })],
  });
  const line = () => text(page, '#chat-list .file-card .fc-line');
  const buttons = () => page.$$eval('#chat-list .msg button', (b) => b.map((x) => x.getAttribute('aria-label') || x.textContent));
  const reset = async () => {
    await double.emit('chat-dl', { fid: 'f1', error: 'cancelled', code: 'cancelled' });
    await settle(page);
  };
  await page.click('[aria-label="Download stems.zip"]');
  await settle(page);
  assert.deepEqual(argsOf(double, 'chat_download'), [{ fid: 'f1', name: 'stems.zip', size: 22 * MIB, mode: 'ask' }]);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Stop downloading stems.zip');

  const REST = ['Reply', 'Remove stems.zip for everyone'];
  const events = [
    [{ fid: 'f1', got: 14 * MIB, size: 22 * MIB }, 'Downloading · 63 % · 14 of 22 MB', ['Stop downloading stems.zip']],
    [{ fid: 'f1', got: 14 * MIB, size: 22 * MIB, retry: 2, of: 5 }, 'Connection dropped - trying again (2 of 5)', ['Stop downloading stems.zip']],
    [{ fid: 'f1', got: 1, size: 22 * MIB, retry: 1 }, 'Connection dropped - trying again (1 of 3)', ['Stop downloading stems.zip']],
    [{ fid: 'f1', error: 'cancelled', code: 'cancelled' }, '22.0 MB', ['Download stems.zip', ...REST]],
    [{ fid: 'f1', error: 'The session ended', code: 'ended' }, 'The session ended', REST],
    [{ fid: 'f1', error: 'The link expired', code: 'gone' }, 'The link expired', REST],
    [{ fid: 'f1', error: 'Not yours', code: 'not_member' }, 'Not yours', REST],
    [{ fid: 'f1', error: '' }, 'The download stopped.', ['Try again', ...REST]],
    [{ fid: 'f1', got: 3, size: 9 }, 'Downloading · 33 % · 3 B of 9 B', ['Stop downloading stems.zip']],
    [{ fid: 'f1', done: true, path: '/home/me/Downloads/stems.zip', name: 'stems.zip' }, 'Saved to Downloads · Show in folder', ['Show in folder', ...REST]],
    [{ fid: 'f1', error: 'signed_out', code: 'failed', kind: 'signed_out' }, '22.0 MB', ['Download stems.zip', ...REST]],
    [{ fid: 'other', got: 5, size: 9 }, '22.0 MB', ['Download stems.zip', ...REST]],
    [{ got: 5, size: 9 }, '22.0 MB', ['Download stems.zip', ...REST]],
  ];
  for (const [payload, want, labels] of events) {
    await double.emit('chat-dl', payload);
    await settle(page);
    assert.equal(await line(), want, JSON.stringify(payload));
    assert.deepEqual(await buttons(), labels, JSON.stringify(payload));
  }
  assert.deepEqual(await page.$$eval('.toast-info', (t) => t.map((x) => x.innerText.replace(/\s+/g, ' ').trim())),
    ['Signed out Connect with Halvern again to download.']);
  await double.emit('chat-dl', { fid: 'f1', error: 'Disk full' });
  await advance(page, 50);
  assert.equal(await text(page, '#sr-alert'), 'Download stopped: Disk full');
  await double.emit('chat-dl', { fid: 'f1', done: true, path: '/home/me/Downloads/stems (1).zip', name: 'stems (1).zip' });
  await advance(page, 50);
  assert.equal(await text(page, '#sr-polite'), 'stems (1).zip saved to Downloads');
  await page.click('#chat-list [data-chat="show"]');
  await settle(page);
  assert.deepEqual(argsOf(double, 'chat_show_file'), [{ path: '/home/me/Downloads/stems (1).zip' }]);
  assert.equal(await text(page, '.toast-bad .title'), "Can't show the file");

  await reset();
  const answers = [
    [{ value: { clash: 'stems.zip' } }, 'stems.zip is already in Downloads', ['Keep both', 'Replace', 'Remove stems.zip for everyone']],
    [{ value: { busy: true } }, 'Downloading · 0 % · 0 of 22 MB', ['Stop downloading stems.zip']],
    [{ error: 'Error: disk on fire' }, 'disk on fire', ['Try again', ...REST]],
  ];
  for (const [answer, want, labels] of answers) {
    double.answer('chat_download', answer);
    await page.click('[aria-label="Download stems.zip"]');
    await settle(page);
    assert.equal(await line(), want, JSON.stringify(answer));
    assert.deepEqual(await buttons(), labels, JSON.stringify(answer));
    await reset();
  }
  const picks = [['Keep both', 'keep'], ['Replace', 'replace']];
  for (const [button, mode] of picks) {
    double.answer('chat_download', { value: { clash: 'stems.zip' } });
    await page.click('[aria-label="Download stems.zip"]');
    await settle(page);
    double.answer('chat_download', { value: { started: true } });
    await page.click(`#chat-list button:text("${button}")`);
    await settle(page);
    assert.equal(argsOf(double, 'chat_download').at(-1).mode, mode);
    await page.click('[aria-label="Stop downloading stems.zip"]');
    await settle(page);
    await reset();
  }
  assert.deepEqual(argsOf(double, 'chat_download_cancel'), [{ fid: 'f1' }, { fid: 'f1' }]);
  double.answer('chat_download', { error: 'boom' });
  await page.click('[aria-label="Download stems.zip"]');
  await settle(page);
  double.answer('chat_download', { value: { started: true } });
  await page.click('#chat-list button:text("Try again")');
  await settle(page);
  assert.equal(argsOf(double, 'chat_download').at(-1).mode, 'ask');
});

test('a download\'s own events win over the start\'s answer that comes after them', async () => {
  const { page, double } = await openChat({
    before: (s) => s.add({ text: '', author: ANA, file: { id: 'f1', name: 'stems.zip', size: 22 * MIB, uploader: 101, deleted: false } }),
    answers: { chat_download_cancel: { value: null } },
    states: [state({ peers: [ANA, BEN, CAL], my_role: 'owner' })],
  });
  const line = () => text(page, '#chat-list .file-card .fc-line');
  const cases = [
    ['saved before the answer', [{ fid: 'f1', got: 22 * MIB, size: 22 * MIB },
      { fid: 'f1', done: true, path: '/home/me/Downloads/stems.zip', name: 'stems.zip' }], 'Saved to Downloads · Show in folder'],
    ['halfway before the answer', [{ fid: 'f1', got: 11 * MIB, size: 22 * MIB }], 'Downloading · 50 % · 11 of 22 MB'],
    ['stopped before the answer', [{ fid: 'f1', error: 'Disk full', code: 'failed' }], 'Disk full'],
  ];
  for (const [name, events, want] of cases) {
    let answer;
    double.answer('chat_download', { wait: new Promise((r) => { answer = r; }), value: { started: true } });
    await page.click('#chat-list .file-card [aria-label="Download stems.zip"], #chat-list .file-card button:text("Try again")');
    assert.equal(await line(), 'Downloading · 0 % · 0 of 22 MB', `${name}: shown running at once`);
    for (const e of events) await double.emit('chat-dl', e);
    await page.clock.runFor(20);
    answer();
    await settle(page, 'chat_download', cases.indexOf(cases.find((c) => c[0] === name)) + 1);
    assert.equal(await line(), want, name);
    await double.emit('chat-dl', { fid: 'f1', error: 'cancelled', code: 'cancelled' });
    await settle(page);
  }
});

test('file cards in each state', async () => {
  const file = (id, name, uploader = 101) => ({ text: '', author: ANA, file: { id, name, size: 22 * MIB, uploader, deleted: false } });
  const { page, double } = await openChat({
    before: (s) => { s.add(file('a', 'take 3.wav')); s.add(file('b', 'session.als')); s.add(file('c', 'stems.zip')); s.add(file('d', 'mix.mp3')); s.add(file('e', 'notes.pdf', 102)); },
  });
  await double.emit('chat-dl', { fid: 'a', got: 14 * MIB, size: 22 * MIB });
  await double.emit('chat-dl', { fid: 'b', done: true, path: '/x/session.als', name: 'session.als' });
  await double.emit('chat-dl', { fid: 'd', error: 'The download stopped halfway', code: 'failed' });
  double.answer('chat_download', { value: { clash: 'stems.zip' } });
  await page.click('[aria-label="Download stems.zip"]');
  await settle(page);
  await page.click('[aria-label="Remove notes.pdf for everyone"]');
  await settle(page);
  await page.mouse.move(0, 0);
  await expectScreen('chat-files', await page.locator('#chat-panel').screenshot(SHOT));
});

test('uploads as cards: checking, sending, failed and blocked', async () => {
  const gate = {};
  const { page, double } = await openChat();
  double.answer('chat_hash', { wait: new Promise((r) => { gate.hash = r; }), value: { sha256: 'ab' } });
  await page.setInputFiles('#chat-file', [fileOf('a rather long stem for this card.wav', 3 * MIB), fileOf('virus.bat', 5)]);
  await until(() => double.callsOf('chat_hash').length === 1, 'hashing');
  await expectScreen('chat-uploads', await page.locator('#chat-panel').screenshot(SHOT));
  gate.hash();
  await settle(page);
});

test('removing a file: asked inline, Escape and Cancel keep it, Remove for everyone, and a refusal', async () => {
  const { page, double } = await openChat({
    before: (s) => {
      s.add({ text: '', author: BEN, file: { id: 'mine', name: 'idea.mid', size: 900, uploader: 102, deleted: false } });
      s.add({ text: '', author: ANA, file: { id: 'hers', name: 'beat.wav', size: 900, uploader: 101, deleted: false } });
    },
  });
  assert.equal(await page.$('[aria-label="Remove beat.wav for everyone"]'), null, 'only the uploader or the owner');
  await page.click('[aria-label="Remove idea.mid for everyone"]');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  assert.equal(await text(page, '#chat-list .file-card .fc-line'), 'Remove for everyone?');
  await page.keyboard.press('Escape');
  assert.equal(await text(page, '#chat-list .file-card .fc-line'), '900 B');
  await page.click('[aria-label="Remove idea.mid for everyone"]');
  await page.click('#chat-list button:text("Cancel")');
  assert.equal(await text(page, '#chat-list .file-card .fc-line'), '900 B');
  await page.click('[aria-label="Remove idea.mid for everyone"]');
  await page.click('#chat-list button:text("Remove")');
  await settle(page);
  assert.deepEqual(argsOf(double, 'chat_file_delete'), [{ fid: 'mine' }]);
  assert.equal(await text(page, '#chat-list .file-card .fc-line'), 'Removed');
  await advance(page, 50);
  assert.equal(await text(page, '#sr-polite'), 'File removed for everyone');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'chat-in');

  await showState(page, double, state({ peers: [ANA, BEN, CAL], my_role: 'owner' }));
  double.answer('chat_file_delete', { error: 'That file is gone already.' });
  await page.click('[aria-label="Remove beat.wav for everyone"]');
  await page.click('#chat-list button:text("Remove")');
  await settle(page);
  assert.equal(await text(page, '.toast-bad .title'), 'Could not remove the file');
  assert.equal(await text(page, '.toast-bad .body'), 'That file is gone already.');
});

test('links open through the core; copying a link or a text', async () => {
  const { page, double } = await openChat({ before: (s) => s.add({ text: 'listen: https://example.com/mix.', author: ANA }),
    answers: { chat_open_link: { error: "That link can't be opened." } } });
  await suite.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('#chat-list .chat-link');
  await settle(page);
  assert.deepEqual(argsOf(double, 'chat_open_link'), [{ url: 'https://example.com/mix' }]);
  assert.equal(await text(page, '.toast-bad .title'), "Can't open that link");
  assert.equal(page.url().endsWith('/index.html'), true, 'the page did not navigate');
  await page.click('#chat-list [data-chat="copy-link"]');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://example.com/mix');
  await page.hover('#chat-list .msg');
  await page.click('#chat-list [data-chat="copy"]');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'listen: https://example.com/mix.');
  assert.deepEqual(await page.$$eval('.toast-info .title', (t) => t.map((x) => x.textContent)), ['Link copied', 'Message copied']);
});

// A drag of `names` as the browser gives it, dispatched on the window.
function drag(page, type, names) {
  return page.evaluate(([t, list]) => {
    const data = new DataTransfer();
    for (const n of list) data.items.add(new File(['x'], n));
    let effect = 'none';  // a script-made transfer keeps no drop effect of its own
    Object.defineProperty(data, 'dropEffect', { get: () => effect, set: (v) => { effect = v; } });
    const e = new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: data });
    document.body.dispatchEvent(e);
    return [e.defaultPrevented, data.dropEffect];
  }, [type, names]);
}

test('drag and drop over the window: the target, the panel opened, the files sent', async () => {
  const { page, double } = await openChat({ storage: { 'hv.panel.off': '1' } });
  assert.deepEqual(await drag(page, 'dragenter', ['a.wav', 'b.wav']), [true, 'none']);
  assert.equal(await visible(page, '#chat-drop'), true);
  assert.equal(await text(page, '#chat-drop-t'), '2 files');
  assert.equal(await page.$eval('#v-session', (v) => v.classList.contains('panel-off')), false, 'the panel opened');
  assert.deepEqual(await drag(page, 'dragover', ['a.wav', 'b.wav']), [true, 'copy']);
  await drag(page, 'dragenter', ['a.wav', 'b.wav']);
  await drag(page, 'dragleave', ['a.wav', 'b.wav']);
  assert.equal(await visible(page, '#chat-drop'), true, 'still over a child');
  await drag(page, 'dragleave', ['a.wav', 'b.wav']);
  assert.equal(await visible(page, '#chat-drop'), false);
  await drag(page, 'dragenter', ['one.mid']);
  assert.equal(await text(page, '#chat-drop-t'), '1 file');
  assert.deepEqual(await drag(page, 'drop', ['one.mid']), [true, 'none']);
  await settle(page);
  assert.equal(await visible(page, '#chat-drop'), false);
  assert.deepEqual(double.callsOf('chat_hash').map((c) => c.raw.toString()), ['x']);
  assert.deepEqual(await page.evaluate(() => {
    const e = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  }), false, 'a drag without files is left alone');
});

test('files outside a session: the toast, and drops taken without sending', async () => {
  const { page, double } = await openChat();
  await page.evaluate(() => HVTest.leaveNow());
  await settle(page);
  await page.evaluate(() => HVTest.sendFiles([new File(['x'], 'a.wav')]));
  assert.equal(await text(page, '.toast-info .title'), 'Join a session first');
  assert.deepEqual(await drag(page, 'drop', ['a.wav']), [true, 'none']);
  await settle(page);
  assert.deepEqual(double.callsOf('chat_hash'), []);
});

test('the side panel\'s groups: folding, stored device-wide, only booleans read back', async () => {
  const cases = [
    [null, 'true', 'false'],
    ['{"people":false,"audio":true}', 'false', 'true'],
    ['{"people":"no","audio":1}', 'true', 'false'],
    ['not json', 'true', 'false'],
  ];
  for (const [stored, people, audio] of cases) {
    const { page } = await openChat({ storage: stored === null ? {} : { 'hv.rail.groups': stored } });
    assert.deepEqual([await page.getAttribute('#people-t', 'aria-expanded'), await page.getAttribute('#audio-t', 'aria-expanded')],
      [people, audio], String(stored));
    await page.close();
  }
  const { page } = await openChat();
  await page.click('#people-t');
  assert.equal(await page.$eval('#people', (el) => el.offsetHeight), 0);
  await page.focus('#audio-t');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.rail.groups')), '{"people":false,"audio":true}');
  assert.ok(await page.$eval('#conn-sec', (el) => el.offsetHeight) > 0);
  await page.evaluate(() => HVTest.setRailTab('people', true));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'people-t');
  assert.ok(await page.$eval('#people', (el) => el.offsetHeight) > 0);
  await page.evaluate(() => HVTest.setRailTab('chat', true));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'chat-in');
});

test('the dock\'s Chat button opens the panel with the chat\'s field focused, past the panel\'s People focus', async () => {
  // wide with the panel off, and narrow with the floating panel shut
  for (const width of [1280, 1000]) {
    const { page } = await openChat({ storage: { 'hv.panel.off': '1' } });
    if (page.viewportSize().width !== width) await resizeViewport(page, { width, height: 800 });
    await page.click('#btn-chat-dock');
    await page.clock.runFor(300);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'chat-in', `${width} px`);
    await page.keyboard.type('On it');
    assert.equal(await page.inputValue('#chat-in'), 'On it', `${width} px`);
    await page.close();
  }
});

test('seen comes back from storage; leaving empties the chat and drops its uploads', async () => {
  const { page, double } = await openChat({ storage: { [SEEN_KEY]: '2', 'hv.panel.off': '1' },
    before: (s) => { s.add({ text: 'a' }); s.add({ text: 'b' }); s.add({ text: 'c' }); } });
  assert.equal(await text(page, '#dock-chat-n'), '1 unread');
  double.answer('chat_hash', { wait: new Promise(() => {}) });
  await page.evaluate(() => HVTest.sendFiles([new File(['x'], 'a.wav')]));
  await until(() => double.callsOf('chat_hash').length === 1, 'hashing');
  double.answer('leave', { value: null });
  await page.evaluate(() => HVTest.leaveNow());
  await page.clock.runFor(3500);
  assert.deepEqual(await page.$$eval('#chat-list > *', (m) => m.map((x) => x.className)), ['chat-empty']);
  assert.equal(await page.$$eval('#chat-list .spinner', (m) => m.length), 1);
});
