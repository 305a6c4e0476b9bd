// What the end-to-end runs start: X servers, hv-dev-service, and members
// (hv-dev-session --automation, each on its own session bus with a throwaway
// keyring, driven by its own WebKitWebDriver). Every process group started
// here is ended by stopAll; a component that does not start fails the run.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { WebDriver } from './webdriver.mjs';
import { windowsNamed } from './xtools.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DEV_SESSION = process.env.HV_DEV_SESSION;
export const DEV_SERVICE = process.env.HV_DEV_SERVICE;
export const FILE_MANAGER_DOUBLE = process.env.HV_FILE_MANAGER_DOUBLE;
// Screenshots against references taken in WebKitGTK itself, compared at 1 %.
export const WEBKIT_MAX_SHARE = 0.01;

const started = [];  // process groups started here

export function startGroup(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const out = [];
  child.stdout?.on('data', (d) => out.push(d));
  child.stderr?.on('data', (d) => out.push(d));
  child.output = () => Buffer.concat(out).toString('utf8');
  child.on('error', (e) => out.push(Buffer.from(`cannot start ${command}: ${e.message}\n`)));
  started.push(child);
  return child;
}

// Ends every group started here: SIGTERM, then SIGKILL for one still there
// after 5 s. Their pipes are let go either way, so that nothing of theirs
// keeps this process alive.
export async function stopAll() {
  const children = started.splice(0).reverse();
  const signal = (child, name) => {
    try {
      process.kill(-child.pid, name);
    } catch (e) { /* already gone */ }
  };
  for (const child of children) signal(child, 'SIGTERM');
  const ended = (child) => child.exitCode !== null || child.signalCode !== null;
  const until = Date.now() + 5000;
  while (children.some((c) => !ended(c)) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  for (const child of children) {
    if (!ended(child)) {
      process.stderr.write(`${child.spawnargs.join(' ')}: still running 5 s after SIGTERM; killed\n`);
      signal(child, 'SIGKILL');
    }
    for (const stream of child.stdio) stream?.destroy();
    child.unref();
  }
}

// Polls `check` every 50 ms until it gives something truthy, at most `ms`;
// a `child` that ends meanwhile fails the wait with its output.
export async function waitFor(what, check, ms, child) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (child && child.exitCode !== null) throw new Error(`${what}: it ended\n${child.output()}`);
    if (Date.now() > until) throw new Error(`${what}: not within ${ms} ms\n${child ? child.output() : ''}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Runs a tool to its end; its standard output, or the failure with its output.
export function run(command, args, env = process.env) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { env }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} ${args.join(' ')}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

// A private X server; its display name. `screens` are Xvfb's screen sizes.
export async function startDisplay(screens = ['1280x800x24']) {
  const args = ['-displayfd', '3', '-nolisten', 'tcp'];
  screens.forEach((s, i) => args.push('-screen', String(i), s));
  const xvfb = startGroup('Xvfb', args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let display = '';
  xvfb.stdio[3].on('data', (d) => { display += d.toString(); });
  await waitFor('Xvfb', () => display.includes('\n'), 10000, xvfb);
  return `:${display.trim()}`;
}

export async function startService(work, args = []) {
  const service = startGroup(DEV_SERVICE, ['--state', path.join(work, 'service'), ...args]);
  await waitFor('hv-dev-service', () => fs.existsSync(path.join(work, 'service/service.json')), 20000, service);
  return service;
}

// The first line the service double printed that starts with `what` (with
// --inbox or --door it prints "service <- METHOD TARGET BODY" for the
// requests of those features), waited for at most 20 s.
export function serviceSaw(service, what) {
  return waitFor(what, () => service.output().split('\n').find((l) => l.startsWith(what)), 20000, service);
}

// One member on `display`, in its own home under `work`/`name`; its driver.
// The approval page goes to a recording xdg-open ("opened.txt" there).
// `userDirs` are the member's XDG user folders (XDG_MUSIC_DIR and the like).
// With `fileManager` a hv-file-manager-double serves the member's session
// bus; its lines ("ready", then "shown URI") go to `driver.fileManagerLog`.
export async function startMember(work, name, display, { userDirs = {}, fileManager = false } = {}) {
  if (!DEV_SESSION || !DEV_SERVICE) throw new Error('HV_DEV_SESSION and HV_DEV_SERVICE are not set (CTest sets them)');
  if (fileManager && !FILE_MANAGER_DOUBLE) throw new Error('HV_FILE_MANAGER_DOUBLE is not set (CTest sets it)');
  const dir = path.join(work, name);
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$1" >> "${path.join(dir, 'opened.txt')}"\n`, { mode: 0o755 });
  const home = path.join(dir, 'home');
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  const dirs = Object.entries(userDirs);
  if (dirs.length) {
    fs.mkdirSync(path.join(home, 'config'), { recursive: true });
    fs.writeFileSync(path.join(home, 'config/user-dirs.dirs'), dirs.map(([key, dir]) => `${key}="${dir}"\n`).join(''));
  }
  const port = await freePort();
  const env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_RUNTIME_DIR: path.join(home, 'run'), APPDATA: path.join(home, 'appdata'),
    PATH: `${bin}:${process.env.PATH}`,
    // GTK, WebKitGTK and fontconfig keep allocations until the process ends.
    LSAN_OPTIONS: `suppressions=${path.join(here, 'lsan.supp')}`,
    // Xvfb has no GPU, so WebKit's GPU painting would run on Mesa's software
    // rasterizer: its CPU painting draws the same pages for about a third less.
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
  };
  const fileManagerLog = path.join(dir, 'file-manager.txt');
  const wd = startGroup('dbus-run-session', ['--', 'sh', '-c',
    'if [ -n "$1" ]; then "$1" >"$2" 2>&1 & fi; ' +
    'echo -n throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec WebKitWebDriver --port="$0"',
    String(port), fileManager ? FILE_MANAGER_DOUBLE : '', fileManagerLog], { env });
  const driver = new WebDriver(port);
  await Promise.race([driver.ready(20000), waitFor('WebKitWebDriver', () => false, 20000, wd)]);
  driver.dir = dir;
  driver.home = home;
  driver.bus = wd;  // the session bus's group: WebKitWebDriver and the program
  driver.programLog = () => programLog(home);
  if (fileManager) {
    driver.fileManagerLog = fileManagerLog;
    await waitFor('hv-file-manager-double', () => {
      const said = fs.existsSync(fileManagerLog) ? fs.readFileSync(fileManagerLog, 'utf8') : '';
      if (said && !'ready\n'.startsWith(said.slice(0, 6))) throw new Error(`hv-file-manager-double: ${said}`);
      return said.startsWith('ready\n');
    }, 20000, wd);
  }
  // A driver session on a new program on the same state.
  driver.startProgram = () => driver.start(DEV_SESSION, ['--state', path.join(work, 'service'), '--member', name, '--automation']);
  await driver.startProgram();
  return driver;
}

