// One end-to-end run of the real shell: Xvfb, hv-dev-service, a private
// session bus with a throwaway keyring, WebKitWebDriver in it and
// hv-dev-session --automation started through it. Every component is
// started here; one that does not start fails the test. The approval page
// goes to a recording xdg-open.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { WebDriver } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DEV_SESSION = process.env.HV_DEV_SESSION;
export const DEV_SERVICE = process.env.HV_DEV_SERVICE;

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

export class ShellRun {
  constructor(prefix) {
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    this.started = [];  // process groups this run started
    this.driver = null;
    this.bus = null;    // the session bus's group: WebKitWebDriver and the program
  }

  #startGroup(command, args, options = {}) {
    const child = spawn(command, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...options });
    const out = [];
    child.stdout?.on('data', (d) => out.push(d));
    child.stderr?.on('data', (d) => out.push(d));
    child.output = () => Buffer.concat(out).toString('utf8');
    child.on('error', (e) => out.push(Buffer.from(`cannot start ${command}: ${e.message}\n`)));
    this.started.push(child);
    return child;
  }

  async #startDisplay() {
    const xvfb = this.#startGroup('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let display = '';
    xvfb.stdio[3].on('data', (d) => { display += d.toString(); });
    await waitFor('Xvfb', () => display.includes('\n'), 10000, xvfb);
    return `:${display.trim()}`;
  }

  // Everything up to the program's first window, driven by this.driver.
  async start() {
    if (!DEV_SESSION || !DEV_SERVICE) throw new Error('HV_DEV_SESSION and HV_DEV_SERVICE are not set (CTest sets them)');
    const { work } = this;
    const display = await this.#startDisplay();
    const service = this.#startGroup(DEV_SERVICE, ['--state', path.join(work, 'service')]);
    await waitFor('hv-dev-service', () => fs.existsSync(path.join(work, 'service/service.json')), 20000, service);

    const bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$1" >> "${path.join(work, 'opened.txt')}"\n`, { mode: 0o755 });

    this.home = path.join(work, 'home');
    fs.mkdirSync(path.join(this.home, 'run'), { recursive: true, mode: 0o700 });
    const port = await freePort();
    const env = {
      ...process.env, DISPLAY: display, HOME: this.home, XDG_DATA_HOME: path.join(this.home, 'data'),
      XDG_CONFIG_HOME: path.join(this.home, 'config'), XDG_RUNTIME_DIR: path.join(this.home, 'run'),
      APPDATA: path.join(this.home, 'appdata'), PATH: `${bin}:${process.env.PATH}`,
      // GTK, WebKitGTK and fontconfig keep allocations until the process ends.
      LSAN_OPTIONS: `suppressions=${path.join(here, 'lsan.supp')}`,
    };
    this.bus = this.#startGroup('dbus-run-session', ['--', 'sh', '-c',
      'echo -n throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec WebKitWebDriver --port="$0"',
      String(port)], { env });
    this.driver = new WebDriver(port);
    await Promise.race([this.driver.ready(20000), waitFor('WebKitWebDriver', () => false, 20000, this.bus)]);
    await this.startProgram();
  }

  // A driver session on a new program on this run's state.
  startProgram() {
    return this.driver.start(DEV_SESSION, ['--state', path.join(this.work, 'service'), '--member', 'host', '--automation']);
  }

  async stop() {
    if (this.driver) await this.driver.end();
    for (const child of this.started.reverse()) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch (e) { /* already gone */ }
    }
    fs.rmSync(this.work, { recursive: true, force: true });
  }
}
