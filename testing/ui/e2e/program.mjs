// The real program for end-to-end tests: hv-dev-session --automation (the
// program's start-up in the WebKitGTK back end on hv-dev-service's loopback
// network) driven by WebKitWebDriver, under Xvfb, in a private session bus
// with a throwaway keyring. The approval page goes to a recording xdg-open.
// Every component is started here; one that does not start fails the test.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { WebDriver } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function startGroup(started, command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const out = [];
  child.stdout?.on('data', (d) => out.push(d));
  child.stderr?.on('data', (d) => out.push(d));
  child.output = () => Buffer.concat(out).toString('utf8');
  child.on('error', (e) => out.push(Buffer.from(`cannot start ${command}: ${e.message}\n`)));
  started.push(child);
  return child;
}

export async function waitFor(what, check, ms, child) {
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

async function startDisplay(started) {
  const xvfb = startGroup(started, 'Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let display = '';
  xvfb.stdio[3].on('data', (d) => { display += d.toString(); });
  await waitFor('Xvfb', () => display.includes('\n'), 10000, xvfb);
  return `:${display.trim()}`;
}

// Starts everything; `serviceArgs` go to hv-dev-service, `files` (name ->
// text) are written to the work folder first. The answer's `stop` ends it all.
export async function startProgram({ serviceArgs = [], files = {} } = {}) {
  const devSession = process.env.HV_DEV_SESSION;
  const devService = process.env.HV_DEV_SERVICE;
  if (!devSession || !devService) throw new Error('HV_DEV_SESSION and HV_DEV_SERVICE are not set (CTest sets them)');
  const started = [];  // process groups started here
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-webkit-'));
  let driver = null;
  const stop = async () => {
    if (driver) await driver.end();
    for (const child of started.reverse()) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch (e) { /* already gone */ }
    }
    fs.rmSync(work, { recursive: true, force: true });
  };
  try {
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(work, name), text);
    const display = await startDisplay(started);

    const service = startGroup(started, devService, ['--state', path.join(work, 'service'),
      ...serviceArgs.map((a) => a.replaceAll('{work}', work))]);
    await waitFor('hv-dev-service', () => fs.existsSync(path.join(work, 'service/service.json')), 20000, service);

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
    const wd = startGroup(started, 'dbus-run-session', ['--', 'sh', '-c',
      'echo -n throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec WebKitWebDriver --port="$0"',
      String(port)], { env });
    driver = new WebDriver(port);
    await Promise.race([driver.ready(20000), waitFor('WebKitWebDriver', () => false, 20000, wd)]);
    await driver.start(devSession, ['--state', path.join(work, 'service'), '--member', 'host', '--automation']);
    return { driver, work, service, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// Signs in by device code from the sign-in view; resolves in the lobby.
export async function signIn(driver) {
  await driver.until('return window.HVApp && HVApp.view() === "signin"', 20000, 'the sign-in view');
  await driver.click('#btn-connect');
  await driver.until("return HVApp.view() === 'lobby' && HVApp.view()", 60000, 'the approval');
}
