// End-to-end indicators in Chromium against the program double: the title
// bar's chip for each state, the warnings told once per value, the dialog
// refilled by each state, and setting up this computer.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, openApp, settle, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const IN_SESSION = { value: { signed_in: true, acct: 'ab', joined: 'abcdefghijklmnopqrstuv', title: 'Band' } };
const PEERS = [{ peer: 1, uid: 'u1', name: 'Me' }, { peer: 2, uid: 'u2', name: 'Ana' }, { peer: 3, uid: 'u3', name: 'Boris' }];

const e2e = (over = {}) => ({ state: 'encrypted', refusal: '', code: '4821 0937 5562', prev_code: '', warning: '', plugin_note: '',
  forged: [], unverified: [], members: [], waiting: [], recording: [], ...over });

async function room(answers = {}) {
  return openApp(suite.server, suite.context, { answers: { auth_status: IN_SESSION, ...answers } });
}

async function push(page, double, record) {
  await double.emit('state', { status: 'Live', me: 1, peers: PEERS, ...(record === undefined ? {} : { e2e: record }) });
  await advance(page, 20);
}

const chip = (page) => page.$eval('#e2e-chip', (c) => (c.closest('[hidden]') ? null
  : [c.textContent, c.getAttribute('aria-label'), ['bad', 'waiting'].filter((k) => c.classList.contains(k)).join(' ')]));

const toasts = (page) => page.$$eval('.toast', (list) => list.map((t) => [t.querySelector('.title').textContent,
  (t.querySelector('.body') || {}).textContent || '']));

test('the chip for each state: hidden without e2e or when off, marked bad or waiting', async () => {
  const { page, double } = await room();
  const problem = 'Encryption problem. Show details.';
  const cases = [
    ['no e2e', undefined, null],
    ['off', e2e({ state: 'off' }), null],
    ['encrypted', e2e(), ['Encrypted', 'End-to-end encrypted. Show the security code.', '']],
    ['joining', e2e({ state: 'joining' }), ['Securing...', problem, 'waiting']],
    ['refused', e2e({ state: 'refused' }), ['Not encrypted - stopped', problem, 'bad']],
    ['stopped', e2e({ state: 'stopped' }), ['Not encrypted - stopped', problem, 'bad']],
    ['forged audio', e2e({ forged: ['u2'] }), ['Encrypted', 'End-to-end encrypted. Show the security code.', 'bad']],
    ['off again', e2e({ state: 'off' }), null],
  ];
  for (const [name, record, want] of cases) {
    await push(page, double, record);
    assert.deepEqual(await chip(page), want, name);
  }
});

test('plug-in notes, warnings and forged audio are told once per value', async () => {
  const { page, double } = await room();
  const steps = [
    e2e({ plugin_note: 'Your plugin is 0.1.90.', warning: 'Keys are late.' }),
    e2e({ plugin_note: 'Your plugin is 0.1.90.', warning: 'Keys are late.' }),
    e2e({ plugin_note: 'Your plugin is 0.1.90.', forged: ['u2', 'u9'] }),
    e2e({ plugin_note: 'Your plugin is 0.1.90.', forged: ['u2', 'u9'] }),
    e2e({ forged: ['u2'] }),
    e2e({ plugin_note: 'Your plugin is 0.1.90.', warning: 'Keys are late.', forged: ['u2'] }),
  ];
  for (const record of steps) await push(page, double, record);
  assert.deepEqual(await toasts(page), [
    ['Update the Halvern plugin', 'Your plugin is 0.1.90.'],
    ['Encryption', 'Keys are late.'],
    ['Somebody tried to insert audio', 'Audio claiming to be from Ana, Member u9 did not come from their device. It is muted.'],
    ['Somebody tried to insert audio', 'Audio claiming to be from Ana did not come from their device. It is muted.'],
    ['Update the Halvern plugin', 'Your plugin is 0.1.90.'],
    ['Encryption', 'Keys are late.'],
  ]);
  await advance(page, 12000);
  assert.deepEqual((await toasts(page)).map((t) => t[0]), ['Update the Halvern plugin', 'Somebody tried to insert audio',
    'Somebody tried to insert audio', 'Update the Halvern plugin'],
    'warnings go after 12 s, the others after 15 s');
  await advance(page, 3000);
  assert.deepEqual(await toasts(page), []);
});

