// Contexts and pages lent again to the cases of one test file, instead of
// made anew for each. A new page starts a renderer process cold (V8 and ICU,
// then app.js compiled and booted): about 0.8 CPU-s, the largest part of a
// browser suite's CPU. Loading the app again in a page whose renderer runs
// costs about half that.
//
// A case still gets what a new context and page would give it. A context is
// lent only to a test asking for the same options, with its local storage,
// cookies and permissions cleared and its listeners as new; a page only to a
// case asking for the same window and fixed init scripts, parked on the
// server's blank page (nothing of the earlier case runs, and the context
// clock's calls reach nothing there), its session storage, listeners,
// extra headers and mouse as new, its one binding routed to the new case's
// double. The clock starts again from the case's own install (clock.mjs).
// What cannot be taken back makes the page, or the context with its pages,
// close for real when given back: an init script, binding, route, emulation
// or time-out the case added, a key or button it still holds. A context left
// without a page to park closes too: it would save little.
import { shellScript } from '../double/program_double.mjs';
import { CONTEXT_DEFAULTS, newContext } from './browser.mjs';
import { clockContext } from './clock.mjs';

// What a case can change on a page or context that outlives its document.
const PAGE_CHANGES = ['addInitScript', 'addLocatorHandler', 'emulateMedia', 'exposeBinding', 'exposeFunction', 'route',
  'routeFromHAR', 'routeWebSocket', 'setDefaultNavigationTimeout', 'setDefaultTimeout', 'setViewportSize'];
const CONTEXT_CHANGES = ['addInitScript', 'exposeBinding', 'exposeFunction', 'route', 'routeFromHAR', 'routeWebSocket',
  'setDefaultNavigationTimeout', 'setDefaultTimeout', 'setExtraHTTPHeaders', 'setGeolocation', 'setHTTPCredentials',
  'setOffline'];
// A context whose clock the pool did not install keeps whatever a case does to it.
const CLOCK_CALLS = ['fastForward', 'install', 'pauseAt', 'resume', 'runFor', 'setFixedTime', 'setSystemTime'];
const MAX_IDLE_CONTEXTS = 4;

const idle = [];  // contexts not lent, the longest idle first
const pooled = new WeakMap();  // context -> its entry

// A context with `options` over browser.mjs's defaults, the fake clock in it
// unless `clock` is false; its close() gives it back to the pool.
export async function takeContext(server, options = {}, { clock = true } = {}) {
  const key = stableJson([server.origin, { ...CONTEXT_DEFAULTS, ...options }, clock]);
  const i = idle.findIndex((c) => c.key === key);
  const entry = i >= 0 ? idle.splice(i, 1)[0] : await newEntry(server, options, clock, key);
  entry.lent = true;
  return entry.context;
}

// A page of `context` (from takeContext) on the blank page of the server:
// `label` names the window a ProgramDouble answers (none: no binding, no shell
// script), `scripts` are init scripts run in that order after the shell
// script, `double` the double it is connected to, `headers` its extra request
// headers, `storage` what local storage holds, set before the page opens.
// Its close() gives it back to the pool.
export async function takePage(context, { label = null, scripts = [], double = null, headers = {}, storage = null } = {}) {
  const entry = pooled.get(context);
  if (!entry || !entry.lent) throw new Error('takePage needs a context lent by takeContext');
  const kind = stableJson([label, scripts.map(String)]);
  // Init scripts a case gave the context run before a new page's own, so such
  // a context lends only new pages.
  let p = entry.changed ? null : entry.pages.find((x) => !x.lent && x.kind === kind);
  if (!p) p = await newPage(entry, kind, label, scripts);
  p.lent = true;
  p.double = double;
  p.route = double ? double.connect(p.page, label) : null;
  await p.page.setExtraHTTPHeaders(headers);
  if (storage) {
    if (p.page.url() !== entry.blank) await p.page.goto(entry.blank);
    await p.page.evaluate((s) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, storage);
  }
  return p.page;
}

async function newEntry(server, options, clock, key) {
  const context = await newContext(options);
  if (clock) await clockContext(context);
  const entry = { context, key, blank: `${server.origin}/test/blank.html`, pages: [], lent: false, changed: false,
    listeners: listenersOf(context) };
  pooled.set(context, entry);
  const changed = () => { entry.changed = true; };
  markOnCall(context, CONTEXT_CHANGES, changed);
  if (!clock) markOnCall(context.clock, CLOCK_CALLS, changed);
  context.close = () => giveBackContext(entry);
  return entry;
}

