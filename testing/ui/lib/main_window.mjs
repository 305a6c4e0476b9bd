// The main window in Chromium against the double, signed in, with the
// lobby's usual answers and a fake clock: sessions, members and devices
// from small records the tests lay their cases over.
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';

import { ProgramDouble } from '../double/program_double.mjs';
import { closeBrowser } from './browser.mjs';
import { expectQuickClock, holdClock, QUICK_TURNS } from './clock.mjs';
import { takeContext, takePage } from './page_pool.mjs';
import { checkChromiumVersion } from './screens.mjs';
import { startServer } from './server.mjs';
import { until } from './ui_state.mjs';

export const ADA = { name: 'Ada Lovelace', handle: 'ada', uid: 1, avatar: '' };
export const BO = { name: 'Bo Diddley', handle: 'bo', uid: 2, avatar: '' };

// A 22-character session id from a short name.
export const sid = (name) => name.padEnd(22, '_').slice(0, 22);

export function session(name, over = {}) {
  return { sid: sid(name), title: name, role: 'owner', owner: ADA, members: 1, live: false, invite_url: '',
    status: 'now', starts_at: '', duration_min: 0, open_door: false, stranger: false, ready: false, files: '',
    relay_epoch: 0, ...over };
}

export function lobbyDouble({ sessions = [], user = ADA, acct = '0a1b2c' } = {}) {
  return new ProgramDouble()
    .answer('auth_status', { value: { signed_in: true, acct, joined: null, title: null } })
    .answer('list_sessions', { value: { user, sessions, invites: [] } })
    .answer('members', { value: { members: [] } })
    .answer('plugin_status', { value: { installed: '0.4.12', loaded: '', daw: '', seen_ms: 0, advice: null, advice_version: '' } })
    .answer('audio_devices', { value: { inputs: ['USB Mic'], outputs: ['Speakers'] } })
    .answer('settings_get', { value: { mic: '', output: '', camera: '' } })
    .answer('settings_set', {})
    .answer('take_rejoin', { value: null })
    .answer('take_deeplink', { value: null })
    .answer('compat_info', { value: { app_min: '', plugin_min: '', notes: '' } })
    .answer('list_monitors', { value: [] })
    .answer('notify_user', {})
    .answer('join', {})
    .answer('leave', {});
}

// Opens /index.html as "main" at `time` (ms, UTC) in `timezoneId` and `locale`, in a
// context and page of the file's pool (page_pool.mjs) that their close() give
// back; `storage` is put into local storage and `init` (a function) run
// before the page's scripts.
export async function openMain(server, double, { time = Date.parse('2026-11-10T12:00:00Z'), timezoneId = 'UTC',
  locale = 'en-GB', storage = null, viewport = { width: 1280, height: 800 }, init = null } = {}) {
  const context = await takeContext(server, { timezoneId, locale, viewport });
  const page = await takePage(context, { label: 'main', double, storage, scripts: [QUICK_TURNS, init].filter(Boolean) });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // The clock stands still: only the test moves it. It is installed a minute
  // early (no page runs yet), so a loaded machine never passes `time` first.
  await holdClock(page, { install: time - 60000, pause: time });
  await page.goto(`${server.origin}/index.html`);
  await page.evaluate(() => document.fonts.ready);
  await expectQuickClock(page);
  return { context, page, errors };
}

// Waits until the lobby's Before-you-join lists are filled: the settings and
// device answers come after the page is drawn, so a picture taken earlier on a
// loaded machine shows empty lists.
export async function lobbyListsFilled(page) {
  await until(() => page.evaluate(() => ['lb-pj-in', 'lb-pj-out', 'lb-pj-camsel']
    .every((id) => document.getElementById(id)?.options.length > 0)), 'the lobby\'s device lists');
}

// The hooks of a test file of the main window: one server and browser, the
// open page closed after each test, failing it when the page threw.
export function mainWindowTests() {
  let server = null;
  let opened = null;
  before(async () => {
    server = await startServer();
    await checkChromiumVersion();
  });
  const close = async (what = 'the page threw') => {
    if (!opened) return;
    const { context, errors } = opened;
    opened = null;
    await context.close();
    assert.deepEqual(errors, [], what);
  };
  afterEach(() => close());
  after(async () => { await closeBrowser(); await server.close(); });
  return {
    open: async (double, options) => {
      opened = await openMain(server, double, options);
      return opened.page;
    },
    // Closes the page between the cases of one test; `name` names the case.
    close,
  };
}