test('the dialog: code, previous code, warnings, members, waiting and recording; refilled while open', async () => {
  const { page, double } = await room();
  await push(page, double, e2e({ prev_code: '1111 2222 3333', unverified: ['u3', 'u7'], plugin_note: 'Update the plugin in Reaper.',
    members: [['u1', 1, 'Halvern Session 0.2.0'], ['u2', 2, ''], ['u7', 1, 'plugin']], waiting: ['u3'], recording: ['u2'] }));
  await page.focus('#e2e-chip');
  await page.keyboard.press('Enter');
  await page.clock.runFor(1);
  assert.equal(await visible(page, '#dlg-e2e'), true);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Close');
  assert.equal(await text(page, '.e2e-state'), 'This session is end-to-end encrypted.');
  assert.equal(await text(page, '.e2e-code'), 'Security code - the same for everyone in this room. Read it aloud to compare; ' +
    'it changes when someone joins or leaves.4821 0937 5562Just changed. Before: 1111 2222 3333');
  assert.equal(await text(page, '.e2e-warn'), "Can't verify Boris, Member u7: muted until their device proves its audio again.");
  assert.deepEqual(await page.$$eval('.e2e-members li', (l) => l.map((i) => i.textContent)), [
    'Me1 device · Halvern Session 0.2.0', 'Ana2 devices · recording', 'Member u71 device · plugin', 'Boriswaiting for encryption']);
  assert.deepEqual(await page.$$eval('#dlg-e2e .actions button', (l) => l.map((b) => b.textContent)), ['Close']);
  await expectScreen('e2e-dialog', await page.locator('#dlg-e2e .dialog').screenshot({ animations: 'disabled' }));

  await push(page, double, e2e({ state: 'stopped', warning: 'The room stopped encrypting.' }));
  assert.equal(await text(page, '.e2e-state'), 'Encryption stopped for this session.');
  assert.equal(await page.$$eval('.e2e-code', (l) => l.length), 0);
  assert.equal(await text(page, '.e2e-warn'), 'The room stopped encrypting.');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Close', 'the focus stays on Close');
  await page.keyboard.press('Enter');
  assert.equal(await visible(page, '#dlg-e2e'), false);

  const sentences = [
    [e2e({ state: 'joining' }), 'Securing the connection...'],
    [e2e({ state: 'refused', refusal: 'This session needs encryption and this computer has no key.' }), 'This session needs encryption and this computer has no key.'],
    [e2e({ state: 'refused' }), "Encryption is required but can't run here, so nothing is sent or played."],
  ];
  for (const [record, want] of sentences) {
    await push(page, double, record);
    await page.click('#e2e-chip');
    assert.equal(await text(page, '.e2e-state'), want);
    await page.keyboard.press('Escape');
  }
});

test('Set up this computer: the pending code, a confirmed key, and a failure', async () => {
  const cases = [
    { name: 'pending', answer: { value: { status: 'pending', code: 'KQ7-29X', fingerprint: 'ab:cd:ef' } }, block: true, toast: null },
    { name: 'active', answer: { value: { status: 'active', code: '', fingerprint: '' } }, block: false,
      toast: ['This computer is set up', 'Its encryption key is confirmed. Rejoin the session.'] },
    { name: 'failed', answer: { error: 'e2e is not answering - please try again' }, block: false,
      toast: ["Encryption isn't available in this version", 'Update the app to join encrypted sessions.'] },
    { name: 'unknown status', answer: { value: { status: 'disabled' } }, block: false,
      toast: ["Encryption isn't available in this version", 'Update the app to join encrypted sessions.'] },
  ];
  for (const c of cases) {
    const { page, double } = await room({ e2e_device: c.answer });
    await push(page, double, e2e({ state: 'refused' }));
    await page.click('#e2e-chip');
    await page.click('[data-e2e="setup"]');
    await settle(page);
    assert.equal(double.callsOf('e2e_device').length, 1, c.name);
    if (c.block) {
      assert.equal(await text(page, '.e2e-setup'), 'This computer needs its own encryption key. Open halvern.app/session/e2e/confirm ' +
        'yourself and type this code. Nobody from Halvern will ever ask you for it.KQ7-29XKey fingerprint ab:cd:ef - the confirmation page shows the same.');
      await expectScreen('e2e-setup', await page.locator('#dlg-e2e .dialog').screenshot({ animations: 'disabled' }));
    } else {
      assert.equal(await page.$$eval('.e2e-setup', (l) => l.length), 0, c.name);
    }
    assert.deepEqual((await toasts(page))[0] || null, c.toast, c.name);
    await page.close();
  }
});

