// Sign-in by device code in Chromium against the program double, on the
// page's fake clock: the three looks, the poll's waits, the countdown,
// cancel, denial and expiry, retry, approval into the lobby, and sign-out.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, callTimes, openApp, settle, SIGNED_IN, START_TIME, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const CODE = { user_code: 'WDJB-MJHT', device_name: 'STUDIO-PC', expires_in: 600, interval: 2 };
const BOOTED_AT = START_TIME.getTime() + 1000;

// signin_poll answering the scripted items in turn ("pending" after them);
// an item {error} fails the call.
function polls(items) {
  let n = 0;
  return () => {
    const item = items[n++] ?? 'pending';
    return typeof item === 'string' ? { value: { status: item } } : item;
  };
}

async function signinPage(answers = {}, options = {}) {
  return openApp(suite.server, suite.context, {
    answers: { signin_start: { value: CODE }, signin_poll: polls([]), signin_cancel: { value: null },
      open_verify_url: { value: null }, ...answers },
    ...options,
  });
}

// Moves the clock on a second at a time until `count` polls were made.
async function runPolls(page, count, limitS = 60) {
  for (let s = 0; s < limitS; s++) {
    const made = (await callTimes(page, 'signin_poll')).length;
    if (made >= count) return;
    await advance(page, 1000);
  }
  throw new Error(`fewer than ${count} polls in ${limitS} s`);
}

const waits = (times, from) => times.map((t, i) => (t - (i ? times[i - 1] : from)) / 1000);

test('the sign-in looks as reviewed: start, waiting for approval, and denied', async () => {
  const { page } = await signinPage({ signin_poll: polls(['pending', 'denied']) });
  await expectScreen('signin-start', await page.screenshot({ animations: 'disabled', caret: 'hide' }));
  await page.click('#btn-connect');
  await settle(page);
  await advance(page, 1000);
  await page.$eval('#code-bar', (b) => { b.style.transition = 'none'; });
  assert.equal(await text(page, '#code-valid'), 'Code valid for 9:59');
  await expectScreen('signin-waiting', await page.screenshot({ animations: 'disabled', caret: 'hide' }));
  await runPolls(page, 2);
  assert.equal(await text(page, '#signin-error-t'), 'Connection was denied on halvern.app.');
  await expectScreen('signin-denied', await page.screenshot({ animations: 'disabled', caret: 'hide' }));
});

test('the code\'s face is loaded with the sign-in view, before any code shows', async () => {
  const { page } = await signinPage();
  await page.evaluate(() => document.fonts.ready);
  assert.equal(await visible(page, '#signin-code'), false);
  assert.equal(await page.evaluate(() => document.fonts.check('700 16px "Big Shoulders HV"')), true,
    'a face still loading would leave the code blank');
});

test('the waiting look in the light theme and the Windows look', async () => {
  const cases = [
    { name: 'signin-waiting-light', storage: { 'hv.theme': '{"mode":"light","size":14}' }, query: '' },
    { name: 'signin-waiting-win', storage: { 'hv.theme': '{"mode":"dark","size":14}' }, query: '?os=win' },
  ];
  for (const c of cases) {
    const { page } = await signinPage({}, { storage: c.storage, query: c.query });
    await page.click('#btn-connect');
    await settle(page);
    await page.$eval('#code-bar', (b) => { b.style.transition = 'none'; });
    await expectScreen(c.name, await page.screenshot({ animations: 'disabled', caret: 'hide' }));
    await page.close();
  }
});

test('the poll waits: the interval, slow_down adding 2 s each time, failures doubling it', async () => {
  const cases = [
    { name: 'pending keeps the interval', code: CODE, polls: ['pending', 'pending'], want: [2, 2, 2] },
    { name: 'three slow_down answers', code: CODE, polls: ['slow_down', 'slow_down', 'slow_down'], want: [2, 4, 6, 8] },
    { name: 'two failed polls', code: CODE, polls: [{ error: 'timed out' }, { error: 'network down' }], want: [2, 4, 8] },
    { name: 'a success keeps the doubled wait', code: CODE, polls: [{ error: 'timed out' }, 'pending'], want: [2, 4, 4] },
    { name: 'no interval given', code: { user_code: 'AB', expires_in: 600 }, polls: [], want: [2, 2] },
    { name: 'an interval of 5', code: { ...CODE, interval: 5 }, polls: ['slow_down'], want: [5, 7] },
  ];
  for (const c of cases) {
    const { page } = await signinPage({ signin_start: { value: c.code }, signin_poll: polls(c.polls) });
    await page.click('#btn-connect');
    await settle(page);
    await runPolls(page, c.want.length);
    assert.deepEqual(waits(await callTimes(page, 'signin_poll'), BOOTED_AT), c.want, c.name);
    assert.equal(await visible(page, '#signin-error'), false, `${c.name}: failed polls are not shown`);
    await page.close();
  }
});

