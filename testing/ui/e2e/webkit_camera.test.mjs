// The camera in the real shell's WebKitGTK window, with WebKit's mock
// cameras (the automation flavour turns them on): a press either encodes
// frames, or ends the web process once; then the reloaded page shows the
// camera unavailable and a second press changes nothing. Where the encoder
// works, the web process is ended here while the guard is stored.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startDisplay, startMember, startService, stopAll, waitFor } from './harness.mjs';

const NEEDS_NEWER = 'Camera needs a newer system web view (macOS 14, or Windows 10/11 with WebView2).';

let work;
let driver;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-webkit-cam-'));
  const display = await startDisplay();
  await startService(work);
  driver = await startMember(work, 'host', display);
});

after(async () => {
  if (driver) await driver.end();
  await stopAll();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The page's camera facts; {ended: true} once WebDriver dropped the session
// because the page's web process ended.
async function camera() {
  try {
    return await driver.execute('const b = document.getElementById("btn-cam"); return b && window.HVApp ? ' +
      '{ pressed: b.getAttribute("aria-pressed"), title: b.title, unavailable: b.classList.contains("unavailable"), ' +
      'trying: localStorage.getItem("hv.cam.try"), at: performance.timeOrigin } : null');
  } catch (e) {
    if (/invalid session id/.test(e.message)) return { ended: true };
    throw e;
  }
}

// The one running process of this run whose name starts with `name`, or 0. A
// killed one that its parent has not reaped yet (a zombie) has ended.
function processOf(name) {
  const rows = execFileSync('ps', ['-o', 'pid=,stat=,comm=', '-g', String(driver.bus.pid)], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/)).filter(([, stat, comm]) => comm && comm.startsWith(name) && !stat.startsWith('Z'))
    .map(([pid, , comm]) => [pid, comm]);
  assert.ok(rows.length <= 1, `one ${name}, not ${rows.length}`);
  return rows.length ? Number(rows[0][0]) : 0;
}

// The main window's web process: the only one this run starts.
const webProcess = () => processOf('WebKitWebProces');

function within(promise, ms, what) {
  let timer;
  const late = new Promise((resolve, reject) => { timer = setTimeout(() => reject(new Error(`${what}: not within ${ms} ms`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const press = () => driver.execute('document.getElementById("btn-cam").click(); return true');

test('a camera press encodes frames or ends the web process once; after that the camera stays unavailable', { timeout: 150000 }, async (t) => {
  await driver.until('return window.HVApp && document.getElementById("btn-cam")', 20000, 'the page');
  assert.deepEqual(await camera().then((c) => [c.pressed, c.unavailable, c.trying]), ['false', false, null]);
  await press();
  // Frames: the first encoded chunk clears the guard.
  let outcome = null;
  const until = Date.now() + 30000;
  while (!outcome && Date.now() < until) {
    const c = await camera();
    if (c && c.ended) outcome = { kind: 'ended' };
    else if (c && c.pressed === 'true' && c.trying === null) outcome = { kind: 'frames' };
    else await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(outcome, 'the press neither sent frames nor ended the web process');
  t.diagnostic(`the press: ${outcome.kind}`);
  if (outcome.kind === 'frames') {
    // This web view encodes: stop, then end the web process the way the
    // faulty encoder does, with the guard stored.
    await press();
    assert.equal(await driver.until('return document.getElementById("btn-cam").getAttribute("aria-pressed") === "false"', 5000,
      'the camera off'), true);
    await driver.execute('localStorage.setItem("hv.cam.try", "1"); return true');
    const pid = webProcess();
    process.kill(pid, 'SIGKILL');
    await waitFor('the main page\'s web process to end', () => webProcess() !== pid, 10000);
  }
  // WebDriver drops a session whose page crashed: the shell's reload is read
  // from its log; then the program is ended and started again on the same
  // state, and its page is looked at through a new session.
  await waitFor('the shell to reload the page', () => /web process of main \w+: page reloaded/.test(driver.programLog()), 20000, driver.bus);
  assert.equal(driver.programLog().match(/web process of main \w+: page reloaded/g).length, 1, 'one reload');
  const program = processOf('hv-dev-session');
  process.kill(program, 'SIGTERM');
  await waitFor('the program to end', () => !processOf('hv-dev-session'), 20000);
  await driver.end();
  await within(driver.startProgram(), 30000, 'a new WebDriver session');
  const reloaded = await driver.until('return window.HVApp && document.getElementById("btn-cam") && performance.timeOrigin', 20000,
    'the page again');
  const after = await camera();
  assert.deepEqual([after.pressed, after.unavailable, after.title, after.trying], ['false', true, NEEDS_NEWER, '1'],
    'the reloaded page marks the camera unavailable');
  await press();
  const toast = await driver.until('const t = document.querySelector(".toast .title"); return t && t.textContent', 5000, 'the toast');
  assert.equal(toast, 'Camera not available');
  const again = await camera();
  assert.deepEqual([again.at, again.pressed, again.unavailable], [reloaded, 'false', true], 'the second press changes nothing');
});
