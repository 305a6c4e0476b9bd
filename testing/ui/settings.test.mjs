// The Settings page in Chromium against the program double: opening and
// filling, every control's key in the whole set saved on each change,
// leaving with Back or Escape, a refused save told once per text, the
// private-apps list, the live device line and the section list.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, openApp, settle, SIGNED_IN, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const STORED = { mic: 'USB Mic', output: '', aec: false, ptt: false, hw_encoder: false, quality: 'sharp', proxy: '',
  fast_path: true, low_delay: false, talk_duck_db: 9, daw_audio: true, camera: '', window_glass: true, single_keys: true,
  ptt_key: '', share_frame: true, join_sound: true, chat_alerts: true, diag_upload: true, ctl_marker: false, veil_on: true,
  veil: [], ptt_default: 'right_ctrl', veil_defaults: ['Signal', 'KeePassXC'], text_size: 100 };

// The whole set as the page saves it for STORED (the duck value 9 is not a step: 0).
const SAVED = { mic: 'USB Mic', output: '', aec: false, ptt: false, hw_encoder: false, quality: 'sharp', proxy: '', fast_path: true,
  low_delay: false, talk_duck_db: 0, daw_audio: true, camera: '', window_glass: true, single_keys: true, ptt_key: '',
  share_frame: true, join_sound: true, chat_alerts: true, diag_upload: true, ctl_marker: false, veil_on: true };

async function app(answers = {}, { query = '' } = {}) {
  return openApp(suite.server, suite.context, { query, answers: { auth_status: SIGNED_IN, settings_get: { value: STORED },
    settings_set: { value: null }, audio_devices: { value: { inputs: ['USB Mic', 'Built-in Mic'], outputs: ['Speakers', 'Headphones'] } },
    plugin_status: { value: { installed: '0.1.100', loaded: '0.1.99', daw: 'Reaper', seen_ms: 1 } },
    audio_status: { value: { mic: '', output: '', mic_missing: false, out_missing: false, bt_mono: false } },
    list_sessions: { value: { user: { name: 'Mara' }, sessions: [], invites: [] } }, glass_state: { value: null }, ...answers } });
}

async function openPage(page) {
  await page.evaluate(() => document.querySelector('#acct-menu [data-act="settings"]').click());
  await settle(page);
  await page.clock.runFor(1);
  await settle(page);
}

const saves = (double) => double.callsOf('settings_set').map((c) => c.args.settings);

test('opening fills every control from the program; the focus is on the page and Tab reaches Back first', async () => {
  const { page } = await app();
  await openPage(page);
  assert.equal(await visible(page, '#v-settings'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'v-settings');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'set-back');
  const value = (key) => page.$eval(`#v-settings [data-set="${key}"]`, (el) => (el.type === 'checkbox' ? el.checked : el.value));
  assert.equal(await value('mic'), 'USB Mic');
  assert.deepEqual(await page.$$eval('[data-set="mic"] option', (l) => l.map((o) => o.textContent)), ['System default', 'USB Mic', 'Built-in Mic']);
  assert.equal(await value('talk_duck_db'), '0', 'a stored 9 shows as Off');
  assert.equal(await page.$eval('[data-set="ptt_key"] option', (o) => o.textContent), 'Automatic (Right Ctrl - your keyboard uses Right Alt as AltGr)');
  assert.equal(await page.$eval('[data-q][aria-pressed="true"]', (b) => b.textContent), 'Sharp text');
  assert.equal(await page.$eval('#set-veil', (t) => t.value), 'Signal\nKeePassXC', 'no saved list: the default one');
  assert.equal(await text(page, '#set-plugin'), '0.1.100 - loaded in Reaper: 0.1.99');
  assert.equal(await text(page, '#set-app-ver'), '0.1.100');
  assert.equal(await text(page, '#set-dev-line'), 'Opens when you join a session');
  await expectScreen('settings-page', await page.screenshot({ animations: 'disabled', caret: 'hide' }));
});

