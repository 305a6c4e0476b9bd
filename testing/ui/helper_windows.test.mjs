// The four helper windows' pages in Chromium against the program double,
// each opened as its own window so the bridge's grants apply: the share
// frame's points and pointer name, the banner's sizes, modes and snapping,
// the request window's answers and keys, the edge's border. Timers run on
// page.clock.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';

import { ProgramDouble } from './double/program_double.mjs';
import { closeBrowser } from './lib/browser.mjs';
import { expectQuickClock, holdClock, QUICK_TURNS } from './lib/clock.mjs';
import { takeContext, takePage } from './lib/page_pool.mjs';
import { checkChromiumVersion, expectScreen, pngModule } from './lib/screens.mjs';
import { startServer } from './lib/server.mjs';
import { uiState, until } from './lib/ui_state.mjs';

let server;
let context = null;
before(async () => {
  server = await startServer();
  await checkChromiumVersion();
});
afterEach(async () => {
  if (context) await context.close();
  context = null;
});
after(async () => { await closeBrowser(); await server.close(); });

const VIEWPORTS = {
  'share-frame': { width: 800, height: 450 },
  'control-banner': { width: 420, height: 52 },
  'control-request': { width: 500, height: 164 },
  'control-edge': { width: 300, height: 200 },
};
const PAGES = { 'share-frame': 'overlay.html', 'control-banner': 'banner.html', 'control-request': 'request.html',
  'control-edge': 'edge.html' };

// Opens the page of `label` as that window on a fake clock started at 0,
// in a context and page of the file's pool that their close() give back.
async function openHelper(double, label, { options = {}, scale = 1, storage = null, transparent = true } = {}) {
  context = await takeContext(server, { viewport: VIEWPORTS[label], ...options });
  const page = await takePage(context, { label, double, storage, scripts: [QUICK_TURNS] });
  Object.assign(double.windows.get(label), { scale, transparent });
  // The clock stands still: only the test moves it. It is installed a minute
  // early (no page runs yet), so a loaded machine never passes the start first.
  await holdClock(page, { install: -60000, pause: 1 });
  await page.goto(`${server.origin}/${PAGES[label]}`);
  await page.evaluate(() => document.fonts.ready);
  await expectQuickClock(page);
  return page;
}

const shot = (page) => page.screenshot({ animations: 'disabled', caret: 'hide' });

// The banner's laid-out parts: the boxes of those rendered (CSS px, rounded),
// null for those not, and whether the bar overflows its box.
const bannerLayout = (page) => page.$eval('#banner', (banner) => {
  const box = (e) => {
    if (getComputedStyle(e).display === 'none' || !e.getClientRects().length) return null;
    const r = e.getBoundingClientRect();
    return { left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom) };
  };
  const parts = {};
  for (const [name, sel] of [['dot', '.dot'], ['name', '.line'], ['hold', '.hold'], ['stop', '#b-stop'], ['small', '#b-small']]) {
    parts[name] = box(banner.querySelector(sel));
  }
  return { banner: box(banner), parts, overflows: banner.scrollWidth > banner.clientWidth || banner.scrollHeight > banner.clientHeight };
});

// Each rendered part inside `bounds`, left to right without overlapping.
function assertLaidOut({ banner, parts, overflows }, bounds, what) {
  assert.equal(overflows, false, `${what}: nothing overflows the bar`);
  assert.ok(banner.left >= 0 && banner.top >= 0 && banner.right <= bounds.width && banner.bottom <= bounds.height,
    `${what}: the bar ${JSON.stringify(banner)} inside the window's ${bounds.width} x ${bounds.height}`);
  const row = ['dot', 'name', 'stop', 'small'].map((n) => [n, parts[n]]);
  for (const [n, b] of row) {
    assert.ok(b && b.left >= banner.left && b.right <= banner.right && b.top >= banner.top && b.bottom <= banner.bottom,
      `${what}: ${n} ${JSON.stringify(b)} inside the bar ${JSON.stringify(banner)}`);
  }
  for (let i = 1; i < row.length; i++) {
    assert.ok(row[i - 1][1].right <= row[i][1].left, `${what}: ${row[i - 1][0]} left of ${row[i][0]}`);
  }
}
const windowCalls = (double, op) => double.calls.filter((c) => c.command === `window.${op}`);

