// The main window's keyboard handler in Chromium against the program double:
// one table of (focus, what is open, in control, single keys, key) to what
// the key did, and the "Keyboard shortcuts" list.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, test } from 'node:test';

import { closeBrowser } from './lib/browser.mjs';
import { settle } from './lib/app_page.mjs';
import { rgba, screenMessage } from './lib/pictures.mjs';
import { takeContext } from './lib/page_pool.mjs';
import { ME, openRoom, showState, state } from './lib/room_page.mjs';
import { checkChromiumVersion, expectScreen } from './lib/screens.mjs';
import { startServer } from './lib/server.mjs';

let server;
let context;
before(async () => {
  server = await startServer();
  await checkChromiumVersion();
});
after(async () => { await closeBrowser(); await server.close(); });
beforeEach(async () => { context = await takeContext(server); });
afterEach(async () => { await context.close(); });

const HOOKS = `keysTest: {
  open: (what) => ({ keys: openKeys, settings: openSettings, help: openHelp, full: toggleFullscreen,
    point: () => setPoint(true), details: toggleDetails, none: () => {} })[what](),
  reset: () => {
    for (const id of ['dlg-keys', 'v-help', 'v-settings']) closeModal(document.getElementById(id));
    if (!document.getElementById('details').hidden) toggleDetails();
    leaveFull();
    if (pointMode) setPoint(false);
    setView({ mode: 'fit', panX: 0, panY: 0, zoom: 1 });
    if (panelOff) toggleRail(true);
  },
  view: () => ({ mode: vmode.mode, zoom: vmode.zoom }),
}`;

const viewing = (fields = {}) => state({ screen_on: true, screen_label: 'Display 1', screen_os: 'windows', ...fields });

// A viewer of a 320 x 180 picture, with a text field and a check box of its own
// in the side panel to type in.
async function room({ control = false, single = true } = {}) {
  const opened = await openRoom(server, context, {
    hooks: HOOKS,
    answers: { set_muted: { value: null }, settings_set: { value: null },
      settings_get: { value: { single_keys: single, ptt_key: 'right_alt', veil_defaults: [] } } },
  });
  const { page, double } = opened;
  await showState(page, double, viewing(control ? { i_have_control: true, control_holder: ME, control_holder_name: 'Ben' } : {}));
  await double.sendChannel(screenMessage({ w: 320, h: 180, data: rgba(320, 180, [40, 40, 40]) }));
  await page.clock.runFor(20);
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.innerHTML = '<input id="t-field" type="text" aria-label="Field"><input id="t-check" type="checkbox" aria-label="Box">';
    document.getElementById('people-sec').append(box);
    addEventListener('keydown', (e) => { window.lastPrevented = e.defaultPrevented; });
  });
  return opened;
}

const AREAS = ['sw-top', 'screen', 'rail', 'callbar'];

function snapshot(page, double) {
  return page.evaluate((areas) => {
    const shown = (id) => { const el = document.getElementById(id); return Boolean(el && !el.closest('[hidden]')); };
    const active = document.activeElement;
    return {
      keys: shown('dlg-keys'), help: shown('v-help'), settings: shown('v-settings'), details: shown('details'),
      full: document.getElementById('v-session').classList.contains('full'), point: shown('point-hint'),
      panel: !document.getElementById('v-session').classList.contains('panel-off'),
      area: areas.find((id) => document.getElementById(id).contains(active)) || '',
      ...HVTest.keysTest.view(), prevented: Boolean(window.lastPrevented),
    };
  }, AREAS).then((s) => ({ ...s, muted: double.callsOf('set_muted').length,
    toHost: double.callsOf('send_input').flatMap((c) => c.args.events).filter((e) => e.k === 'key').length }));
}

// What changed between two snapshots, in words.
function effect(a, b) {
  const words = [];
  for (const k of ['keys', 'help', 'settings', 'details', 'full', 'point', 'panel']) {
    if (a[k] !== b[k]) words.push(b[k] ? k : `${k} off`);
  }
  if (a.mode !== b.mode) words.push(`mode ${b.mode}`);
  if (a.zoom !== b.zoom) words.push(`zoom ${Math.round(b.zoom * 100) / 100}`);
  if (b.muted > a.muted) words.push('mute');
  if (b.toHost > a.toHost) words.push('to host');
  if (a.area !== b.area) words.push(`in ${b.area}`);
  if (!words.length && b.prevented) words.push('swallowed');
  return words.join(', ') || 'nothing';
}

const FOCUS = {
  page: (page) => page.evaluate(() => document.activeElement && document.activeElement.blur()),
  picture: (page) => page.focus('#screen'),
  field: (page) => page.focus('#t-field'),
  box: (page) => page.focus('#t-check'),
};

