// The Permissions dialog in Chromium against the program double: its looks,
// the one-time microphone question at start, checking again when the window
// gets focus back, the row buttons, the closing button and its follow-up,
// and the details for support.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, openApp, settle, SIGNED_IN, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const rows = (mic, camera, note = '') => ({ value: { platform: 'windows', intro_done: false, rows: [
  ...(mic ? [{ id: 'microphone', state: mic, note }] : []),
  ...(camera ? [{ id: 'camera', state: camera, note: '' }] : []),
  { id: 'screen', state: 'not_needed', note: '' }, { id: 'control', state: 'not_needed', note: '' }] } });

const shownRows = (page) => page.$$eval('#perm-rows .perm-row', (list) => list.map((r) => ({
  id: r.dataset.id, chip: r.querySelector('.chip').textContent, button: (r.querySelector('button') || {}).textContent || null,
})));

async function signedIn(answers) {
  return openApp(suite.server, suite.context, { answers: {
    auth_status: SIGNED_IN, permission_intro_done: { value: null }, permission_request: { value: null },
    open_permission_settings: { value: null }, ...answers } });
}

test('the dialog looks as reviewed: every row, and focused on the microphone', async () => {
  const { page } = await signedIn({ permission_rows: rows('denied', 'not_yet', 'Blocked for all desktop apps') });
  await page.clock.runFor(1);
  assert.equal(await text(page, '#dlg-perm-h'), 'Microphone', 'the start question focuses on the microphone');
  assert.deepEqual(await shownRows(page), [{ id: 'microphone', chip: 'Off', button: 'Open Settings' }]);
  await expectScreen('perm-microphone', await page.locator('#dlg-perm .dialog').screenshot({ animations: 'disabled', caret: 'hide' }));

  await page.keyboard.press('Escape');
  await page.evaluate(() => HVTest.showPerms());
  await page.clock.runFor(1);
  assert.equal(await text(page, '#dlg-perm-h'), 'Permissions');
  assert.deepEqual(await shownRows(page), [
    { id: 'microphone', chip: 'Off', button: 'Open Settings' },
    { id: 'camera', chip: 'Not yet', button: 'Allow' },
  ]);
  assert.equal(await text(page, '#perm-close'), 'Later');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'perm-close');
  await expectScreen('perm-all', await page.locator('#dlg-perm .dialog').screenshot({ animations: 'disabled', caret: 'hide' }));
});

test('the microphone question at start asks only for a blocked microphone', async () => {
  const cases = [
    { name: 'denied', rows: rows('denied', 'granted'), opens: true },
    { name: 'granted', rows: rows('granted', 'denied'), opens: false },
    { name: 'not yet asked', rows: rows('not_yet', 'granted'), opens: false },
    { name: 'no microphone row', rows: rows(null, 'denied'), opens: false },
    { name: 'rows unreadable', rows: { error: 'no consent store' }, opens: false },
  ];
  for (const c of cases) {
    const { page, double } = await signedIn({ permission_rows: c.rows });
    assert.equal(await visible(page, '#dlg-perm'), c.opens, c.name);
    assert.equal(double.callsOf('permission_intro_done').length, c.opens ? 1 : 0, c.name);
    await page.close();
  }
});

test('a microphone switched on in the system settings turns Granted when the window gets focus back', async () => {
  const { page, double } = await signedIn({ permission_rows: rows('denied', 'not_yet') });
  await page.click('#perm-rows [data-perm="microphone"]');
  await settle(page);
  assert.deepEqual(double.callsOf('open_permission_settings').map((c) => c.args), [{ kind: 'microphone' }]);
  double.answer('permission_rows', rows('granted', 'not_yet'));
  const reads = double.callsOf('permission_rows').length;
  await advance(page, 1199);
  assert.equal(double.callsOf('permission_rows').length, reads);
  await advance(page, 1);
  assert.equal(double.callsOf('permission_rows').length, reads + 1, 'read again 1200 ms after the button');
  assert.deepEqual(await shownRows(page), [{ id: 'microphone', chip: 'Granted', button: null }]);
  assert.equal(await text(page, '#perm-close'), 'Done');

  // focus back: read again 300 ms later, while the dialog is open
  double.answer('permission_rows', rows('denied', 'not_yet'));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await advance(page, 300);
  assert.deepEqual(await shownRows(page), [{ id: 'microphone', chip: 'Off', button: 'Open Settings' }]);
  await page.click('#perm-close');
  const closedReads = double.callsOf('permission_rows').length;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await advance(page, 1000);
  assert.equal(double.callsOf('permission_rows').length, closedReads, 'a closed dialog reads nothing');
});

test('Allow asks for the permission; the closing button runs the follow-up only when all is granted', async () => {
  const { page, double } = await signedIn({ permission_rows: rows('granted', 'not_yet') });
  await page.evaluate(() => {
    window.followed = 0;
    HVTest.showPerms(['camera'], () => { window.followed++; });
  });
  await settle(page);
  await page.clock.runFor(1);
  assert.equal(await text(page, '#dlg-perm-h'), 'Camera');
  await page.click('#perm-rows [data-perm-allow="camera"]');
  await settle(page);
  assert.deepEqual(double.callsOf('permission_request').map((c) => c.args), [{ id: 'camera' }]);
  assert.equal(await text(page, '#perm-close'), 'Later');
  await page.click('#perm-close');
  assert.equal(await page.evaluate(() => window.followed), 0, 'not granted: no follow-up');

  double.answer('permission_rows', rows('granted', 'granted'));
  const cases = [['the closing button', () => page.click('#perm-close'), 1], ['Escape', () => page.keyboard.press('Escape'), 0]];
  for (const [name, close, runs] of cases) {
    await page.evaluate(() => {
      window.followed = 0;
      HVTest.showPerms(['camera'], () => { window.followed++; });
    });
    await settle(page);
    await page.clock.runFor(1);
    assert.equal(await text(page, '#perm-close'), 'Continue', name);
    await close();
    assert.equal(await visible(page, '#dlg-perm'), false, name);
    assert.equal(await page.evaluate(() => window.followed), runs, name);
  }
});

test('Copy details for support puts the permission lines on the clipboard', async () => {
  await suite.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.server.origin });
  const cases = [
    { name: 'details', answer: { value: { exe: 'C:\\Halvern\\HalvernSession.exe', microphone: 'denied', mic_note: 'off for all apps', camera: 'granted', cam_note: '' } },
      want: 'Permissions diagnostics\napp: C:\\Halvern\\HalvernSession.exe\nmicrophone: denied (off for all apps)\ncamera: granted' },
    { name: 'no details', answer: { error: 'no consent store' }, want: 'Permissions diagnostics: not available' },
  ];
  for (const c of cases) {
    const { page } = await signedIn({ permission_rows: rows('denied', null), perm_diagnostics: c.answer });
    await page.click('#perm-copy');
    await settle(page);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), c.want, c.name);
    assert.equal(await page.$eval('.toast', (t) => t.textContent), 'Permission details copiedPaste them into your message to support@halvern.app.');
    await page.close();
  }
});