test('each helper page calls as its own window, and only its granted commands', async () => {
  const granted = {
    'share-frame': ['overlay_info'],
    'control-request': ['control_request_info'],
  };
  for (const [label, want] of Object.entries(granted)) {
    const double = new ProgramDouble()
      .answer('control_request_info', { value: { peer: 7, name: 'Ada', display: '', avatar: '', left: 60 } });
    const page = await openHelper(double, label);
    if (label === 'share-frame') await double.emit('state', uiState({ i_am_host: true }));
    await until(() => double.calls.some((c) => want.includes(c.command)), `${label}'s first call`);
    const commands = double.calls.filter((c) => !c.command.startsWith('window.'));
    for (const c of commands) assert.equal(c.window, label);
    // What the page calls is what the bridge grants that window.
    for (const c of commands) assert.ok(double.grants[label].includes(c.command), `${label} calls ${c.command}`);
    const refused = await page.evaluate(() => HVShell.invoke('auth_status').then(() => 'answered', (e) => String(e)));
    assert.equal(refused, 'Command auth_status not allowed by ACL');
    await context.close();
    context = null;
  }
  // The banner's one command, from its own window; the main window's page is not the banner.
  const double = new ProgramDouble().answer('revoke_control', {});
  const banner = await openHelper(double, 'control-banner');
  await banner.click('#b-stop');
  await until(() => double.callsOf('revoke_control').length, 'revoke_control');
  assert.deepEqual(double.callsOf('revoke_control'), [{ window: 'control-banner', command: 'revoke_control',
    args: { reason: 'stopped' } }]);
});

// ---- share frame ----

const point = (peer, name, x, y, at, bar = '') => [peer, peer * 10, name, x, y, bar, at];

test('the share frame shows points, a member\'s next point replaces the last at once, and each fades away', async () => {
  const double = new ProgramDouble()
    .answer('overlay_info', { value: { frame: true, mark: false, pointer: null } });
  const page = await openHelper(double, 'share-frame');
  const shown = () => page.$$eval('.point', (els) => els.map((e) => ({
    key: e.dataset.key, text: e.textContent, left: Math.round(parseFloat(e.style.left) * 100) / 100, fading: e.classList.contains('fading') })));

  await double.emit('state', uiState({ i_am_host: true, points: [point(3, 'Ada', 32767, 0, 1000, '12.3')] }));
  assert.deepEqual(await shown(), [{ key: '3:1000', text: 'Ada - bar 12.3', left: 50, fading: false }]);
  await page.clock.runFor(1000);
  await double.emit('state', uiState({ i_am_host: true,
    points: [point(3, 'Ada', 32767, 0, 1000, '12.3'), point(3, 'Ada', 100, 100, 2000), point(4, 'Bo', 0, 65535, 2000)] }));
  assert.deepEqual((await shown()).map((p) => p.key), ['3:2000', '4:2000']);
  // The same state again shows nothing new.
  await double.emit('state', uiState({ i_am_host: true, points: [point(3, 'Ada', 100, 100, 2000), point(4, 'Bo', 0, 65535, 2000)] }));
  assert.deepEqual((await shown()).map((p) => p.key), ['3:2000', '4:2000']);
  await page.clock.runFor(2600);
  assert.deepEqual((await shown()).map((p) => p.fading), [true, true]);
  await page.clock.runFor(500);
  assert.deepEqual(await shown(), []);
});