test('every control saves the whole set with its own key changed', async () => {
  // The Windows look, where the glass window and the graphics-chip switch exist.
  const { page, double } = await app({}, { query: '?os=win' });
  await openPage(page);
  const sw = (key) => async () => page.click(`#v-settings label:has([data-set="${key}"]) .switch`);
  const cases = [
    ['microphone', () => page.selectOption('[data-set="mic"]', 'Built-in Mic'), { mic: 'Built-in Mic' }],
    ['speakers', () => page.selectOption('[data-set="output"]', 'Headphones'), { output: 'Headphones' }],
    ['DAW audio', sw('daw_audio'), { daw_audio: false }],
    ['music under talk', () => page.selectOption('[data-set="talk_duck_db"]', '12'), { talk_duck_db: 12 }],
    ['echo cancellation', sw('aec'), { aec: true }],
    ['push to talk', sw('ptt'), { ptt: true }],
    ['push to talk key', () => page.selectOption('[data-set="ptt_key"]', 'f13'), { ptt_key: 'f13' }],
    ['join sound', sw('join_sound'), { join_sound: false }],
    ['chat alerts', sw('chat_alerts'), { chat_alerts: false }],
    ['single keys', sw('single_keys'), { single_keys: false }],
    ['share frame', sw('share_frame'), { share_frame: false }],
    ['control marker', sw('ctl_marker'), { ctl_marker: true }],
    ['hide private apps', sw('veil_on'), { veil_on: false }],
    ['glass', sw('window_glass'), { window_glass: false }],
    ['shorter delay', async () => { await page.click('#set-advanced summary'); await sw('low_delay')(); }, { low_delay: true }],
    ['smooth motion', () => page.click('[data-q="smooth"]'), { quality: 'smooth' }],
    ['graphics chip', sw('hw_encoder'), { hw_encoder: true }],
    ['fast path', sw('fast_path'), { fast_path: false }],
    ['proxy, trimmed', async () => { await page.fill('#set-proxy', '  http://10.0.0.1:8080 '); await page.keyboard.press('Tab'); },
      { proxy: 'http://10.0.0.1:8080' }],
    ['diagnostics', sw('diag_upload'), { diag_upload: false }],
  ];
  let want = { ...SAVED };
  for (const [name, act, change] of cases) {
    const before = saves(double).length;
    await act();
    await settle(page);
    want = { ...want, ...change };
    assert.deepEqual(saves(double).slice(before), [want], name);
  }
  assert.deepEqual(Object.keys(want).sort(), Object.keys(SAVED).sort());
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.cams.hidden')), null);
  await page.click('label:has(#set-cams) .switch');
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.cams.hidden')), '1', 'this computer only');
  await page.click('[data-look="light"]');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal(saves(double).length, cases.length, 'neither is a setting of the program');
});

test('the glass window and the graphics chip show only where they exist; elsewhere the stored values are kept', async () => {
  const cases = [
    ['this system (neither macOS nor Windows)', '', false],
    ['Windows', '?os=win', true],
    ['macOS', '?os=mac', true],
  ];
  for (const [name, query, shown] of cases) {
    const { page, double } = await app({}, { query });
    await openPage(page);
    await page.click('#set-advanced summary');
    const rows = await page.evaluate(() => ['window_glass', 'hw_encoder'].map((key) => {
      const row = document.querySelector(`#v-settings [data-set="${key}"]`).closest('.switch-row');
      return Boolean(row.getClientRects().length);
    }));
    assert.deepEqual(rows, [shown, shown], name);
    assert.equal(await visible(page, '#set-hw-none'), !shown, `${name}: the software-only note`);
    assert.equal((await page.$eval('#set-advanced', (el) => el.innerText)).includes('may use the graphics chip'), shown, name);
    await page.click('label:has([data-set="diag_upload"]) .switch');
    await settle(page);
    const saved = saves(double).at(-1);
    assert.deepEqual([saved.window_glass, saved.hw_encoder], [STORED.window_glass, STORED.hw_encoder], `${name}: stored values kept`);
    await page.close();
  }
});

