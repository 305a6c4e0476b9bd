// The microphone-and-speakers menu and the device warnings of a session, in
// Chromium against the program double on the page's clock.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, openApp, resizeViewport, settle, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const IN_SESSION = { value: { signed_in: true, acct: 'ab', joined: 'abcdefghijklmnopqrstuv', title: 'Band' } };
const OK_STATUS = { mic: 'USB Mic', output: 'Speakers', mic_missing: false, out_missing: false, bt_mono: false };

async function room(answers = {}) {
  const opened = await openApp(suite.server, suite.context, { answers: { auth_status: IN_SESSION,
    settings_get: { value: { mic: '', output: 'Headphones', ptt_default: 'right_alt', veil_defaults: [] } },
    audio_devices: { value: { inputs: ['USB Mic', 'Built-in Mic'], outputs: ['Speakers', 'Headphones'] } },
    audio_status: { value: OK_STATUS }, settings_set: { value: null }, ...answers } });
  await opened.double.emit('state', { status: 'live', me: 1, can_talk: true, peers: [], mic_level: 0.1 });
  await advance(opened.page, 20);
  return opened;
}

const choices = (page) => page.$$eval('#dev-menu .item', (l) => l.map((b) => `${b.getAttribute('aria-checked') === 'true' ? '*' : ' '}${b.textContent}`));

test('the menu: opened by a right click, its choices and note, a choice saved, closed by Escape, a second opening and a resize', async () => {
  const { page, double } = await room({ audio_status: { value: { ...OK_STATUS, out_missing: true } } });
  await page.click('#btn-mic', { button: 'right' });
  await settle(page);
  assert.equal(await visible(page, '#dev-menu'), true);
  assert.deepEqual(await choices(page), ['*System default (USB Mic)', ' USB Mic', ' Built-in Mic', ' System default', ' Speakers', '*Headphones']);
  assert.equal(await text(page, '#dev-note'), 'The chosen speakers are not connected - using Speakers.');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'System default (USB Mic)', 'the checked choice takes the focus');
  await advance(page, 120);
  assert.equal(await page.$eval('#dev-meter', (m) => m.style.width), '60%');
  await double.emit('state', { status: 'live', me: 1, can_talk: true, peers: [], mic_level: 0.5 });
  await advance(page, 120);
  assert.equal(await page.$eval('#dev-meter', (m) => m.style.width), '100%');
  await expectScreen('devices-menu', await page.locator('#dev-menu').screenshot({ animations: 'disabled' }));

  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(double.callsOf('settings_set').map((c) => c.args), [{ settings: { mic: 'Built-in Mic' } }]);
  assert.equal((await choices(page))[2], '*Built-in Mic');
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#dev-menu'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-mic', 'the focus returns to the Mic button');

  const closers = [
    ['a second opening', () => page.click('#btn-mic', { button: 'right' })],
    ['a click outside', () => page.mouse.click(400, 300)],
    ['a resize', () => resizeViewport(page, { width: 1200, height: 760 })],
  ];
  for (const [name, close] of closers) {
    await page.click('#btn-mic', { button: 'right' });
    await settle(page);
    assert.equal(await visible(page, '#dev-menu'), true, name);
    await close();
    await settle(page);
    assert.equal(await visible(page, '#dev-menu'), false, name);
  }
});

test('a device list that cannot be read is told in the note', async () => {
  const { page } = await room({ audio_devices: { error: 'Audio devices is not answering - please try again' }, audio_status: { error: 'busy' } });
  await page.evaluate(() => document.querySelector('#more-menu [data-act="devices"]').click());
  await settle(page);
  assert.equal(await text(page, '#dev-note'), 'Audio devices is not answering - please try again');
  assert.deepEqual(await choices(page), ['*System default', ' System default', '*Headphones'], 'the chosen ones stay');
});

test('device warnings every 3 s in a session: each new one told once, again after it went away', async () => {
  const { page, double } = await room();
  const mic = { ...OK_STATUS, mic: 'Built-in Mic', mic_missing: true };
  const steps = [
    [OK_STATUS, null],
    [mic, ['Your chosen microphone is not connected - using Built-in Mic', 'Pick another one from the arrow next to the Mic button.']],
    [mic, null],
    [{ ...mic, out_missing: true, output: '' }, null],
    [{ ...OK_STATUS, out_missing: true, output: '' }, ['Your chosen speakers are not connected - using none', 'Pick another one from the arrow next to the Mic button.']],
    [{ ...OK_STATUS, bt_mono: true }, ['Bluetooth headphones switch to low-quality mono while their mic is on - use the built-in mic or wired headphones',
      'The DAW audio sounds like a phone call until then.']],
    [OK_STATUS, null],
    [{ ...OK_STATUS, bt_mono: true }, ['Bluetooth headphones switch to low-quality mono while their mic is on - use the built-in mic or wired headphones',
      'The DAW audio sounds like a phone call until then.']],
  ];
  for (const [i, [status, want]] of steps.entries()) {
    double.answer('audio_status', { value: status });
    const before = await page.$$eval('.toast', (l) => l.length);
    await advance(page, 3000);
    const now = await page.$$eval('.toast', (l) => l.map((t) => [t.querySelector('.title').textContent, t.querySelector('.body').textContent]));
    assert.deepEqual(now.length > before ? now.at(-1) : null, want, `step ${i}`);
    await page.$$eval('.toast', (l) => l.forEach((t) => t.remove()));
  }
});