test('the share frame follows overlay_info: frame and tag, the controller\'s name at the pointer', async () => {
  let info = { value: { frame: true, mark: true, pointer: [32768, 16384] } };
  const double = new ProgramDouble().answer('overlay_info', () => info);
  const page = await openHelper(double, 'share-frame');
  const seen = () => page.evaluate(() => ({
    frame: !document.getElementById('frame').hidden,
    tag: !document.getElementById('tag').hidden,
    who: document.getElementById('who').hidden ? null
      : [document.getElementById('who').textContent, Math.round(parseFloat(document.getElementById('who').style.left)),
        Math.round(parseFloat(document.getElementById('who').style.top))],
  }));
  const polls = () => double.callsOf('overlay_info').length;

  await double.emit('state', uiState({ i_am_host: true, control_holder: 9, control_holder_name: 'Ada' }));
  await until(async () => (await seen()).who, 'the name at the pointer');
  // 800 x 450 window: 32768/65535 of 800 plus 18, 16384/65535 of 450 plus 20.
  assert.deepEqual(await seen(), { frame: true, tag: true, who: ['Ada', 418, 133] });

  const cases = [
    { name: 'frame off, marker on, pointer outside', answer: { value: { frame: false, mark: true, pointer: null } },
      want: { frame: false, tag: false, who: null } },
    { name: 'no answer leaves it as it is', answer: { value: null }, want: { frame: false, tag: false, who: null } },
    { name: 'frame back, marker off', answer: { value: { frame: true, mark: false, pointer: [1, 1] } },
      want: { frame: true, tag: true, who: null } },
    { name: 'pointer again', answer: { value: { frame: true, mark: true, pointer: [0, 0] } },
      want: { frame: true, tag: true, who: ['Ada', 18, 20] } },
    { name: 'an error hides the name only', answer: { error: 'no share' }, want: { frame: true, tag: true, who: null } },
  ];
  for (const c of cases) {
    info = c.answer;
    const before = polls();
    await page.clock.runFor(50);
    await until(() => polls() > before, `a poll (${c.name})`);
    await until(async () => JSON.stringify(await seen()) === JSON.stringify(c.want), c.name);
  }

  // Nobody controls any more: the polling stops with the state's one poll.
  info = { value: { frame: true, mark: true, pointer: [0, 0] } };
  await double.emit('state', uiState({ i_am_host: true, control_holder: 0, control_holder_name: '' }));
  await until(async () => (await seen()).who === null, 'the name gone');
  const after = polls();
  await page.clock.runFor(500);
  await page.evaluate(() => HVShell.invoke('auth_status').catch(() => null));
  assert.equal(polls(), after);
  // The tag fades 6 s after the page loaded.
  await page.clock.runFor(6000);
  assert.equal(await page.$eval('#tag', (e) => e.classList.contains('gone')), true);
});

test('the share frame and the control edge look as reviewed', async () => {
  const double = new ProgramDouble().answer('overlay_info', { value: { frame: true, mark: true, pointer: [20000, 40000] } });
  const page = await openHelper(double, 'share-frame');
  await double.emit('state', uiState({ i_am_host: true, control_holder: 9, control_holder_name: 'Ada Lovelace',
    points: [point(3, 'Bo', 45000, 20000, 5, '17.2')] }));
  await until(() => page.$eval('#who', (e) => !e.hidden), 'the name at the pointer');
  await expectScreen('helper-share-frame', await shot(page));
  await context.close();
  context = null;
  const edge = await openHelper(new ProgramDouble(), 'control-edge');
  await expectScreen('helper-control-edge', await shot(edge));
});

// ---- control banner ----

test('without a state the banner shows after 700 ms at its designed size times the text scale', async () => {
  const cases = [
    { name: 'scale 1', dpr: 1, scale: 1, want: { width: 420, height: 52 } },
    { name: 'scale 2', dpr: 2, scale: 2, want: { width: 840, height: 104 } },
    { name: 'text at 150 %', dpr: 1.5, scale: 1, want: { width: 630, height: 78 } },
    { name: 'text scale never below 1', dpr: 1, scale: 1.25, want: { width: 525, height: 65 } },
  ];
  for (const c of cases) {
    const double = new ProgramDouble();
    const page = await openHelper(double, 'control-banner', { options: { deviceScaleFactor: c.dpr }, scale: c.scale });
    await page.clock.runFor(699);
    assert.equal(windowCalls(double, 'show').length, 0, c.name);
    await page.clock.runFor(1);
    await until(() => windowCalls(double, 'show').length, `show (${c.name})`);
    assert.deepEqual(windowCalls(double, 'setSize').map((s) => s.args), [c.want], c.name);
    await context.close();
    context = null;
  }
});