test('leaving with Back or Escape saves once more; a closed page saves nothing', async () => {
  const cases = [['Back', (page) => page.click('#set-back')], ['Escape', (page) => page.keyboard.press('Escape')]];
  for (const [name, leave] of cases) {
    const { page, double } = await app();
    await openPage(page);
    await page.click('label:has([data-set="diag_upload"]) .switch');
    await settle(page);
    await leave(page);
    await settle(page);
    assert.equal(await visible(page, '#v-settings'), false, name);
    assert.deepEqual(saves(double), [{ ...SAVED, diag_upload: false }, { ...SAVED, diag_upload: false }], name);
    await page.evaluate(() => document.querySelector('[data-act="close-drawer"]') && document.querySelector('[data-act="close-drawer"]').click());
    await settle(page);
    assert.equal(saves(double).length, 2, name);
    await page.close();
  }
});

test('a refused save is told once per text, so a bad proxy no longer loses later changes silently', async () => {
  let refusal = 'The proxy address is not valid.';
  const { page, double } = await app({ settings_set: () => (refusal ? { error: refusal } : { value: null }) });
  await openPage(page);
  await page.click('[data-goto="advanced"]');
  await page.fill('#set-proxy', 'proxy:abc');
  await page.keyboard.press('Tab');
  await page.click('label:has([data-set="aec"]) .switch');
  await settle(page);
  const told = async () => page.$$eval('.toast-bad', (l) => l.map((t) => t.textContent));
  assert.deepEqual(await told(), ['Settings not savedThe proxy address is not valid.'], 'told once for two refusals');
  refusal = 'settings.json could not be written';
  await page.click('label:has([data-set="ptt"]) .switch');
  await settle(page);
  assert.equal((await told()).length, 2, 'another text is told');
  refusal = '';
  await page.click('label:has([data-set="ptt"]) .switch');
  refusal = 'settings.json could not be written';
  await page.click('label:has([data-set="ptt"]) .switch');
  await settle(page);
  assert.equal((await told()).length, 3, 'after a save went through, the same refusal is told again');
  assert.equal(saves(double).length, 5);
});

test('a page whose settings could not be read saves nothing, so the stored settings are not replaced by blanks', async () => {
  const { page, double } = await app({ settings_get: { error: 'Reading the settings failed - please try again' } });
  await openPage(page);
  assert.equal(await text(page, '#set-about-status'), 'Reading the settings failed - please try again');
  await page.click('label:has([data-set="aec"]) .switch');
  await page.click('#set-back');
  await settle(page);
  assert.deepEqual(saves(double), []);
});

test('a chosen microphone that is not connected stays chosen, so the next save keeps it', async () => {
  const { page, double } = await app({ audio_devices: { value: { inputs: ['Built-in Mic'], outputs: ['Speakers'] } } });
  await openPage(page);
  assert.deepEqual(await page.$$eval('[data-set="mic"] option', (l) => l.map((o) => o.textContent)), ['System default', 'Built-in Mic', 'USB Mic']);
  await page.click('label:has([data-set="aec"]) .switch');
  await settle(page);
  assert.deepEqual(saves(double).map((s) => s.mic), ['USB Mic']);
});