async function newPage(entry, kind, label, scripts) {
  const page = await entry.context.newPage();
  const p = { page, kind, lent: false, double: null, route: null, changed: false, held: new Set(), listeners: null };
  if (label !== null) {
    await page.exposeBinding('__hvDouble', (source, msg) => (p.route ? p.route(msg) : { ok: false, error: 'no window' }));
    await page.addInitScript(shellScript(label));
  }
  for (const script of scripts) await page.addInitScript(script);
  p.listeners = listenersOf(page);
  markOnCall(page, PAGE_CHANGES, () => { p.changed = true; });
  trackHeld(page, p.held);
  page.close = () => giveBackPage(entry, p);
  entry.pages.push(p);
  return p;
}

async function giveBackPage(entry, p) {
  if (!p.lent) return;
  p.lent = false;
  removeAddedListeners(p.page, p.listeners);
  if (p.double) p.double.disconnect(p.page);
  p.double = null;
  p.route = null;
  if (p.changed || p.held.size || p.page.isClosed()) {
    await dropPage(entry, p);
    return;
  }
  try {
    await p.page.goto(entry.blank);
    // The new document would take the mouse's place from the old one: left
    // outside the page, it is over nothing, as on a new page.
    await p.page.mouse.move(-1, -1);
    await p.page.evaluate(() => {
      sessionStorage.clear();
      window.name = '';
    });
  } catch {
    await dropPage(entry, p);
  }
}

async function giveBackContext(entry) {
  if (!entry.lent) return;
  entry.lent = false;
  for (const p of [...entry.pages]) await giveBackPage(entry, p);
  const own = new Set(entry.pages.map((p) => p.page));
  for (const page of entry.context.pages()) if (!own.has(page)) await page.close();
  const parked = entry.pages[0];
  if (entry.changed || !parked) {
    await closeContext(entry);
    return;
  }
  removeAddedListeners(entry.context, entry.listeners);
  try {
    await entry.context.clearPermissions();
    await entry.context.clearCookies();
    await parked.page.evaluate(() => localStorage.clear());
  } catch {
    await closeContext(entry);
    return;
  }
  idle.push(entry);
  while (idle.length > MAX_IDLE_CONTEXTS) await closeContext(idle.shift());
}

async function dropPage(entry, p) {
  entry.pages.splice(entry.pages.indexOf(p), 1);
  await Object.getPrototypeOf(p.page).close.call(p.page).catch(() => {});
}

async function closeContext(entry) {
  pooled.delete(entry.context);
  await Object.getPrototypeOf(entry.context).close.call(entry.context).catch(() => {});
}

// Calls `mark` before each call of the methods `names` of `target`.
function markOnCall(target, names, mark) {
  for (const name of names) {
    const method = target[name];
    target[name] = (...args) => {
      mark();
      return method.apply(target, args);
    };
  }
}

// Keeps in `held` the keys and mouse buttons pressed on `page` and not released.
function trackHeld(page, held) {
  const track = (device, name) => {
    const { down, up } = device;
    device.down = (arg, ...rest) => {
      held.add(name(arg));
      return down.call(device, arg, ...rest);
    };
    device.up = (arg, ...rest) => {
      held.delete(name(arg));
      return up.call(device, arg, ...rest);
    };
  };
  track(page.keyboard, (key) => `key ${key}`);
  track(page.mouse, (options) => `${(options && options.button) || 'left'} button`);
}

function listenersOf(emitter) {
  return new Map(emitter.eventNames().map((name) => [name, new Set(emitter.rawListeners(name))]));
}

function removeAddedListeners(emitter, listeners) {
  for (const name of emitter.eventNames()) {
    const own = listeners.get(name) || new Set();
    for (const listener of emitter.rawListeners(name)) if (!own.has(listener)) emitter.removeListener(name, listener);
  }
}

// JSON with the keys of every object in order, so that equal options give one key.
function stableJson(value) {
  return JSON.stringify(value, (k, v) => (v && typeof v === 'object' && !Array.isArray(v)
    ? Object.fromEntries(Object.keys(v).sort().map((key) => [key, v[key]])) : v));
}