test('the banner names the controller, grows for a long name up to its widest, and keeps its centre', async () => {
  const double = new ProgramDouble();
  const page = await openHelper(double, 'control-banner');
  Object.assign(double.windows.get('control-banner'), { x: 700, y: 10, width: 420, height: 52 });
  await double.emit('state', uiState({ i_am_host: true, sharing: true, control_holder: 9, control_holder_name: 'Ada' }));
  await until(() => windowCalls(double, 'show').length, 'the banner shown');
  assert.equal(await page.textContent('#t-name'), 'Ada');
  assert.equal(await page.title(), 'Ada is controlling your computer');
  assert.deepEqual(windowCalls(double, 'setSize').at(-1).args, { width: 420, height: 52 });
  const full = await bannerLayout(page);
  assertLaidOut(full, { width: 420, height: 52 }, 'full');
  assert.ok(full.parts.hold.top >= full.parts.name.bottom && full.parts.hold.right <= full.parts.stop.left,
    'the hold hint under the name, left of Stop');
  await expectScreen('helper-banner-full', await shot(page));

  await double.emit('state', uiState({ control_holder: 9, control_holder_name: 'Bartholomew Featherstonehaugh-Wolfeschlegel' }));
  // The window grows first, then moves.
  await until(() => windowCalls(double, 'setPosition').length === 2, 'a second resize');
  assert.deepEqual(windowCalls(double, 'setSize').at(-1).args, { width: 560, height: 52 });
  // 70 px wider on each side: the centre stays where it was.
  assert.deepEqual(windowCalls(double, 'setPosition').at(-1).args, { x: 630, y: 10 });
  await page.setViewportSize({ width: 560, height: 52 });
  assertLaidOut(await bannerLayout(page), { width: 560, height: 52 }, 'grown for the long name');
});

test('the banner rounds its corners only where its window shows through them, and follows the compositor', async () => {
  const PNG = await pngModule();
  // The alpha of the top-left pixel and of the middle of the left edge, on a clear page background.
  const alphas = async (page) => {
    const png = PNG.sync.read(await page.screenshot({ animations: 'disabled', caret: 'hide', omitBackground: true }));
    const at = (x, y) => png.data[(y * png.width + x) * 4 + 3];
    return [at(0, 0), at(0, Math.floor(png.height / 2))];
  };
  for (const transparent of [true, false]) {
    const double = new ProgramDouble();
    const page = await openHelper(double, 'control-banner', { transparent });
    await double.emit('state', uiState({ control_holder: 9, control_holder_name: 'Ada' }));
    const squared = (on) => until(() => page.evaluate((want) => document.body.classList.contains('opaque') === want, on),
      `the page told ${on ? 'opaque' : 'transparent'}`);
    await until(() => windowCalls(double, 'isTransparent').length, 'the banner asks');
    await squared(!transparent);
    // Without a compositor a clear corner would show black: the bar fills its window.
    assert.deepEqual(await alphas(page), transparent ? [0, 255] : [255, 255], `transparent ${transparent}`);
    await double.emit('shell:transparency', !transparent);
    await squared(transparent);
    assert.deepEqual(await alphas(page), transparent ? [255, 255] : [0, 255], `then ${!transparent}`);
    await context.close();
    context = null;
  }
});

test('the banner turns compact after 5 s, full on the pointer, compact 1.2 s after it leaves; "−" pins it small', async () => {
  const double = new ProgramDouble();
  const page = await openHelper(double, 'control-banner');
  await double.emit('state', uiState({ control_holder: 9, control_holder_name: 'Ada' }));
  const lastSize = () => windowCalls(double, 'setSize').at(-1)?.args;
  const mode = () => page.$eval('#banner', (e) => e.className.replace('control-banner ', ''));
  await until(() => lastSize(), 'the first resize');
  await page.clock.runFor(5000);
  await until(() => lastSize()?.width === 236, 'compact');
  assert.deepEqual(lastSize(), { width: 236, height: 44 });
  assert.equal(await mode(), 'compact');
  await expectScreen('helper-banner-compact', await page.screenshot({ animations: 'disabled', clip: { x: 0, y: 0, width: 236, height: 44 } }));
  // Laid out in the window's new size, as the program gives it.
  await page.setViewportSize({ width: 236, height: 44 });
  const compact = await bannerLayout(page);
  assertLaidOut(compact, { width: 236, height: 44 }, 'compact');
  assert.equal(compact.parts.hold, null, 'no hold hint when compact');
  await page.setViewportSize(VIEWPORTS['control-banner']);

  await page.mouse.move(100, 20);
  await until(() => lastSize()?.width === 420, 'full on the pointer');
  await page.mouse.move(100, 200);
  await page.clock.runFor(1199);
  assert.equal(lastSize().width, 420);
  await page.clock.runFor(1);
  await until(() => lastSize()?.width === 236, 'compact after leaving');

  await page.mouse.move(100, 20);
  await until(() => lastSize()?.width === 420, 'full again');
  assert.equal(await page.getByRole('button', { name: 'Make small', exact: true }).count(), 1, 'the "−" button has a name');
  await page.click('#b-small');
  await until(() => lastSize()?.width === 236, 'pinned small');
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.banner.pill')), '1');
  await page.mouse.move(50, 20);
  await page.mouse.move(60, 21);
  assert.equal(await mode(), 'compact');
  await page.dblclick('#t-name');
  await until(() => lastSize()?.width === 420, 'unpinned');
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.banner.pill')), '0');
});

