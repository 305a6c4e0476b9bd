// Updates in Chromium against the program double: the offer's bar, its
// "Later", the session's menu item and mark, the update dialog with the
// installer's answers, the blocking "Update required" and withdrawn screen,
// the session version note, and the Settings page's check and install.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, openApp, settle, SIGNED_IN, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const OFFER = { status: 'available', version: '0.2.0', plugin: '0.2.0', notes: 'Steadier screen sharing.', revoked: false, current: '0.1.100' };
const IN_SESSION = { value: { signed_in: true, acct: 'ab', joined: 'abcdefghijklmnopqrstuv', title: 'Band' } };
// What the installer answers on this platform, where no installer is published for it.
const NO_INSTALLER = 'no installer for this computer in this release';

async function app(answers = {}, options = {}) {
  return openApp(suite.server, suite.context, { answers: { auth_status: SIGNED_IN, daw_running: { value: null },
    open_halvern_url: { value: null }, ...answers }, ...options });
}

// The status line a Settings button's helper writes first, and last.
const statusLines = (page, helper) => page.evaluate(async (name) => {
  const el = document.createElement('p');
  const done = HVTest[name](el);
  const first = el.textContent;
  await done;
  return [first, el.textContent];
}, helper);

async function offer(page, double, payload) {
  await double.emit('update-available', payload);
  await settle(page);
}

test('an offer shows the bar outside the session; Later puts that version off for the page session', async () => {
  const { page, double } = await app();
  await offer(page, double, OFFER);
  assert.equal(await visible(page, '#upd-bar'), true);
  assert.equal(await text(page, '#upd-bar-t'), 'Update available: Halvern Session 0.2.0 and plugin 0.2.0');
  await expectScreen('update-bar', await page.locator('#upd-bar').screenshot({ animations: 'disabled', caret: 'hide' }));

  await page.click('#upd-later');
  assert.equal(await visible(page, '#upd-bar'), false);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('hv.upd.later')), '0.2.00.2.0');
  await offer(page, double, OFFER);
  assert.equal(await visible(page, '#upd-bar'), false, 'the same offer again stays put off');
  await page.reload();
  await settle(page);
  await offer(page, double, OFFER);
  assert.equal(await visible(page, '#upd-bar'), false, 'put off for the rest of the page session');

  await offer(page, double, { ...OFFER, version: '0.2.1', plugin: '' });
  assert.equal(await visible(page, '#upd-bar'), true, 'another version shows again');
  assert.equal(await text(page, '#upd-bar-t'), 'Update available: Halvern Session 0.2.1');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('hv.upd.later')), null);
});

test('in the session there is no bar, only the More menu item and the Settings mark', async () => {
  const { page, double } = await app({ auth_status: IN_SESSION });
  assert.equal(await visible(page, '#mm-update'), false);
  await offer(page, double, OFFER);
  assert.equal(await visible(page, '#upd-bar'), false);
  assert.equal(await page.$eval('#v-session [data-act="settings"]', (b) => b.classList.contains('upd-mark')), true);
  await page.click('#btn-more');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Update ready - installs when you leave');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await visible(page, '#dlg-update'), true);
  assert.equal(await text(page, '#ud-text'), 'Installs Halvern Session 0.2.0 and the plugin 0.2.0 together. ' +
    'You leave the session for about a minute and come back to it by yourself. Your system may ask for permission once.');

  await page.evaluate(() => HVApp.show('lobby'));
  assert.equal(await visible(page, '#upd-bar'), true, 'the lobby shows the bar');
});

