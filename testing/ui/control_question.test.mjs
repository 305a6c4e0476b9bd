// The main window's question when a member asks to control this computer:
// its words, its keys, and the denial by itself after 60 s on page.clock.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { lobbyDouble, mainWindowTests, session, sid } from './lib/main_window.mjs';
import { audioGroupBoxes } from './lib/room_page.mjs';
import { expectScreen } from './lib/screens.mjs';
import { uiState, until } from './lib/ui_state.mjs';

const suite = mainWindowTests();

const ADA_PEER = { control: false, hand: false, hand_pos: 0, host: false, level: 0, me: false, muted: false, name: 'Ada Lovelace',
  peer: 7, rec: false, role: 'musician', talk: true, uid: 5, ver: '', volume: 1 };
const ASKING = uiState({ status: 'live', i_am_host: true, sharing: true, screen_label: 'Display 2',
  peers: [ADA_PEER], control_requests: [[7, 'Ada Lovelace']] });

// Signed in and joined to "Night drive", then asked.
async function asked(double) {
  const page = await suite.open(double);
  await until(() => page.evaluate(() => !document.getElementById('v-lobby').hidden), 'the lobby');
  await page.evaluate((id) => HVApp.join(id, 'Night drive'), sid('Night drive'));
  await double.emit('state', ASKING);
  await shown(page);
  await page.clock.runFor(20);
  return page;
}

// Steps the clock a millisecond at a time until the next frame's render shows
// the question, so that its 60 s count from that moment.
async function shown(page) {
  for (let ms = 0; ms < 100; ms++) {
    if (await page.$eval('#dlg-control', (e) => !e.hidden)) return;
    await page.clock.runFor(1);
  }
  throw new Error('no question within 100 ms');
}

const text = (page, selector) => page.$eval(selector, (e) => e.innerText.replace(/\s+/g, ' ').trim());
const answers = (double) => double.calls.filter((c) => c.command === 'deny_control' || c.command === 'allow_control')
  .map((c) => [c.command, c.args]);

test('the question names who asks, where, and counts down; unanswered, it is denied after 60 s', async () => {
  const double = lobbyDouble({ sessions: [session('Night drive', { live: true })] }).answer('deny_control', {});
  const page = await asked(double);
  assert.equal(await text(page, '#dlg-control-h'), 'Ada Lovelace wants to control your computer');
  assert.equal(await text(page, '#ctl-role'), 'Musician in Night drive');
  assert.equal(await text(page, '#ctl-what'), 'Mouse and keyboard on Display 2.');
  assert.equal(await text(page, '#ctl-session-t'), "Allow Ada Lovelace for this session (don't ask again)");
  assert.equal(await page.$eval('#ctl-session', (e) => e.checked), false);
  assert.equal(await text(page, '#dlg-timer'), 'Denied by itself in 60 s.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ctl-deny');
  // Behind the question the Audio group starts folded, the sharing host's card
  // and the connection lines with it: its heading sums them up and the chat
  // follows it at once.
  assert.deepEqual(await audioGroupBoxes(page), { open: false, hostCard: 0, connection: 0, chatBelowHeading: 0 });
  assert.equal(await text(page, '#audio-sum'), 'Sharing · DAW muted');
  await expectScreen('control-question', await page.screenshot({ animations: 'disabled', caret: 'hide' }));
  // The same request again changes nothing.
  await double.emit('state', ASKING);
  await page.clock.runFor(10000);
  assert.equal(await text(page, '#dlg-timer'), 'Denied by itself in 50 s.');
  await page.clock.runFor(30000);
  assert.equal(await text(page, '#dlg-timer'), 'Denied by itself in 20 s.');
  await page.clock.runFor(19979);
  await page.evaluate(() => HVShell.invoke('app_info'));
  assert.deepEqual(answers(double), []);
  await page.clock.runFor(1);
  await until(() => answers(double).length, 'the denial');
  assert.deepEqual(answers(double), [['deny_control', { peer: 7 }]]);
  assert.equal(await page.$eval('#dlg-control', (e) => e.hidden), true);
  // The room redraws every second from the state that still lists the request.
  await page.clock.runFor(2000);
  assert.equal(await page.$eval('#dlg-control', (e) => e.hidden), true, 'answered, it is not asked again');
});

