// End to end in the real shell: hv-dev-session --automation (the program's
// start-up in the WebKitGTK back end on hv-dev-service's loopback network)
// driven by WebKitWebDriver, under Xvfb, in a private session bus with a
// throwaway keyring. The approval page goes to a recording xdg-open. Every
// component is started here; one that does not start fails the test.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { expectScreen } from '../lib/screens.mjs';
import { joinListed, pastMutedHint, startDisplay, startMember, startService, steadyScreenshot, stopAll, WEBKIT_MAX_SHARE } from './harness.mjs';

let work;
let driver;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-webkit-'));
  const display = await startDisplay();
  await startService(work);
  driver = await startMember(work, 'host', display);
});

after(async () => {
  if (driver) await driver.end();
  await stopAll();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('signing in by device code in the WebKitGTK window reaches the lobby', async () => {
  assert.equal(await driver.until('return window.HVApp && HVApp.view()', 20000, 'the sign-in view'), 'signin');
  assert.equal(await driver.execute('return location.href'), 'hvapp://app/index.html');
  await expectScreen('webkit-signin-start', await steadyScreenshot(driver), { maxShare: WEBKIT_MAX_SHARE });

  await driver.click('#btn-connect');
  const code = await driver.until("const c = document.getElementById('user-code').textContent; return c !== '----' && c",
    20000, 'a user code');
  assert.match(code, /\S/);
  assert.equal(await driver.until("return HVApp.view() === 'lobby' && HVApp.view()", 60000, 'the approval'), 'lobby');
  const auth = await driver.execute('return HVShell.invoke("auth_status")');
  assert.equal(auth.signed_in, true);
  assert.equal(auth.joined, null);
  assert.match(auth.acct, /^[0-9a-f]{16}$/);
  const opened = fs.readFileSync(path.join(driver.dir, 'opened.txt'), 'utf8').trim().split('\n');
  assert.equal(opened.length, 1, 'the approval page opened once');
  assert.match(opened[0], /^https?:\/\//);
});

test("joining the double's session on the relay double shows Live; leaving returns to the lobby", async () => {
  // The double lists one live session, hosted by this account.
  const sid = await joinListed(driver);
  assert.equal(await driver.execute('return HVApp.view()'), 'session');
  assert.equal((await driver.execute('return HVShell.invoke("auth_status")')).joined, sid);
  // The chip's running clock is the only moving part; it stays under the 1 %.
  await pastMutedHint(driver);
  await expectScreen('webkit-room-live', await steadyScreenshot(driver), { maxShare: WEBKIT_MAX_SHARE });

  await driver.click('[data-act="leave"]');
  // The owner of the session is asked first; the member leaves, the session stays.
  if (await driver.execute("return !document.getElementById('dlg-leave').hidden")) await driver.click('#leave-go');
  assert.equal(await driver.until("return HVApp.view() === 'lobby' && HVApp.view()", 20000, 'the lobby again'), 'lobby');
  assert.equal((await driver.execute('return HVShell.invoke("auth_status")')).joined, null);
});

test('signing out through the account menu returns to the sign-in view', async () => {
  await driver.execute("document.getElementById('acct-menu').hidden = false");
  await driver.click('#acct-menu [data-act="signout"]');
  assert.equal(await driver.until("return HVApp.view() === 'signin' && HVApp.view()", 20000, 'the sign-out'), 'signin');
  assert.equal((await driver.execute('return HVShell.invoke("auth_status")')).signed_in, false);
});