test('the update dialog: the DAW line, and the installer\'s answers as its status', async () => {
  const cases = [
    { name: 'no installer for this computer', install: { error: NO_INSTALLER }, status: NO_INSTALLER, enabled: true },
    { name: 'a DAW holds the plug-in', install: { error: 'Close Ableton Live first: it has the plugin loaded.' },
      status: 'Close Ableton Live first: it has the plugin loaded.', enabled: true },
    { name: 'installing', install: { value: null }, status: 'Installing - confirm the system prompt; the app restarts by itself.', enabled: false },
  ];
  for (const c of cases) {
    const { page, double } = await app({ update_install: c.install, daw_running: { value: 'Ableton Live' } });
    await offer(page, double, OFFER);
    await page.click('#upd-bar [data-act="update-dlg"]');
    await settle(page);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Later', c.name);
    assert.equal(await text(page, '#ud-text'), 'Installs Halvern Session 0.2.0 and the plugin 0.2.0 together. ' +
      'The app restarts by itself. Your system may ask for permission once.');
    assert.equal(await text(page, '#ud-status'), 'Steadier screen sharing.');
    assert.equal(await text(page, '#ud-daw'), 'Close Ableton Live first: the update also replaces the plugin it has loaded.');
    await page.click('#ud-go');
    await settle(page);
    assert.deepEqual(double.callsOf('update_install').map((x) => x.args), [{ rejoin: false }], c.name);
    assert.equal(await text(page, '#ud-status'), c.status, c.name);
    assert.equal(await page.$eval('#ud-go', (b) => !b.disabled), c.enabled, c.name);
    if (c.install.error === NO_INSTALLER) {
      await expectScreen('update-dialog-refused', await page.locator('#dlg-update .dialog').screenshot({ animations: 'disabled', caret: 'hide' }));
    }
    await page.close();
  }
});

test('Update required blocks the window until a later check lowers the minimum', async () => {
  const { page, double } = await app({ compat_info: { value: { app_min: '0.2.0', plugin_min: '0.1.0', notes: '' } } });
  assert.equal(await visible(page, '#upd-req'), true);
  assert.equal(await text(page, '#ur-text'), 'You have 0.1.100; halvern.app now needs 0.2.0 or newer. ' +
    'Updating takes about a minute and keeps your sign-in and settings.');
  assert.equal(await page.evaluate(() => document.getElementById('app').inert), true);
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ur-go');
  await expectScreen('update-required', await page.screenshot({ animations: 'disabled', caret: 'hide' }));

  await page.click('#ur-download');
  await settle(page);
  assert.deepEqual(double.callsOf('open_halvern_url').map((c) => c.args), [{ url: 'https://halvern.app/products/session/' }]);

  double.answer('compat_info', { value: { app_min: '0.1.100', plugin_min: '0.1.0', notes: '' } });
  await advance(page, 10 * 60 * 1000 - 10);  // 1 ms has passed since boot
  assert.equal(await visible(page, '#upd-req'), true);
  await advance(page, 9);
  assert.equal(await visible(page, '#upd-req'), false, 'a lowered minimum lets the window go');
  assert.equal(await page.evaluate(() => document.getElementById('app').inert), false);
});

test('a withdrawn version keeps the screen whatever the minimum check says', async () => {
  const { page, double } = await app({ compat_info: { value: { app_min: '0.2.0', plugin_min: '', notes: 'Needed for the new relay.' } } });
  assert.match(await text(page, '#ur-text'), /now needs 0\.2\.0 or newer\. Needed for the new relay\.$/);
  await offer(page, double, { ...OFFER, version: '0.2.1', revoked: true, notes: '' });
  assert.equal(await text(page, '#ur-text'), 'This version (0.1.100) was withdrawn by Halvern - please update to 0.2.1. ' +
    'Updating takes about a minute and keeps your sign-in and settings.');
  double.answer('compat_info', { value: { app_min: '0.1.0', plugin_min: '', notes: '' } });
  await advance(page, 10 * 60 * 1000);
  assert.equal(await visible(page, '#upd-req'), true);
  assert.match(await text(page, '#ur-text'), /^This version \(0\.1\.100\) was withdrawn/);

  const alone = await app();
  await offer(alone.page, alone.double, { status: 'up_to_date', revoked: true, notes: 'A fault in the mixer.' });
  assert.equal(await text(alone.page, '#ur-text'), 'This version (0.1.100) was withdrawn by Halvern. A fault in the mixer.');
  assert.equal(await visible(alone.page, '#upd-bar'), false, 'nothing offered');
});