test('the private-apps list: saved, reset to the defaults, and a refusal', async () => {
  const { page, double } = await app({
    settings_set: (call) => (call.args.settings.veil && call.args.settings.veil.includes('bad') ? { error: 'The list is too long' } : { value: null }),
  });
  await openPage(page);
  double.answer('settings_get', { value: { ...STORED, veil: ['Signal', 'Telegram'] } });
  await page.fill('#set-veil', '  Signal \n\n Telegram\n   \n');
  await page.click('#set-veil-save');
  await settle(page);
  assert.deepEqual(saves(double), [{ veil: ['Signal', 'Telegram'] }]);
  assert.equal(await page.$eval('#set-veil', (t) => t.value), 'Signal\nTelegram');
  assert.deepEqual(await page.$$eval('.toast', (l) => l.map((t) => t.textContent)), ['App list savedIt applies the next time you share a display.']);

  double.answer('settings_get', { value: { ...STORED, veil: ['Signal', 'KeePassXC'] } });
  await page.click('#set-veil-reset');
  await settle(page);
  assert.deepEqual(saves(double).at(-1), { veil: ['Signal', 'KeePassXC'] });
  assert.equal(await page.$eval('#set-veil', (t) => t.value), 'Signal\nKeePassXC');

  await page.fill('#set-veil', 'bad');
  await page.click('#set-veil-save');
  await settle(page);
  assert.equal(await page.$eval('.toast-bad', (t) => t.textContent), 'Could not save the listThe list is too long');
});

test('the live device line from audio_status every 500 ms, and a device list that cannot be read', async () => {
  const { page, double } = await app();
  await openPage(page);
  const cases = [
    [{ mic: 'USB Mic', output: 'Speakers' }, 'In use: USB Mic', ''],
    [{ mic: '', output: 'Speakers', mic_missing: true, out_missing: true }, 'Opens when you join a session',
      'The chosen microphone is not connected - using none. The chosen speakers are not connected - using Speakers.'],
    [{ mic: 'Headset', output: 'Headset', bt_mono: true }, 'In use: Headset',
      'Bluetooth headphones switch to low-quality mono while their mic is on - use the built-in mic or wired headphones.'],
  ];
  for (const [answer, line, warning] of cases) {
    double.answer('audio_status', { value: answer });
    await advance(page, 500);
    assert.equal(await text(page, '#set-dev-line'), line);
    assert.equal(await visible(page, '#set-dev-warn'), Boolean(warning));
    assert.equal(await text(page, '#set-dev-warn'), warning);
  }

  await page.click('#set-back');
  double.answer('audio_devices', { error: 'Audio devices failed - please try again' });
  await openPage(page);
  assert.deepEqual(await page.$$eval('[data-set="output"] option', (l) => l.map((o) => o.textContent)), ['System default', 'Speakers', 'Headphones']);
  assert.equal(await text(page, '#set-about-status'), 'Audio devices failed - please try again');
  await page.click('#set-back');
  const polls = double.callsOf('audio_status').length;
  await advance(page, 2000);
  assert.equal(double.callsOf('audio_status').length, polls, 'no polls while closed');
});

test('the section list opens Advanced, scrolls to it and marks it', async () => {
  const { page } = await app();
  await openPage(page);
  assert.equal(await page.$eval('#set-advanced', (d) => d.open), false, 'closed at first');
  await page.click('[data-goto="advanced"]');
  await page.clock.runFor(1000);
  assert.equal(await page.$eval('#set-advanced', (d) => d.open), true);
  assert.equal(await page.$eval('[aria-current="true"]', (b) => b.textContent), 'Advanced');
  await page.click('[data-goto="about"]');
  assert.equal(await page.$eval('[aria-current="true"]', (b) => b.textContent), 'About');

  // Scrolling by the member moves the mark: the last section above the top, the last one at the end.
  const scrollTo = (where) => page.$eval('#set-scroll', (el, w) => {
    el.dispatchEvent(new WheelEvent('wheel', { bubbles: true }));
    const voice = document.getElementById('set-voice');
    el.scrollTo({ top: w === 'end' ? el.scrollHeight : voice.offsetTop - 40, behavior: 'instant' });
  }, where);
  const mark = () => page.$eval('[aria-current="true"]', (b) => b.textContent);
  await scrollTo('voice');
  await page.waitForFunction(() => document.querySelector('[aria-current="true"]').textContent === 'Voice');
  await scrollTo('end');
  await page.waitForFunction(() => document.querySelector('[aria-current="true"]').textContent === 'Account');
  assert.equal(await mark(), 'Account');
});
