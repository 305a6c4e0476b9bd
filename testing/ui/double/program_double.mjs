// The program double of the browser tests: the core's side of the shell's
// script interface for pages in Chromium. It answers commands as a test
// scripts them (a value, an error text, a delay, or never), refuses what the
// bridge's grants refuse, sends events and channel messages in order, logs
// every call, and replays recordings (JSONL) of a real run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const SHELL_SCRIPT = fs.readFileSync(path.join(here, 'shell_script.js'), 'utf8');
// The usual answers, kept to the bridge's shapes by the drift test (drift_test.cc).
const DEFAULT_ANSWERS = JSON.parse(fs.readFileSync(path.join(here, 'answers.json'), 'utf8'));

// The grants as the bridge exports them: window label -> command names.
let grantsCache = null;
export function bridgeGrants() {
  if (grantsCache) return grantsCache;
  const tool = process.env.HV_UI_GRANTS_TOOL;
  if (!tool) throw new Error('HV_UI_GRANTS_TOOL is not set (CTest sets it to hv-ui-grants)');
  grantsCache = JSON.parse(execFileSync(tool, { encoding: 'utf8' }));
  return grantsCache;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The init script that gives a page of the window `label` its HVShell over
// the binding __hvDouble.
export function shellScript(label) {
  return `window.__hvDoubleLabel = ${JSON.stringify(label)};\n${SHELL_SCRIPT}`;
}

export class ProgramDouble {
  // `grants`: window -> command names (the bridge's, by default).
  constructor({ grants } = {}) {
    this.grants = grants || bridgeGrants();
    this.answers = new Map(Object.entries(DEFAULT_ANSWERS).map(([k, v]) => [k, { value: v.value }]));
    this.calls = [];
    this.pages = new Map();  // label -> { page, queue }
    this.channel = null;     // { label, id } of the last video_channel registration
    this.windows = new Map();
  }

  // How `command` answers from now on: {value}, {error} (with {kind}: the
  // kind of failure the core names beside the text), {delay, value|error},
  // {wait: promise, value|error} (answers once the test settles the promise),
  // {none: true} (never answers), or a function of the call giving one of those.
  answer(command, script) {
    this.answers.set(command, script);
    return this;
  }

  // Opens `page` as the window `label`: the shell script runs before the page's own.
  async attach(page, label = 'main') {
    const handle = this.connect(page, label);
    await page.exposeBinding('__hvDouble', (source, msg) => handle(msg));
    await page.addInitScript(shellScript(label));
    return page;
  }

  // Takes `page` as the window `label` when its opener has set up the page's
  // binding and shell script (shellScript); the function answers what the
  // page sends through that binding.
  connect(page, label = 'main') {
    this.pages.set(label, { page, queue: Promise.resolve() });
    this.windows.set(label, { x: 0, y: 0, width: 1280, height: 800, scale: 1, fullscreen: false, maximized: false,
      visible: true, transparent: true });
    return (msg) => this.#handle(label, msg);
  }

  // Lets go of `page`: nothing is delivered to it any more, not even what was
  // queued for it before.
  disconnect(page) {
    for (const [label, state] of this.pages) if (state.page === page) this.pages.delete(label);
  }

  // An event to every window, after everything sent before it.
  emit(event, payload) {
    return Promise.all([...this.pages.keys()].map((label) => this.#deliver(label,
      { type: 'event', event, payload: JSON.stringify(payload ?? null) })));
  }

  // A message to the channel the page registered last; false without one.
  async sendChannel(bytes) {
    if (!this.channel) return false;
    const body = Buffer.from(bytes).toString('base64');
    await this.#deliver(this.channel.label, { type: 'channel', id: this.channel.id, body });
    return true;
  }

  // Replays a JSONL recording: {"at": ms, "event": name, "payload": ...} or
  // {"at": ms, "channel": base64}. `speed` 0 sends at once, in order.
  async replay(file, { speed = 0 } = {}) {
    const lines = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim());
    let last = 0;
    for (const line of lines) {
      const item = JSON.parse(line);
      if (speed > 0 && item.at > last) await sleep((item.at - last) / speed);
      last = item.at;
      if (item.event !== undefined) await this.emit(item.event, item.payload);
      else if (item.channel !== undefined) await this.sendChannel(Buffer.from(item.channel, 'base64'));
    }
    return lines.length;
  }

  callsOf(command) {
    return this.calls.filter((c) => c.command === command);
  }

  // How `door_api` answers the operation `op` from now on: {status, body}
  // (the service's answer, whatever the status), {error} (no answer came: the
  // command fails with that text), either with {delay} (ms) or {wait: promise},
  // {none: true} (never answers), or a function of the operation's args giving
  // one of those. An operation not scripted fails with "op: not scripted".
  door(op, script) {
    if (!this.doorOps) {
      this.doorOps = new Map();
      this.answer('door_api', (call) => {
        const { op: name, args } = call.args || {};
        let s = this.doorOps.get(name);
        if (typeof s === 'function') s = s(args || {});
        if (!s) return { error: `${name}: not scripted` };
        if (s.error !== undefined || s.none) return s;
        return { delay: s.delay, wait: s.wait, value: { status: s.status ?? 200, body: s.body ?? {} } };
      });
    }
    this.doorOps.set(op, script);
    return this;
  }

  // The args of each `door_api` call of `op`, in order.
  doorCalls(op) {
    return this.callsOf('door_api').filter((c) => c.args && c.args.op === op).map((c) => c.args.args);
  }

  #deliver(label, item) {
    const state = this.pages.get(label);
    if (!state) return Promise.resolve();
    state.queue = state.queue.then(() => this.pages.get(label) === state &&
      state.page.evaluate((i) => window.__hvDeliver && window.__hvDeliver(i), item))
      .catch(() => {});  // a page gone drops it, as the shell does
    return state.queue;
  }

  async #handle(label, msg) {
    if (msg.kind === 'window') return this.#window(label, msg);
    if (msg.kind === 'emit') {
      this.calls.push({ window: label, command: 'emit', event: msg.event, to: msg.to ?? null });
      const payload = JSON.parse(msg.payload);
      if (msg.to) await this.#deliver(msg.to, { type: 'event', event: msg.event, payload: msg.payload });
      else await this.emit(msg.event, payload);
      return { ok: true, value: null };
    }
    const call = { window: label, command: msg.command, args: msg.kind === 'invoke' ? JSON.parse(msg.args) : null };
    if (msg.kind === 'raw') {
      call.raw = Buffer.from(msg.body, 'base64');
      call.headers = msg.headers;
    }
    this.calls.push(call);
    if (!(this.grants[label] || []).includes(msg.command)) {
      return { ok: false, error: `Command ${msg.command} not allowed by ACL` };
    }
    if (msg.command === 'video_channel' && call.args && typeof call.args.channel === 'number') {
      this.channel = { label, id: call.args.channel };
    }
    let script = this.answers.get(msg.command);
    if (typeof script === 'function') script = script(call);
    if (!script) return { ok: false, error: `${msg.command}: not scripted in this test` };
    if (script.delay) await sleep(script.delay);
    if (script.wait) await script.wait;
    if (script.none) return new Promise(() => {});
    if (script.error !== undefined) return { ok: false, error: String(script.error), kind: script.kind || null };
    return { ok: true, value: script.value === undefined ? null : script.value };
  }

  #window(label, { op, arg }) {
    const w = this.windows.get(label);
    this.calls.push({ window: label, command: `window.${op}`, args: arg });
    switch (op) {
      case 'outerPosition': return { ok: true, value: { x: w.x, y: w.y } };
      case 'innerSize': return { ok: true, value: { width: w.width, height: w.height } };
      case 'scaleFactor': return { ok: true, value: w.scale };
      case 'isFullscreen': return { ok: true, value: w.fullscreen };
      case 'isMaximized': return { ok: true, value: w.maximized };
      case 'isVisible': return { ok: true, value: w.visible };
      case 'isTransparent': return { ok: true, value: w.transparent };
      case 'currentMonitor': return { ok: true, value: { x: 0, y: 0, width: 1920, height: 1080, scale: w.scale } };
      case 'availableMonitors': return { ok: true, value: [{ x: 0, y: 0, width: 1920, height: 1080, scale: w.scale }] };
      case 'cursorPosition': return { ok: true, value: { x: 0, y: 0 } };
      case 'setPosition': Object.assign(w, { x: arg.x, y: arg.y }); return { ok: true, value: null };
      case 'setSize': Object.assign(w, { width: arg.width, height: arg.height }); return { ok: true, value: null };
      case 'show': w.visible = true; return { ok: true, value: null };
      case 'startDragging': return { ok: true, value: null };
      case 'toggleMaximize': w.maximized = !w.maximized; return { ok: true, value: null };
      case 'setFullscreen':
        if (label !== 'main') return { ok: false, error: 'main window only' };
        w.fullscreen = Boolean(arg);
        return { ok: true, value: null };
      default: return { ok: false, error: `unknown window operation ${op}` };
    }
  }
}