// The program's log files under `home`, all in one text.
function programLog(home) {
  const texts = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (path.basename(dir) === 'logs') texts.push(fs.readFileSync(p, 'utf8'));
    }
  };
  walk(home);
  return texts.join('\n');
}

// Signs the member in by device code (the double approves by itself).
export async function signIn(driver) {
  await driver.until("return window.HVApp && HVApp.view() === 'signin'", 20000, 'the sign-in view');
  await driver.click('#btn-connect');
  await driver.until("return HVApp.view() === 'lobby'", 60000, 'the approval');
}

// One member signed in against a service double that plays `script`, given
// to it as the file of option `flag` (--inbox, --door). `run` gets the run's
// folder, service and driver as they start, so endScripted cleans up after a
// start that failed half-way.
export async function startScripted(run, prefix, flag, script) {
  run.work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const file = path.join(run.work, 'script.json');
  fs.writeFileSync(file, JSON.stringify(script));
  const display = await startDisplay();
  run.service = await startService(run.work, [flag, file]);
  run.driver = await startMember(run.work, 'host', display);
  await signIn(run.driver);
}

export async function endScripted(run) {
  if (run.driver) await run.driver.end();
  await stopAll();
  if (run.work) fs.rmSync(run.work, { recursive: true, force: true });
}