test('the countdown: 10:00 without expires_in, "Code expired" at 0 while the polls go on', async () => {
  const plain = await signinPage({ signin_start: { value: { user_code: 'AB' } } });
  await plain.page.click('#btn-connect');
  await settle(plain.page);
  assert.equal(await text(plain.page, '#code-valid'), 'Code valid for 10:00');
  assert.equal(await text(plain.page, '#dev-name'), 'this computer');
  await plain.page.close();

  const { page, double } = await signinPage({ signin_start: { value: { ...CODE, expires_in: 3 } } });
  for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');  // the three caption buttons come first
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-connect');
  await page.keyboard.press('Enter');
  await settle(page);
  const bar = () => page.$eval('#code-bar', (b) => b.style.transform);
  assert.deepEqual([await text(page, '#user-code'), await text(page, '#dev-name'), await text(page, '#code-valid'), await bar()],
    ['WDJB-MJHT', 'STUDIO-PC', 'Code valid for 0:03', 'scaleX(1)']);
  await advance(page, 1000);
  assert.equal(await text(page, '#code-valid'), 'Code valid for 0:02');
  await advance(page, 2000);
  assert.deepEqual([await text(page, '#code-valid'), await bar()], ['Code expired', 'scaleX(0)']);
  await runPolls(page, 4);
  assert.equal(await visible(page, '#signin-code'), true, 'only the core ends the wait');
  assert.equal(double.callsOf('signin_start').length, 1);
});

test('Cancel returns to the start at once, drops a late answer and polls no more', async () => {
  const late = { delay: 300, value: { status: 'approved', acct: 'ffee' } };
  const { page, double } = await signinPage({ signin_poll: polls([late]) });
  await page.click('#btn-connect');
  await settle(page);
  await page.clock.runFor(2000);
  assert.equal(double.callsOf('signin_poll').length, 1);
  await page.click('#btn-cancel-signin');
  assert.equal(await visible(page, '#signin-start'), true);
  assert.equal(await visible(page, '#signin-code'), false);
  await settle(page);
  await advance(page, 30000);
  assert.equal(double.callsOf('signin_poll').length, 1);
  assert.equal(double.callsOf('signin_cancel').length, 1);
  assert.equal(await page.evaluate(() => HVApp.view()), 'signin', 'the late approval is dropped');
});

test('denied, expired and failed starts show their banners; the retry button starts a fresh code', async () => {
  const cases = [
    { name: 'denied', poll: 'denied', text: 'Connection was denied on halvern.app.', button: 'Try again' },
    { name: 'expired', poll: 'expired', text: 'This code expired.', button: 'Get a new code' },
    { name: 'any other word', poll: 'gone', text: 'This code expired.', button: 'Get a new code' },
  ];
  for (const c of cases) {
    const { page, double } = await signinPage({ signin_poll: polls([c.poll]) });
    await page.click('#btn-connect');
    await settle(page);
    await runPolls(page, 1);
    assert.deepEqual([await text(page, '#signin-error-t'), await text(page, '#btn-retry')], [c.text, c.button], c.name);
    assert.equal(await visible(page, '#signin-start'), true, c.name);
    assert.equal(await visible(page, '#btn-connect'), false, `${c.name}: one button starts again, not two`);
    assert.equal(await visible(page, '#signin-code'), false, c.name);
    await page.click('#btn-retry');
    await settle(page);
    assert.equal(await visible(page, '#signin-error'), false, c.name);
    assert.equal(await visible(page, '#signin-code'), true, c.name);
    assert.equal(double.callsOf('signin_start').length, 2, c.name);
    await page.close();
  }

  const failing = [
    { error: 'The service is down for maintenance.', want: 'The service is down for maintenance.' },
    { error: '', want: 'Could not reach halvern.app. Check your connection.' },
    { error: "network: Couldn't resolve host name", kind: 'network',
      want: "Couldn't reach halvern.app: this computer seems to be offline. Check your connection, then try again." },
    // The words alone are no sign of the network.
    { error: 'network: timed out', want: 'network: timed out' },
  ];
  for (const f of failing) {
    const { page } = await signinPage({ signin_start: { error: f.error, kind: f.kind } });
    await page.click('#btn-connect');
    await settle(page);
    assert.deepEqual([await text(page, '#signin-error-t'), await text(page, '#btn-retry')], [f.want, 'Try again']);
    assert.equal(await visible(page, '#signin-code'), false);
    assert.equal(await visible(page, '#btn-connect'), false, 'one button starts again, not two');
    // The banner's dot sits on the middle of the first line of its words: found in a
    // screenshot, as a pseudo-element has no box to ask for.
    const shot = (await page.locator('#signin-error').screenshot({ animations: 'disabled' })).toString('base64');
    const [dotMiddle, lineMiddle] = await page.evaluate(async (b64) => {
      const banner = document.getElementById('signin-error');
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const want = getComputedStyle(banner, '::before').backgroundColor.match(/\d+/g).map(Number);
      const { data } = g.getImageData(0, 0, 30, img.height);
      const rows = [];
      for (let y = 0; y < img.height; y++) {
        for (let x = 0; x < 30; x++) {
          const i = (y * 30 + x) * 4;
          if (want.slice(0, 3).every((v, k) => Math.abs(data[i + k] - v) < 24)) {
            rows.push(y);
            break;
          }
        }
      }
      const range = document.createRange();
      range.selectNodeContents(document.getElementById('signin-error-t'));
      const first = range.getClientRects()[0];
      const scale = img.height / banner.getBoundingClientRect().height;
      return [(rows[0] + rows[rows.length - 1] + 1) / 2 / scale,
        first.top + first.height / 2 - banner.getBoundingClientRect().top];
    }, shot);
    // A 6 px dot snaps to whole pixels; a line middle can fall between two.
    assert.ok(Math.abs(dotMiddle - lineMiddle) <= 1.5, `${f.want}: dot at ${dotMiddle}, line at ${lineMiddle}`);
    await page.close();
  }
});