test('a refused room says why where the room is shown and offers only what can work', async () => {
  const { page, double } = await room();
  const shows = (selector) => page.$eval(selector, (el) => Boolean(el.isConnected && !el.closest('[hidden]') &&
    getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0));
  const noKeys = "This session is end-to-end encrypted, and this build of the app can't join encrypted sessions: it was " +
    'made without the keys that check them. Nothing is sent or played.';
  const ticket = "The encryption pass for this session didn't check out, so nothing is sent or played. Try again in a " +
    'minute; if it keeps happening, the connection may be tampered with.';
  const live = { status: 'live', me: 1, peers: PEERS, host: 1, host_name: 'Me', i_am_host: true, can_host: true, can_talk: true,
    quality: { level: 'good', rtt_ms: 40 } };
  const callBar = ['#btn-mic', '#btn-host', '#btn-more', '.leave-pill'];

  // Hosting a working room first: live, a clock, Excellent and Share.
  await double.emit('state', { ...live, e2e: e2e() });
  await advance(page, 20);
  assert.equal(await text(page, '#s-live-w'), 'Live');
  assert.equal(await text(page, '#h-conn'), 'Excellent');
  assert.equal(await shows('#share-box'), true);
  assert.deepEqual(await Promise.all(callBar.map(shows)), [true, true, true, true]);

  const cases = [
    ['no service keys', e2e({ state: 'refused', refusal: noKeys, refusal_kind: 'no_service_keys', code: '' }), noKeys, ['Close']],
    ['relay without encryption', e2e({ state: 'refused', refusal: 'The relay has no encryption.', refusal_kind: 'relay_unsupported', code: '' }),
      'The relay has no encryption.', ['Close']],
    ['bad ticket', e2e({ state: 'refused', refusal: ticket, refusal_kind: 'bad_ticket', code: '' }), ticket,
      ['Set up this computer', 'Close']],
  ];
  for (const [name, record, reason, buttons] of cases) {
    await double.emit('state', { ...live, e2e: record });
    await advance(page, 20);
    assert.equal(await text(page, '#s-live-w'), 'Not joined', name);
    assert.equal(await text(page, '#s-live-c'), '', name);
    assert.equal(await page.$eval('#s-live .dot', (d) => d.className), 'dot danger', name);
    assert.equal(await text(page, '#s-host'), 'Nothing is sent or played', name);
    assert.equal(await text(page, '#h-conn'), '-', name);
    assert.equal(await text(page, '#screen-empty-t'), "You can't take part in this encrypted session here", name);
    assert.equal(await text(page, '#screen-empty-d'), reason, name);
    assert.equal(await shows('#share-box'), false, `${name}: no Share in a room that sends nothing`);
    assert.deepEqual(await Promise.all(callBar.map(shows)), [false, false, true, true], `${name}: the menu and Leave stay`);
    await page.click('#e2e-chip');
    assert.equal(await text(page, '.e2e-state'), reason, name);
    assert.deepEqual(await page.$$eval('#dlg-e2e .actions button', (l) => l.map((b) => b.textContent)), buttons, name);
    await page.keyboard.press('Escape');
  }
  await expectScreen('e2e-refused-room', await page.screenshot({ animations: 'disabled' }));
});
