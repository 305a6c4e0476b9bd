// The main page against the program double, on the page's fake clock.
// Every command the page sends is logged page-side with the page's time,
// and counted once its answer has reached the page's own code, so a test
// can wait for the page to have acted on an answer before it moves the
// clock on. The main script's inner helpers are reachable as HVTest.
import { after, afterEach, before, beforeEach } from 'node:test';

import { ProgramDouble } from '../double/program_double.mjs';
import { closeBrowser } from './browser.mjs';
import { expectQuickClock, holdClock, QUICK_TURNS } from './clock.mjs';
import { takeContext, takePage } from './page_pool.mjs';
import { checkChromiumVersion } from './screens.mjs';
import { startServer, VARIANT_HEADER } from './server.mjs';

// What the page asks for at boot, answered as a signed-out start.
export const BOOT_ANSWERS = {
  auth_status: { value: { signed_in: false, acct: '', joined: null, title: null } },
  settings_get: { value: { single_keys: true, ptt_key: '', ptt_default: 'right_alt', veil_defaults: [], text_size: 100 } },
  app_info: { value: { version: '0.1.100', plugin: null, installed_by_setup: false, updates_configured: true } },
  compat_info: { value: { app_min: '0.1.0', plugin_min: '0.1.0', notes: '' } },
  take_rejoin: { value: null },
  take_deeplink: { value: null },
  permission_rows: { value: { platform: 'windows', intro_done: true, rows: [
    { id: 'microphone', state: 'granted', note: '' }, { id: 'camera', state: 'granted', note: '' },
    { id: 'screen', state: 'not_needed', note: '' }, { id: 'control', state: 'not_needed', note: '' }] } },
  list_sessions: { value: { user: { name: '', handle: '', uid: 0, avatar: '' }, sessions: [], invites: [] } },
};

export const SIGNED_IN = { value: { signed_in: true, acct: '0a1b2c', joined: null, title: null } };

const HELPERS = ['placePop', 'cmpVer', 'olderThan', 'initials', 'missingFor', 'peerVer', 'setAccount',
  'clearAccountData', 'pruneModals', 'setInert', 'topModal', 'showPerms', 'checkForUpdates', 'installPlugin', 'attr', 'putHTML'];

const RECORDER = `(() => {
  const log = [];
  let settled = 0;
  const host = window.__hvDouble;
  window.__hvDouble = async (msg) => {
    log.push({ command: msg.command || msg.op || msg.event, at: Date.now() });
    try {
      return await host(msg);
    } finally {
      settled++;
    }
  };
  window.__hvLog = () => ({ log: log.slice(), settled });
})();`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page's log: [{command, at}] and how many answers have been acted on.
export function pageLog(page) {
  return page.evaluate(() => window.__hvLog());
}

// Waits (in real time) until every command sent so far has been answered
// and acted on; `count` also waits for that many calls of `command`.
export async function settle(page, command, count) {
  for (let i = 0; i < 500; i++) {
    const { log, settled } = await pageLog(page);
    const enough = !command || log.filter((c) => c.command === command).length >= count;
    if (enough && settled >= log.length) return log;
    await sleep(10);
  }
  throw new Error(`the page did not settle${command ? ` after ${count} ${command}` : ''}`);
}

// The page's times of each call of `command`, in ms.
export async function callTimes(page, command) {
  const { log } = await pageLog(page);
  return log.filter((c) => c.command === command).map((c) => c.at);
}

export const START_TIME = new Date('2026-03-02T10:00:00Z');

// The stored script at `pathname` with the end its closed scope matches
// (`end`) replaced by `replacement`, which reaches into that scope.
function withHooks(server, pathname, end, replacement, changed) {
  const text = server.storedText(pathname);
  const body = text.replace(end, replacement);
  if (body === text) throw new Error(changed);
  return body;
}