test('approval enters the lobby as the new account, dropping what another account left', async () => {
  const storage = { 'hv.a.0a1b2c.past': '["old account"]', 'hv.past': '["plain"]', 'hv.theme': '{"mode":"light","size":14}' };
  const { page, double } = await signinPage({
    auth_status: { value: { signed_in: false, acct: '', joined: null, title: null } },
    signin_poll: polls(['pending', { value: { status: 'approved', acct: 'FF-ee99' } }]),
  }, { storage });
  // boot while signed out already cleared the lists
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.past')), null);
  await page.evaluate(() => localStorage.setItem('hv.a.0a1b2c.past', '["old account"]'));
  await page.click('#btn-connect');
  await settle(page);
  await runPolls(page, 2);
  assert.equal(await page.evaluate(() => HVApp.view()), 'lobby');
  assert.equal(await page.evaluate(() => HVApp.acctKey('hv.past')), 'hv.a.ee99.past');
  assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).sort()), ['hv.pj.unmuted', 'hv.theme', 'hv.user.name']);
  assert.equal(double.callsOf('permission_rows').length, 2, 'the microphone is looked at after a sign-in (and by the lobby)');
  await advance(page, 60000);
  assert.equal(double.callsOf('signin_poll').length, 2, 'polling ended');
});

test('the code page again, copying the code, and sign-out from the account menu', async () => {
  await suite.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.server.origin });
  const { page, double } = await signinPage();
  await page.click('#btn-connect');
  await settle(page);
  await page.click('#btn-open-verify');
  await page.click('#btn-copy-code');
  await settle(page);
  assert.equal(double.callsOf('open_verify_url').length, 1);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'WDJB-MJHT');

  const signedIn = await openApp(suite.server, suite.context, { answers: { auth_status: SIGNED_IN, signout: { error: 'timed out' } },
    storage: { 'hv.a.0a1b2c.past': '[1]' } });
  const p = signedIn.page;
  await p.evaluate(() => { document.getElementById('acct-menu').hidden = false; });
  await p.click('#acct-menu [data-act="signout"]');
  await settle(p);
  assert.equal(await p.evaluate(() => HVApp.view()), 'lobby', 'a failed sign-out leaves the window as it was');
  assert.equal(await p.evaluate(() => localStorage.getItem('hv.a.0a1b2c.past')), '[1]');

  signedIn.double.answer('signout', { value: null });
  await p.evaluate(() => HVApp.openModal(document.getElementById('v-help')));
  await p.evaluate(() => { document.getElementById('acct-menu').hidden = false; });
  await p.evaluate(() => document.querySelector('#acct-menu [data-act="signout"]').click());
  await settle(p);
  assert.equal(await p.evaluate(() => HVApp.view()), 'signin');
  assert.equal(await visible(p, '#v-help'), false);
  assert.equal(await visible(p, '#signin-start'), true);
  assert.equal(await p.evaluate(() => localStorage.getItem('hv.a.0a1b2c.past')), null);
  assert.equal(await p.evaluate(() => [...document.getElementById('app').children].some((c) => c.inert)), false);
});