test('a banner pinned small starts compact at its stored place', async () => {
  const double = new ProgramDouble();
  await openHelper(double, 'control-banner', { scale: 2, options: { deviceScaleFactor: 2 },
    storage: { 'hv.banner.pill': '1', 'hv.banner.pos': JSON.stringify({ x: 300, y: 40 }) } });
  await until(() => windowCalls(double, 'setPosition').length, 'the stored place');
  assert.deepEqual(windowCalls(double, 'setPosition')[0].args, { x: 600, y: 80 });
  await double.emit('state', uiState({ control_holder: 9, control_holder_name: 'Ada' }));
  await until(() => windowCalls(double, 'setSize').length, 'the first resize');
  assert.deepEqual(windowCalls(double, 'setSize')[0].args, { width: 472, height: 88 });
});

test('a banner dropped in the middle half of the screen snaps to its top; lower it stays', async () => {
  // The double's monitor is 1920 x 1080.
  const cases = [
    { name: 'dropped at 40 %', y: 432, want: { x: 500, y: 10 } },
    { name: 'dropped at 80 %', y: 864, want: null },
    { name: 'dropped at 25 %', y: 270, want: { x: 500, y: 10 } },
  ];
  for (const c of cases) {
    const double = new ProgramDouble();
    const page = await openHelper(double, 'control-banner');
    await double.emit('state', uiState({ control_holder: 9, control_holder_name: 'Ada' }));
    await until(() => windowCalls(double, 'show').length, 'shown');
    await page.clock.runFor(300);
    const placed = windowCalls(double, 'setPosition').length;
    // The user drags the window there.
    Object.assign(double.windows.get('control-banner'), { x: 500, y: c.y });
    const stored = await until(async () => {
      await page.clock.runFor(50);
      return page.evaluate(() => localStorage.getItem('hv.banner.pos'));
    }, `the place stored (${c.name})`);
    const moves = windowCalls(double, 'setPosition').slice(placed).map((m) => m.args);
    assert.deepEqual(moves, c.want ? [c.want] : [], c.name);
    assert.deepEqual(JSON.parse(stored), c.want || { x: 500, y: c.y }, c.name);
    await context.close();
    context = null;
  }
});

// ---- control request ----

const REQUEST = { peer: 7, name: 'Ada', display: 'Display 2', avatar: '', left: 42 };