// The server's variant with HVTest (HELPERS and `hooks`) in the main script,
// HVDoorTest (`doorHooks`) in the Open Door screens' script and `files`
// (stored path -> text) in place of those stored files; one a set of them.
const hookedVariants = new WeakMap();
function hookedVariant(server, hooks, doorHooks, files) {
  if (!hookedVariants.has(server)) hookedVariants.set(server, new Map());
  const ids = hookedVariants.get(server);
  const key = JSON.stringify([hooks, doorHooks, files]);
  if (!ids.has(key)) {
    const texts = new Map([['/app.js', withHooks(server, '/app.js', /\n\s*boot\(\);\n\}\)\(\);\s*$/,
      `\nwindow.HVTest = { ${[...HELPERS, hooks].filter(Boolean).join(', ')} };\nboot();\n})();\n`,
      'app.js no longer ends with boot()')]]);
    if (doorHooks) {
      texts.set('/opendoor.js', withHooks(server, '/opendoor.js', /\n\}\)\(\);\s*$/,
        `\nwindow.HVDoorTest = { ${doorHooks} };\n})();\n`, 'opendoor.js no longer ends its closed scope'));
    }
    for (const [pathname, text] of Object.entries(files)) texts.set(pathname, text);
    ids.set(key, server.addVariant(texts));
  }
  return ids.get(key);
}

// Opens index.html as the window "main" with `answers` over BOOT_ANSWERS, in
// a page of `context` (from takeContext) that page.close() gives back.
// `storage`: what local storage holds (else what earlier pages of the context
// left in it); `query`: the page address's query;
// `hooks`: more members of HVTest, as source text inside the main script;
// `doorHooks`: the members of HVDoorTest, inside the Open Door screens' script.
// `files`: stored path -> the text the page gets in its place.
// `door`: door_api operation -> script, as ProgramDouble.door takes it.
// `init`: a script run in the page before its own.
export async function openApp(server, context, { answers = {}, storage = null, query = '', hooks = '', doorHooks = '',
  files = {}, door = null, init = '' } = {}) {
  const double = new ProgramDouble();
  for (const [command, script] of Object.entries({ ...BOOT_ANSWERS, ...answers })) double.answer(command, script);
  for (const [op, script] of Object.entries(door || {})) double.door(op, script);
  const variant = hookedVariant(server, hooks, doorHooks, files);
  const page = await takePage(context, { label: 'main', double, storage, headers: { [VARIANT_HEADER]: variant },
    scripts: [QUICK_TURNS, RECORDER, init].filter(Boolean) });
  // Time stands still from the start; only the test moves it on. The clock
  // is installed a minute early (no page runs yet), so a loaded machine
  // never passes the pause first.
  await holdClock(page, { install: START_TIME.getTime() - 59000, pause: START_TIME.getTime() + 1000 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${server.origin}/index.html${query}`);
  await page.evaluate(() => document.fonts.ready);
  await expectQuickClock(page);
  await settle(page);
  return { page, double, errors };
}

// Lets the page's pending timers of `ms` run and waits for what they sent.
export async function advance(page, ms) {
  await page.clock.runFor(ms);
  return settle(page);
}

// Sets the viewport and waits (in real time) for the window's resize event,
// which the browser sends with its next rendering, after every listener of
// the page has run.
export async function resizeViewport(page, size) {
  await page.evaluate(() => {
    window.__hvResized = false;
    window.addEventListener('resize', () => { window.__hvResized = true; }, { once: true });
  });
  await page.setViewportSize(size);
  for (let i = 0; i < 500; i++) {
    if (await page.evaluate(() => window.__hvResized)) return;
    await sleep(10);
  }
  throw new Error(`the page saw no resize to ${size.width}x${size.height}`);
}

export const visible = (page, selector) => page.$eval(selector, (el) => Boolean(el.isConnected && !el.closest('[hidden]')));
export const text = (page, selector) => page.$eval(selector, (el) => el.textContent);

// The hooks of a test file of the main page: one server and browser for the
// file, a context per test from the file's pool (page_pool.mjs: as new to the
// test, its pages lent again), given back at its end. The returned object
// carries both.
export function pageSuite() {
  const suite = { server: null, context: null };
  before(async () => {
    suite.server = await startServer();
    await checkChromiumVersion();
  });
  after(async () => { await closeBrowser(); await suite.server.close(); });
  beforeEach(async () => { suite.context = await takeContext(suite.server); });
  afterEach(async () => { await suite.context.close(); });
  return suite;
}
