// End to end in the real shell: hv-dev-session --automation (the program's
// start-up in the WebKitGTK back end on hv-dev-service's loopback network)
// driven by WebKitWebDriver, under Xvfb, in a private session bus with a
// throwaway keyring. The approval page goes to a recording xdg-open. Every
// component is started here; one that does not start fails the test.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { expectScreen } from '../lib/screens.mjs';
import { ShellRun } from './shell_run.mjs';

// Screenshots against references taken in WebKitGTK itself, compared at 1 %.
const WEBKIT_MAX_SHARE = 0.01;

const run = new ShellRun('hv-webkit-');
let work;
let driver;

before(async () => {
  await run.start();
  ({ work, driver } = run);
});

after(() => run.stop());

// A screenshot once the page has painted: two in a row alike, after the
// fonts and two display frames.
async function steadyScreenshot() {
  await driver.execute('return document.fonts.ready.then(() => new Promise((r) => ' +
    'requestAnimationFrame(() => requestAnimationFrame(() => r(true)))))');
  let last = await driver.screenshot();
  for (let i = 0; i < 50; i++) {
    const next = await driver.screenshot();
    if (next.equals(last)) return next;
    last = next;
  }
  throw new Error('the window never painted the same picture twice');
}

test('signing in by device code in the WebKitGTK window reaches the lobby; signing out leaves it', async () => {
  assert.equal(await driver.until('return window.HVApp && HVApp.view()', 20000, 'the sign-in view'), 'signin');
  assert.equal(await driver.execute('return location.href'), 'hvapp://app/index.html');
  await expectScreen('webkit-signin-start', await steadyScreenshot(), { maxShare: WEBKIT_MAX_SHARE });

  await driver.click('#btn-connect');
  const code = await driver.until("const c = document.getElementById('user-code').textContent; return c !== '----' && c",
    20000, 'a user code');
  assert.match(code, /\S/);
  assert.equal(await driver.until("return HVApp.view() === 'lobby' && HVApp.view()", 60000, 'the approval'), 'lobby');
  const auth = await driver.execute('return HVShell.invoke("auth_status")');
  assert.equal(auth.signed_in, true);
  assert.equal(auth.joined, null);
  assert.match(auth.acct, /^[0-9a-f]{16}$/);
  const opened = fs.readFileSync(path.join(work, 'opened.txt'), 'utf8').trim().split('\n');
  assert.equal(opened.length, 1, 'the approval page opened once');
  assert.match(opened[0], /^https?:\/\//);

  // Signing out through the account menu's item returns to the sign-in view.
  await driver.execute("document.getElementById('acct-menu').hidden = false");
  await driver.click('#acct-menu [data-act="signout"]');
  assert.equal(await driver.until("return HVApp.view() === 'signin' && HVApp.view()", 20000, 'the sign-out'), 'signin');
  assert.equal((await driver.execute('return HVShell.invoke("auth_status")')).signed_in, false);
});