test('the request window shows who asks, on which screen, and the seconds left', async () => {
  let info = { value: REQUEST };
  const double = new ProgramDouble().answer('control_request_info', () => info);
  const page = await openHelper(double, 'control-request');
  const texts = () => page.evaluate(() => ['r-title', 'r-what', 'r-left', 'r-session-text']
    .map((id) => document.getElementById(id).textContent));
  await until(async () => (await texts())[0].startsWith('Ada'), 'the request shown');
  assert.deepEqual(await texts(), ['Ada wants to control your computer', 'Mouse and keyboard on Display 2.',
    'Denied by itself in 42 s.', 'Allow Ada for this session (don\'t ask again)']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'r-deny');
  assert.equal(await page.getAttribute('[role=alertdialog]', 'aria-labelledby'), 'r-title');
  await expectScreen('helper-request', await shot(page));

  info = { value: { ...REQUEST, display: '', left: 41, avatar: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==' } };
  await page.clock.runFor(1000);
  await until(async () => (await texts())[2] === 'Denied by itself in 41 s.', 'the next second');
  assert.equal((await texts())[1], 'Mouse and keyboard on the shared screen.');
  assert.equal(await page.$eval('#r-avatar', (e) => !e.hidden && e.src.startsWith('data:image/png')), true);
  // No answer leaves the page as it is.
  info = { value: null };
  await page.clock.runFor(1000);
  await until(() => double.callsOf('control_request_info').length >= 3, 'a third poll');
  assert.equal((await texts())[2], 'Denied by itself in 41 s.');
  // An avatar that is not a picture is not shown.
  info = { value: { ...REQUEST, avatar: 'javascript:alert(1)' } };
  await page.clock.runFor(1000);
  await until(async () => (await texts())[2] === 'Denied by itself in 42 s.', 'the later answer');
  assert.equal(await page.$eval('#r-avatar', (e) => e.src.startsWith('data:image/png')), true);
});

test('the request window answers by click and key; Enter never allows', async () => {
  const cases = [
    { name: 'Enter on Allow, then Escape', steps: [['focus', '#r-allow'], ['key', 'Enter'], ['key', 'Escape']],
      want: [['deny_control', { peer: 7 }]] },
    { name: 'Enter on Mouse only, then Enter on Don\'t allow', steps: [['focus', '#r-mouse'], ['key', 'Enter'],
      ['focus', '#r-deny'], ['key', 'Enter']], want: [['deny_control', { peer: 7 }]] },
    { name: 'Enter on the check box denies', steps: [['focus', '#r-session'], ['key', 'Enter']],
      want: [['deny_control', { peer: 7 }]] },
    { name: 'Space on Allow', steps: [['focus', '#r-allow'], ['key', 'Space']],
      want: [['allow_control', { peer: 7, mouseOnly: false, forSession: false }]] },
    { name: 'for the session, Mouse only by pointer', steps: [['click', '#r-session'], ['click', '#r-mouse']],
      want: [['allow_control', { peer: 7, mouseOnly: true, forSession: true }]] },
    { name: 'Don\'t allow by pointer', steps: [['click', '#r-deny']], want: [['deny_control', { peer: 7 }]] },
  ];
  for (const c of cases) {
    const double = new ProgramDouble().answer('control_request_info', { value: REQUEST })
      .answer('deny_control', {}).answer('allow_control', {});
    const page = await openHelper(double, 'control-request');
    await until(async () => (await page.textContent('#r-title')).startsWith('Ada'), 'the request shown');
    for (const [kind, arg] of c.steps) {
      if (kind === 'focus') await page.focus(arg);
      else if (kind === 'click') await page.click(arg);
      else await page.keyboard.press(arg);
    }
    const answers = () => double.calls.filter((x) => x.command === 'deny_control' || x.command === 'allow_control');
    await until(() => answers().length, `an answer (${c.name})`);
    assert.deepEqual(answers().map((x) => [x.command, x.args]), c.want, c.name);
    await context.close();
    context = null;
  }
});

test('an allow that fails asks for Accessibility and brings the main window up; before a request nothing is sent', async () => {
  let info = { value: null };
  const double = new ProgramDouble().answer('control_request_info', () => info)
    .answer('allow_control', { error: 'no accessibility' }).answer('focus_main', {}).answer('deny_control', {});
  const page = await openHelper(double, 'control-request');
  await until(() => double.callsOf('control_request_info').length, 'the first poll');
  await page.click('#r-allow');
  await page.keyboard.press('Escape');
  info = { value: REQUEST };
  await page.clock.runFor(1000);
  await until(async () => (await page.textContent('#r-title')).startsWith('Ada'), 'the request shown');
  assert.deepEqual(double.calls.filter((x) => /_control$|focus_main/.test(x.command)), []);
  await page.click('#r-allow');
  await until(() => double.callsOf('focus_main').length, 'focus_main');
  assert.equal(await page.textContent('#r-left'), 'Turn on Accessibility for Halvern Session first.');
  assert.deepEqual(double.callsOf('allow_control')[0].args, { peer: 7, mouseOnly: false, forSession: false });
});