// [focus, open, key, effect] per situation {control, single}.
const CASES = [
  [{ control: false, single: true }, [
    ['page', 'none', 'm', 'mute'],
    ['field', 'none', 'm', 'nothing'],
    ['box', 'none', 'm', 'mute'],
    ['page', 'none', 'Control+Shift+M', 'mute'],
    ['field', 'none', 'Control+Shift+M', 'mute'],
    ['page', 'none', 'Control+Equal', 'swallowed'],
    ['page', 'none', 'Control+Minus', 'swallowed'],
    ['page', 'none', 'F1', 'help'],
    ['page', 'none', 'Control+Comma', 'settings'],
    ['page', 'none', 'Control+Slash', 'keys'],
    ['page', 'none', '?', 'keys'],
    ['field', 'none', '?', 'nothing'],
    ['page', 'none', 'f', 'full'],
    ['page', 'none', 'F11', 'full'],
    ['page', 'none', 'p', 'point'],
    ['page', 'none', 'Alt+Digit2', 'mode fill'],
    ['page', 'none', 'Control+Alt+Digit0', 'mode actual'],
    ['page', 'none', 'Control+Alt+Equal', 'mode actual, zoom 1.25'],
    ['field', 'none', 'Alt+Digit2', 'nothing'],
    ['page', 'none', 'Control+Shift+U', 'panel off'],
    ['page', 'none', 'F6', 'in sw-top'],
    ['picture', 'none', 'F6', 'in rail'],
    ['picture', 'none', 'Shift+F6', 'in sw-top'],
    ['page', 'keys', 'm', 'nothing'],
    ['page', 'keys', 'F1', 'nothing'],
    ['page', 'keys', 'Escape', 'keys off'],
    ['page', 'help', 'Control+Comma', 'help off, settings'],
    ['page', 'settings', 'Escape', 'settings off'],
    ['page', 'settings', 'f', 'nothing'],
    ['page', 'full', 'Escape', 'full off'],
    ['page', 'point', 'Escape', 'point off'],
    ['page', 'details', 'Escape', 'details off'],
  ]],
  [{ control: false, single: false }, [
    ['page', 'none', 'm', 'nothing'],
    ['page', 'none', 'Control+Shift+M', 'mute'],
    ['page', 'none', '?', 'nothing'],
    ['page', 'none', 'f', 'nothing'],
    ['page', 'none', 'F11', 'full'],
  ]],
  [{ control: true, single: true }, [
    ['picture', 'none', 'F1', 'to host'],
    ['picture', 'none', 'Control+Comma', 'to host'],
    ['picture', 'none', 'm', 'to host'],
    ['picture', 'full', 'Escape', 'to host'],
    ['page', 'none', 'F1', 'help'],
    ['page', 'none', 'm', 'mute'],
  ]],
];

test('each key by focus, what is open, control and single keys', async () => {
  for (const [situation, rows] of CASES) {
    const { page, double } = await room(situation);
    for (const [focus, open, key, want] of rows) {
      const name = `${JSON.stringify(situation)} ${focus} ${open} ${key}`;
      await page.evaluate(() => HVTest.keysTest.reset());
      await page.clock.runFor(100);
      await FOCUS[focus](page);
      await page.evaluate((what) => HVTest.keysTest.open(what), open);
      await page.clock.runFor(20);
      await settle(page);
      const before = await snapshot(page, double);
      await page.keyboard.press(key);
      await page.clock.runFor(20);
      await settle(page);
      assert.equal(effect(before, await snapshot(page, double)), want, name);
    }
    await page.close();
  }
});

test('the list: its rows with the second keys of single-key shortcuts, from the More menu and closed by its button', async () => {
  const { page } = await room();
  await page.click('#btn-more');
  await page.click('#more-menu [data-act="keys"]');
  await page.clock.runFor(20);
  const rows = () => page.$$eval('#dlg-keys tr', (l) => l.map((r) => `${r.cells[0].textContent}: ${r.cells[1].textContent}`));
  const list = await rows();
  assert.equal(list.length, 21);
  assert.deepEqual([list[0], list[1], list[8], list[12], list[19]], [
    'Microphone on / off: Ctrl+Shift+M or M', 'Push to talk (hold, also in your DAW): Right Alt', 'Full screen: F11 or F',
    'Point at a spot for everyone: P or Point button', 'This list: Ctrl+/ or ?']);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Close');
  await expectScreen('keys-list', await page.locator('#dlg-keys .dialog').screenshot({ animations: 'disabled' }));
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#dlg-keys', (d) => d.hidden), true);
});