test('"Update now" on the blocking screen looks for the update, then installs it', async () => {
  const required = { value: { app_min: '0.2.0', plugin_min: '', notes: '' } };
  const cases = [
    { name: 'not published', check: { value: { status: 'up_to_date', none_published: true } }, install: null,
      status: "The update isn't published yet. Try again in a few minutes, or download it from halvern.app." },
    { name: 'no installer for this computer', check: { value: OFFER }, install: { error: NO_INSTALLER }, status: NO_INSTALLER },
    { name: 'installing', check: { value: OFFER }, install: { value: null },
      status: 'Installing - confirm the system prompt; the app restarts by itself.' },
    { name: 'the check fails', check: { error: 'network: error sending request', kind: 'network' }, install: null,
      status: "Can't reach halvern.app. Check your internet connection and try again." },
  ];
  for (const c of cases) {
    const { page, double } = await app({ compat_info: required, update_check: c.check, update_install: c.install || { error: 'not called' } });
    await page.click('#ur-go');
    await settle(page);
    assert.equal(await text(page, '#ur-status'), c.status, c.name);
    assert.deepEqual(double.callsOf('update_install').map((x) => x.args), c.install ? [{ rejoin: false }] : [], c.name);
    assert.equal(await page.$eval('#ur-go', (b) => b.disabled), false, c.name);
    await page.close();
  }
});

test('a session needing a newer program warns once per minimum', async () => {
  const { page, double } = await app({ auth_status: IN_SESSION });
  const toasts = () => page.$$eval('.toast', (t) => t.map((x) => x.textContent));
  for (const min of ['0.2.0', '0.2.0', '0.1.50']) {
    await double.emit('state', { min_app: min });
    await page.clock.runFor(20);
  }
  assert.deepEqual(await toasts(), ['This session needs Halvern Session 0.2.0' +
    'You have 0.1.100. Some things may not work - update when you leave (More > Update).']);
  await page.clock.runFor(20000);
  assert.deepEqual(await toasts(), []);
  await double.emit('state', { min_app: '0.3.0' });
  await page.clock.runFor(20);
  assert.equal((await toasts()).length, 1, 'a new minimum warns again');
});

test('the Settings page\'s check for updates and plug-in install write their status lines', async () => {
  const checks = [
    { answer: { value: OFFER }, want: 'Update available: Halvern Session 0.2.0 and plugin 0.2.0. Steadier screen sharing.', dialog: true },
    { answer: { value: { status: 'up_to_date', none_published: true, current: '0.1.100' } },
      want: "You're up to date (0.1.100). No updates have been published yet." },
    { answer: { value: { status: 'up_to_date', none_published: true } }, want: "You're up to date (this version). No updates have been published yet." },
    { answer: { value: { status: 'up_to_date', none_published: false } }, want: "You're up to date (app and plugin)." },
    { answer: { value: { status: 'up_to_date', none_published: true, not_set_up: true, current: '0.4.12' } },
      want: 'Updates are not checked in this build (it has no update key). This is 0.4.12.' },
    { answer: { value: { status: 'bad_signature', message: 'The update list signature does not match.' } },
      want: 'The update list signature does not match.' },
    { answer: { error: 'network: timed out', kind: 'network' }, want: "Can't reach halvern.app. Check your internet connection and try again." },
    { answer: { error: 'timed out' }, want: 'timed out' },
  ];
  for (const c of checks) {
    const { page } = await app({ update_check: c.answer });
    const got = await statusLines(page, 'checkForUpdates');
    assert.deepEqual(got, ['Checking halvern.app...', c.want]);
    assert.equal(await visible(page, '#dlg-update'), Boolean(c.dialog));
    await page.close();
  }

  const installs = [
    { answer: { value: { version: '0.2.0', restart: 'Ableton Live' } },
      want: 'Plugin 0.2.0 installed. Restart Ableton Live to load it (it still runs the old one).' },
    { answer: { value: { version: '0.2.0', restart: null } }, want: 'Plugin 0.2.0 installed. Rescan plugins in your DAW if it does not show up.' },
    { answer: { error: 'Permission denied' }, want: 'Permission denied' },
  ];
  for (const c of installs) {
    const { page } = await app({ plugin_install: c.answer });
    const got = await statusLines(page, 'installPlugin');
    assert.deepEqual(got, ['Installing the plugin...', c.want]);
    await page.close();
  }
});