// Presses `selector` until `reached` (a script) holds. A click whose press
// and release straddle a redraw of its element (a lobby card when its faces
// come in, say) reaches no button, so it is pressed again while `waiting` (a
// script) says the page still waits for the press, at most four times.
export async function pressUntil(driver, selector, reached, waiting, what, seen = null) {
  for (let presses = 1; ; presses++) {
    await driver.click(selector);
    try {
      return await driver.until(reached, 3000, what, seen);
    } catch (e) {
      if (presses === 4 || !await driver.execute(waiting)) throw e;
    }
  }
}

// Joins the first session the lobby lists; its id. A live session's card is
// drawn again when its faces come in, which may catch the Join press.
export async function joinListed(driver) {
  const sid = await driver.until("const c = document.querySelector('[data-sid] [data-lb=\"join\"]');" +
    " return c && c.closest('[data-sid]').dataset.sid", 20000, 'a listed session');
  await pressUntil(driver, `[data-sid="${sid}"] [data-lb="join"]`, "return HVApp.view() !== 'lobby'",
    "return HVApp.view() === 'lobby'", 'the join');
  await driver.until("return document.getElementById('s-live-w').textContent === 'Live'", 30000, 'the live chip',
    "return document.getElementById('s-live-w').textContent");
  return sid;
}

// Waits for the room's muted hint to show and go: it comes once after a
// join, and not again for a minute.
export async function pastMutedHint(driver) {
  await driver.until("return !document.getElementById('mute-hint').hidden", 20000, 'the muted hint');
  await driver.until("return document.getElementById('mute-hint').hidden", 20000, 'the muted hint gone');
}

// A screenshot once the page has painted: two in a row alike, after the
// fonts and two display frames.
export async function steadyScreenshot(driver) {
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

// The host and the viewer of a screen share, each on an X server of its own
// (the host's `screen` wide, under xcompmgr when `composited`).
export async function startPair(work, screen, { composited = false } = {}) {
  const hostDisplay = await startDisplay([`${screen.width}x${screen.height}x24`]);
  if (composited) {
    const xcompmgr = startGroup('xcompmgr', [], { env: { ...process.env, DISPLAY: hostDisplay } });
    // Running once its selection window (named after it) is there.
    await waitFor('xcompmgr', async () => (await windowsNamed(hostDisplay, 'xcompmgr', { viewable: false })).length, 10000, xcompmgr);
  }
  const viewerDisplay = await startDisplay();
  await startService(work);
  const [host, viewer] = await Promise.all([startMember(work, 'host', hostDisplay), startMember(work, 'viewer', viewerDisplay)]);
  return { hostDisplay, host, viewer };
}

// Both signed in and in the listed session, the host sharing its whole screen.
export async function shareScreen(host, viewer) {
  await Promise.all([signIn(host), signIn(viewer)]);
  const sid = await joinListed(host);
  if (await joinListed(viewer) !== sid) throw new Error('the members joined different sessions');
  const monitors = await host.execute('return HVShell.invoke("list_monitors")');
  const screen = monitors.find((m) => !m.window);
  await host.execute('return HVShell.invoke("start_share", {monitor: arguments[0]}).then(() => true)', [screen.id]);
}

// The viewer asks for control through its Control button; the host allows it.
export async function takeControl(host, viewer) {
  await viewer.until("return !document.getElementById('btn-control').hidden", 30000, "the viewer's Control button");
  await viewer.click('#btn-control');
  await host.until("return !document.getElementById('dlg-control').hidden", 30000, "the host's control question");
  await host.click('#ctl-allow');
  await viewer.until('return HVApp.state() && HVApp.state().i_have_control', 30000, 'control given');
}