test('the question by key and pointer: Enter never allows; Escape and Enter elsewhere deny', async () => {
  const cases = [
    { name: 'Enter on Allow, then Escape', steps: [['focus', '#ctl-allow'], ['key', 'Enter'], ['key', 'Escape']], want: [['deny_control', { peer: 7 }]] },
    { name: 'Enter on the check box and Mouse only, then Enter on Don\'t allow', steps: [['focus', '#ctl-session'], ['key', 'Enter'],
      ['focus', '#ctl-mouse'], ['key', 'Enter'], ['focus', '#ctl-deny'], ['key', 'Enter']], want: [['deny_control', { peer: 7 }]] },
    { name: 'Space on Allow', steps: [['focus', '#ctl-allow'], ['key', 'Space']],
      want: [['allow_control', { peer: 7, mouseOnly: false, forSession: false }]] },
    { name: 'for the session, Mouse only by pointer', steps: [['click', '#ctl-session'], ['click', '#ctl-mouse']],
      want: [['allow_control', { peer: 7, mouseOnly: true, forSession: true }]] },
  ];
  for (const c of cases) {
    const double = lobbyDouble({ sessions: [session('Night drive', { live: true })] }).answer('deny_control', {}).answer('allow_control', {});
    const page = await asked(double);
    for (const [kind, arg] of c.steps) {
      if (kind === 'focus') await page.focus(arg);
      else if (kind === 'click') await page.click(arg);
      else await page.keyboard.press(arg);
    }
    await until(() => answers(double).length, `an answer (${c.name})`);
    assert.deepEqual(answers(double), c.want, c.name);
    assert.equal(await page.$eval('#dlg-control', (e) => e.hidden), true, c.name);
    // Answered, the timer is gone: 60 s later nothing more is sent.
    await page.clock.runFor(60000);
    await page.evaluate(() => HVShell.invoke('app_info'));
    assert.deepEqual(answers(double), c.want, c.name);
    await suite.close(c.name);
  }
});

test('a request withdrawn closes the question, and the next one starts its own 60 s', async () => {
  const double = lobbyDouble({ sessions: [session('Night drive', { live: true })] }).answer('deny_control', {});
  const page = await asked(double);
  await page.clock.runFor(30000);
  await double.emit('state', uiState({ ...ASKING, control_requests: [] }));
  await page.clock.runFor(20);
  await until(() => page.$eval('#dlg-control', (e) => e.hidden), 'closed');
  await double.emit('state', uiState({ ...ASKING, control_requests: [[8, 'Bo']] }));
  await shown(page);
  assert.equal(await text(page, '#dlg-control-h'), 'Bo wants to control your computer');
  assert.equal(await text(page, '#dlg-timer'), 'Denied by itself in 60 s.');
  await page.clock.runFor(59999);
  await page.evaluate(() => HVShell.invoke('app_info'));
  assert.deepEqual(answers(double), []);
  await page.clock.runFor(1);
  await until(() => answers(double).length, 'the denial');
  assert.deepEqual(answers(double), [['deny_control', { peer: 8 }]]);
});

test('a request that comes while the lobby shows is asked once the room shows again', async () => {
  const double = lobbyDouble({ sessions: [session('Night drive', { live: true })] }).answer('deny_control', {});
  const page = await suite.open(double);
  await until(() => page.evaluate(() => !document.getElementById('v-lobby').hidden), 'the lobby');
  await page.evaluate((id) => HVApp.join(id, 'Night drive'), sid('Night drive'));
  await double.emit('state', uiState({ ...ASKING, control_requests: [] }));
  await page.clock.runFor(20);
  await page.click('#v-session [data-act="back"]');
  await until(() => page.evaluate(() => !document.getElementById('v-lobby').hidden), 'back in the lobby');
  await double.emit('state', ASKING);
  await page.clock.runFor(1000);
  assert.equal(await page.$eval('#dlg-control', (e) => e.hidden), true, 'not over the lobby');
  await page.evaluate((id) => HVApp.join(id, 'Night drive'), sid('Night drive'));
  await until(() => page.$eval('#dlg-control', (e) => !e.hidden), 'the question in the room');
  assert.equal(await text(page, '#dlg-timer'), 'Denied by itself in 60 s.');
});
