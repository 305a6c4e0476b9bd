// End to end in the real shell: hv-dev-session --automation (the program's
// start-up in the WebKitGTK back end on hv-dev-service's loopback network)
// driven by WebKitWebDriver, under Xvfb, in a private session bus with a
// throwaway keyring. The approval page goes to a recording xdg-open. Every
// component is started here; one that does not start fails the test.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { expectScreen } from '../lib/screens.mjs';
import { WebDriver } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DEV_SESSION = process.env.HV_DEV_SESSION;
const DEV_SERVICE = process.env.HV_DEV_SERVICE;
// Screenshots against references taken in WebKitGTK itself, compared at 1 %.
const WEBKIT_MAX_SHARE = 0.01;

const started = [];  // process groups this file started
let work;
let driver;

function startGroup(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const out = [];
  child.stdout?.on('data', (d) => out.push(d));
  child.stderr?.on('data', (d) => out.push(d));
  child.output = () => Buffer.concat(out).toString('utf8');
  child.on('error', (e) => out.push(Buffer.from(`cannot start ${command}: ${e.message}\n`)));
  started.push(child);
  return child;
}

async function waitFor(what, check, ms, child) {
  const until = Date.now() + ms;
  for (;;) {
    const v = check();
    if (v) return v;
    if (child && child.exitCode !== null) throw new Error(`${what}: it ended\n${child.output()}`);
    if (Date.now() > until) throw new Error(`${what}: not within ${ms} ms\n${child ? child.output() : ''}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function startDisplay() {
  const xvfb = startGroup('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let display = '';
  xvfb.stdio[3].on('data', (d) => { display += d.toString(); });
  await waitFor('Xvfb', () => display.includes('\n'), 10000, xvfb);
  return `:${display.trim()}`;
}

before(async () => {
  if (!DEV_SESSION || !DEV_SERVICE) throw new Error('HV_DEV_SESSION and HV_DEV_SERVICE are not set (CTest sets them)');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-webkit-'));
  const display = await startDisplay();

  const service = startGroup(DEV_SERVICE, ['--state', path.join(work, 'service')]);
  await waitFor('hv-dev-service', () => fs.existsSync(path.join(work, 'service/service.json')), 20000, service);

  // A recording xdg-open: the program opens the approval page through it.
  const bin = path.join(work, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$1" >> "${path.join(work, 'opened.txt')}"\n`, { mode: 0o755 });

  const home = path.join(work, 'home');
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  const port = await freePort();
  const env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_RUNTIME_DIR: path.join(home, 'run'), APPDATA: path.join(home, 'appdata'),
    PATH: `${bin}:${process.env.PATH}`,
    // GTK, WebKitGTK and fontconfig keep allocations until the process ends.
    LSAN_OPTIONS: `suppressions=${path.join(here, 'lsan.supp')}`,
  };
  const wd = startGroup('dbus-run-session', ['--', 'sh', '-c',
    'echo -n throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec WebKitWebDriver --port="$0"',
    String(port)], { env });
  driver = new WebDriver(port);
  await Promise.race([driver.ready(20000), waitFor('WebKitWebDriver', () => false, 20000, wd)]);
  await driver.start(DEV_SESSION, ['--state', path.join(work, 'service'), '--member', 'host', '--automation']);
});

after(async () => {
  if (driver) await driver.end();
  for (const child of started.reverse()) {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch (e) { /* already gone */ }
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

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

test('signing in by device code in the WebKitGTK window reaches the lobby', async () => {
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
});

test("joining the double's session on the relay double shows Live; leaving returns to the lobby", async () => {
  // The double lists one live session, hosted by this account.
  const sid = await driver.until("const c = document.querySelector('[data-sid] [data-lb=\"join\"]');" +
    " return c && c.closest('[data-sid]').dataset.sid", 20000, "the double's session listed");
  await driver.click(`[data-sid="${sid}"] [data-lb="join"]`);
  assert.equal(await driver.until("return HVApp.view() === 'session' && HVApp.view()", 20000, 'the session view'), 'session');
  assert.equal(await driver.until("const w = document.getElementById('s-live-w').textContent; return w === 'Live' && w",
    30000, 'the live chip'), 'Live');
  assert.equal((await driver.execute('return HVShell.invoke("auth_status")')).joined, sid);
  // The chip's running clock is the only moving part; it stays under the 1 %.
  await expectScreen('webkit-room-live', await steadyScreenshot(), { maxShare: WEBKIT_MAX_SHARE });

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
