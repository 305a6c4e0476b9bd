// The main page's frame in Chromium against the program double: the error
// sentences, the small helpers, per-account data, the modal stack, popovers
// and the More menu, toasts and announcements, sliders, state coalescing,
// the click dispatch, glass and snap hooks, and the boot paths.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, openApp, settle, SIGNED_IN, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const OFFLINE = "Can't reach halvern.app. Check your internet connection and try again.";
const GENERIC = 'Something went wrong. Please try again; if it keeps happening, copy the diagnostics in Help.';
const permissionText = (n) => `Permission denied ${'x'.repeat(n - 18)}`;
const own = (n) => `The session ${'y'.repeat(n - 12)}`;

test('nice turns raw errors into sentences people can act on', async () => {
  const { page } = await openApp(suite.server, suite.context);
  // A failure as the shell gives it: its text and the kind the core names (null for none).
  const failure = (message, kind = null) => ({ message, kind });
  const cases = [
    [failure('network: timed out', 'network'), OFFLINE],
    [failure("Can't reach halvern.app. Check your internet connection and try again.", 'network'), OFFLINE],
    [failure('signed_out', 'signed_out'), 'You were signed out. Sign in with Halvern again.'],
    [failure('not in a session', 'no_session'), "You're not in a session any more."],
    [failure('Sending is not answering - please try again', 'not_answering'), 'Sending is not answering - please try again'],
    [failure('That invite is no longer there.', 'no_invite'), 'That invite is no longer there.'],
    // Without a kind the words decide nothing: the text shows, unless it is too long to read.
    [failure('signed_out'), 'signed_out'],
    [failure('Error: timed out'), 'timed out'],
    [failure('TLS handshake failed'), 'TLS handshake failed'],
    [failure('a kind the pages do not know', 'made_up'), 'a kind the pages do not know'],
    ['NotAllowedError: Permission denied', 'NotAllowedError: Permission denied'],
    [permissionText(140), permissionText(140)],
    [own(160), own(160)],
    [own(161), GENERIC],
    [failure(own(161), 'network'), OFFLINE],
  ];
  for (const [raw, want] of cases) {
    assert.equal(await page.evaluate((r) => HVApp.nice(r), raw), want, JSON.stringify(raw));
  }
  assert.equal(await page.evaluate(() => HVApp.nice(new Error('Error: connection refused'))), 'connection refused');
});

test('the small helpers: escaping, versions, initials, icons, write-if-changed', async () => {
  const { page } = await openApp(suite.server, suite.context);
  const got = await page.evaluate(() => {
    const t = window.HVTest;
    const el = document.createElement('div');
    const watch = new MutationObserver(() => {});
    watch.observe(el, { childList: true, attributes: true });
    t.putHTML(el, '<b>a</b>');
    t.putHTML(el, '<b>a</b>');
    t.attr(el, 'data-x', 1);
    t.attr(el, 'data-x', '1');
    return {
      esc: [HVApp.esc(null), HVApp.esc(undefined), HVApp.esc(`<a href="x">'&'</a>`)],
      cmp: [t.cmpVer('0.1.98', '0.1.100'), t.cmpVer('0.2', '0.2.0'), t.cmpVer('1.0.0', '0.9.9'), t.cmpVer('', '0.0.0')],
      older: [t.olderThan('', '0.1.0'), t.olderThan('0.1.0', ''), t.olderThan('0.1.98', '0.1.100')],
      initials: [t.initials('  émile '), t.initials(''), t.initials('   '), t.initials('🎸 band')],
      missing: [t.missingFor({}), t.missingFor({ ver: '0.1.99' }), t.missingFor({ ver: '0.2.0' }), t.peerVer(null)],
      icon: HVApp.icon('mic', 'sm'),
      noIcon: HVApp.icon('no-such-icon'),
      hydrated: document.querySelectorAll('i[data-icon]').length,
      writes: watch.takeRecords().length,
    };
  });
  assert.deepEqual(got.esc, ['', '', '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;']);
  assert.deepEqual(got.cmp, [-1, 0, 1, 0]);
  assert.deepEqual(got.older, [false, false, true]);
  assert.deepEqual(got.initials, ['É', '?', '?', '🎸']);
  assert.deepEqual(got.missing, [['pointing', 'the DAW transport', 'recording', 'in-app invites'], ['in-app invites'], [], '0.1.97']);
  assert.match(got.icon, /^<svg class="i sm" viewBox="0 0 24 24" aria-hidden="true"[^>]*><g transform="scale\(0.09375\)">/);
  assert.match(got.noIcon, /^<svg class="i"[^>]*><\/svg>$/);
  assert.equal(got.hydrated, 0);
  assert.equal(got.writes, 2);
});

test('per-account data: the tag, adoption at boot, and a new account never keeping the old one\'s lists', async () => {
  const storage = {
    'hv.theme': '{"mode":"dark","size":14}',
    'hv.past': '["old-plain"]',
    'hv.chat.seen.s1': '7',
    'hv.a.0a1b2c.recent.people': '["kept"]',
    'hv.a.ffff.past': '["other account"]',
  };
  const { page } = await openApp(suite.server, suite.context, { answers: { auth_status: SIGNED_IN }, storage });
  const keys = () => page.evaluate(() => Object.fromEntries(Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)])));
  assert.deepEqual(await keys(), {
    'hv.a.0a1b2c.chat.seen.s1': '7',
    'hv.a.0a1b2c.past': '["old-plain"]',
    'hv.a.0a1b2c.recent.people': '["kept"]',
    'hv.pj.unmuted': '0',
    'hv.theme': '{"mode":"dark","size":14}',
    'hv.user.name': '',
  });
  assert.equal(await page.evaluate(() => HVApp.acctKey('hv.vmode.host.12')), 'hv.a.0a1b2c.vmode.host.12');

  await page.evaluate(() => {
    localStorage.setItem('hv.hidden.sessions', '["plain"]');
    HVTest.setAccount('AB-12cd', false);
  });
  assert.equal(await page.evaluate(() => HVApp.acctKey('hv.past')), 'hv.a.12cd.past');
  // The lobby's device-wide keys stay: they belong to no account.
  const deviceWide = { 'hv.pj.unmuted': '0', 'hv.theme': '{"mode":"dark","size":14}', 'hv.user.name': '' };
  assert.deepEqual(await keys(), deviceWide);

  await page.evaluate(() => {
    localStorage.setItem(HVApp.acctKey('hv.past'), '[]');
    localStorage.setItem('hv.vmode.s2', 'fit');
    HVTest.clearAccountData();
  });
  assert.deepEqual(await keys(), deviceWide);
  assert.equal(await page.evaluate(() => HVApp.acctKey('hv.past')), 'hv.a._.past');
});

test('booting again as the same account keeps its data', async () => {
  const storage = { 'hv.a.0a1b2c.past': '["mine"]' };
  const { page } = await openApp(suite.server, suite.context, { answers: { auth_status: SIGNED_IN }, storage });
  await page.reload();
  await settle(page);
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.a.0a1b2c.past')), '["mine"]');
});

test('the modal stack: inertness, focus on open, focus return, Escape, and pruning of dialogs hidden elsewhere', async () => {
  const { page } = await openApp(suite.server, suite.context);
  const state = () => page.evaluate(() => ({
    inert: [...document.getElementById('app').children].filter((c) => c.inert).length,
    usable: [...document.getElementById('app').children].filter((c) => !c.inert).map((c) => c.id),
    top: (HVTest.topModal() || {}).id || null,
    focus: document.activeElement.id || document.activeElement.textContent,
  }));
  await page.evaluate(() => HVApp.openModal(document.getElementById('dlg-update')));
  await page.clock.runFor(1);
  let s = await state();
  assert.deepEqual(s.usable.sort(), ['dlg-update', 'sr-alert', 'sr-polite']);
  assert.equal(s.focus, 'Later', 'the autofocus button takes focus');

  // a second dialog over it, opened from a button inside the first
  await page.focus('#ud-go');
  await page.evaluate(() => HVApp.openModal(document.getElementById('dlg-perm')));
  await page.clock.runFor(1);
  s = await state();
  assert.equal(s.top, 'dlg-perm');
  assert.deepEqual(s.usable.sort(), ['dlg-perm', 'sr-alert', 'sr-polite']);

  await page.keyboard.press('Escape');
  s = await state();
  assert.equal(s.top, 'dlg-update');
  assert.equal(s.focus, 'ud-go', 'focus returns to the opener');

  // hidden by other code: dropped at the next look, the window usable again
  await page.evaluate(() => { document.getElementById('dlg-update').hidden = true; });
  assert.equal(await page.evaluate(() => HVTest.pruneModals()), true);
  assert.equal(await page.evaluate(() => HVTest.pruneModals()), false);
  await page.evaluate(() => HVTest.setInert());
  s = await state();
  assert.equal(s.top, null);
  assert.equal(s.inert, 0);

  // an opener that was hidden meanwhile: focus stays where it is
  await page.evaluate(() => {
    const b = document.createElement('button');
    b.id = 'opener';
    document.getElementById('v-signin').append(b);
    b.focus();
    HVApp.openModal(document.getElementById('dlg-keys'));
  });
  await page.clock.runFor(1);
  await page.evaluate(() => { document.getElementById('opener').hidden = true; });
  await page.evaluate(() => HVApp.closeModal(document.getElementById('dlg-keys')));
  assert.notEqual((await state()).focus, 'opener');

  // closing a dialog that is not shown does nothing; only a scrim with a close action closes its dialog
  await page.evaluate(() => HVApp.closeModal(document.getElementById('dlg-keys')));
  await page.evaluate(() => HVApp.openModal(document.getElementById('dlg-e2e')));
  await page.mouse.click(5, 5);
  assert.equal(await visible(page, '#dlg-e2e'), true);
  await page.evaluate(() => HVApp.closeModal(document.getElementById('dlg-e2e')));
  await page.evaluate(() => HVApp.openModal(document.getElementById('dlg-keys')));
  await page.mouse.click(5, 5);
  assert.equal(await visible(page, '#dlg-keys'), false);
  assert.equal(await page.evaluate(() => [...document.getElementById('app').children].some((c) => c.inert)), false);
});

test('popovers stay inside the window at its edges', async () => {
  const { page } = await openApp(suite.server, suite.context);
  // anchor: a 40 x 30 box at (x, y); the menu is the More menu (260 px wide)
  const place = (x, y, where, hidden) => page.evaluate(([ax, ay, w, h]) => {
    let a = document.getElementById('anchor');
    if (!a) {
      a = document.createElement('div');
      a.id = 'anchor';
      a.style.cssText = 'position:fixed;width:40px;height:30px';
      document.body.append(a);
    }
    a.style.left = `${ax}px`;
    a.style.top = `${ay}px`;
    const menu = document.getElementById('more-menu');
    menu.hidden = h;
    HVTest.placePop(menu, a, w);
    menu.hidden = false;
    for (const anim of menu.getAnimations()) anim.finish();
    const r = menu.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height,
      inLayer: menu.parentElement.classList.contains('top-layer'), cls: menu.classList.contains('top-pop'),
      style: [menu.style.left, menu.style.top, menu.style.bottom] };
  }, [x, y, where, Boolean(hidden)]);

  const W = 1280;
  const H = 800;
  const mid = await place(600, 700, 'above');
  assert.equal(mid.inLayer && mid.cls, true);
  assert.equal(Math.round(mid.bottom), 700 - 10, 'bottom edge 10 px above the anchor');
  assert.equal(Math.round(mid.left + mid.width / 2), 620, 'centred on the anchor');

  const cases = [
    { name: 'above at the left edge', x: 0, y: 700, where: 'above', left: 8 },
    { name: 'above at the right edge', x: W - 40, y: 700, where: 'above', right: W - 8 },
    { name: 'above an anchor at the very top', x: 600, y: 0, where: 'above', bottom: H - 8 },
    { name: 'below at the left edge', x: 0, y: 100, where: 'below', left: 8, top: 136 },
    { name: 'below at the right edge', x: W - 40, y: 100, where: 'below', right: W, rightAligned: true },
    { name: 'below at the bottom edge', x: 600, y: H - 30, where: 'below', bottom: H - 8 },
  ];
  for (const c of cases) {
    const r = await place(c.x, c.y, c.where);
    if (c.left !== undefined) assert.equal(Math.round(r.left), c.left, c.name);
    if (c.top !== undefined) assert.equal(Math.round(r.top), c.top, c.name);
    if (c.bottom !== undefined) assert.ok(Math.round(r.bottom) <= c.bottom, `${c.name}: bottom ${r.bottom}`);
    if (c.rightAligned) assert.ok(Math.round(r.right) <= W - 8, `${c.name}: right ${r.right}`);
    else if (c.right !== undefined) assert.equal(Math.round(r.right), c.right, c.name);
    assert.ok(r.left >= 8 && r.right <= W - 8, `${c.name}: ${JSON.stringify(r)}`);
  }
  // not measurable yet: placed as 240 x 200
  const unmeasured = await place(600, 100, 'below', true);
  assert.deepEqual(unmeasured.style, [`${600 + 40 - 240}px`, '136px', '']);
});

test('the More menu: pointer and keyboard', async () => {
  const { page, double } = await openApp(suite.server, suite.context, {
    answers: { auth_status: { value: { signed_in: true, acct: 'ab', joined: 'abcdefghijklmnopqrstuv', title: 'Band' } } },
  });
  assert.equal(await visible(page, '#v-session'), true);
  const focused = () => page.evaluate(() => document.activeElement.textContent.trim());
  await page.click('#btn-more');
  assert.equal(await visible(page, '#more-menu'), true);
  assert.equal(await page.getAttribute('#btn-more', 'aria-expanded'), 'true');
  assert.equal(await focused(), 'Microphone and speakers', 'the update item shows only with an update');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'Keyboard shortcuts');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Microphone and speakers');
  await page.keyboard.press('End');
  assert.equal(await focused(), 'Keyboard shortcuts');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Host: owner decides');
  const box = await page.$eval('#more-menu', (m) => {
    for (const a of m.getAnimations()) a.finish();  // measured at rest, not while popping in
    return m.getBoundingClientRect().toJSON();
  });
  const button = await page.$eval('#btn-more', (b) => b.getBoundingClientRect().toJSON());
  assert.equal(Math.round(box.bottom), Math.round(button.top - 10));
  await expectScreen('frame-more-menu', await page.locator('#more-menu').screenshot({ animations: 'disabled', caret: 'hide' }));

  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#more-menu'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-more');
  assert.equal(await page.getAttribute('#btn-more', 'aria-expanded'), 'false');

  // a click outside closes it; choosing an item closes it on the next tick
  await page.click('#btn-more');
  await page.mouse.click(640, 100);
  assert.equal(await visible(page, '#more-menu'), false);
  await page.click('#btn-more');
  await page.click('#more-menu [data-act="keys"]');
  assert.equal(await visible(page, '#dlg-keys'), true);
  await page.clock.runFor(1);
  assert.equal(await visible(page, '#more-menu'), false);
  assert.equal(double.callsOf('win_ctl').length, 0);
});

test('show: one view at a time, the popovers hidden, the feature scripts told', async () => {
  const { page } = await openApp(suite.server, suite.context);
  const got = await page.evaluate(() => {
    const told = [];
    document.addEventListener('hv:view', (e) => told.push(e.detail));
    document.getElementById('acct-menu').hidden = false;
    HVApp.show('lobby');
    const shown = ['signin', 'lobby', 'session'].filter((v) => !document.getElementById(`v-${v}`).hidden);
    HVApp.show('nowhere');
    return { told, shown, menu: document.getElementById('acct-menu').hidden, view: HVApp.view() };
  });
  assert.deepEqual(got, { told: ['lobby'], shown: ['lobby'], menu: true, view: 'lobby' });
});

test('toasts: lifetimes, pausing under the pointer, actions, close buttons and announcements', async () => {
  const { page } = await openApp(suite.server, suite.context);
  const count = () => page.$$eval('.toast', (t) => t.length);
  await page.evaluate(() => HVApp.toast('info', 'Saved', 'Your settings are kept.'));
  assert.equal(await count(), 1);
  await page.clock.runFor(50);
  assert.equal(await text(page, '#sr-polite'), 'Saved. Your settings are kept.');
  await page.clock.runFor(5949);
  assert.equal(await count(), 1);
  await page.clock.runFor(1);
  assert.equal(await count(), 0, 'gone after 6 s');

  await page.evaluate(() => HVApp.toast('warn', 'Weak connection', '', { ms: 3000 }));
  await page.clock.runFor(2900);
  await page.hover('.toast');
  await page.clock.runFor(10000);
  assert.equal(await count(), 1, 'paused under the pointer');
  await page.mouse.move(5, 5);
  await page.clock.runFor(1499);
  assert.equal(await count(), 1, 'restarted with at least 1.5 s');
  await page.clock.runFor(1);
  assert.equal(await count(), 0);

  await page.evaluate(() => {
    HVApp.toast('bad', 'Could not join', 'This session has ended.');
    HVApp.toast('info', 'Invite sent', 'Ana can join now.', { act: 'Undo', fn: () => { window.undone = true; }, act2: 'Details', fn2: () => {} });
  });
  await page.clock.runFor(50);
  assert.equal(await text(page, '#sr-alert'), 'Could not join. This session has ended.');
  await expectScreen('frame-toasts', await page.locator('#page-toasts').screenshot({ animations: 'disabled', caret: 'hide' }));
  await page.clock.runFor(60000);
  assert.equal(await count(), 1, 'the bad toast stays; the other one ran out');
  await page.click('.toast-bad .toast-close');
  assert.equal(await count(), 0);

  await page.evaluate(() => HVApp.toast('info', 'Invite sent', '', { act: 'Undo', fn: () => { window.undone = true; } }));
  await page.click('.toast .btn.primary');
  assert.equal(await page.evaluate(() => window.undone), true);
  assert.equal(await count(), 0);
});

test('sliders: fill, double-click to the default, typed values', async () => {
  const { page } = await openApp(suite.server, suite.context);
  await page.evaluate(() => {
    const row = document.createElement('div');
    row.style.cssText = 'position:fixed;left:20px;top:300px;display:flex;gap:8px;z-index:10';
    row.innerHTML = '<input id="gain" class="range" type="range" min="0" max="10" step="1" value="3" aria-label="Gain">' +
      '<span id="gain-num" class="range-num num">3</span>' +
      '<input id="pan" class="range" type="range" min="-1" max="1" step="0.1" value="0.5" data-default="0">';
    document.getElementById('v-signin').append(row);
    window.seen = [];
    for (const id of ['gain', 'pan']) {
      for (const type of ['input', 'change']) document.getElementById(id).addEventListener(type, (e) => window.seen.push(`${id}:${type}:${e.target.value}`));
    }
    HVApp.rerender();
  });
  const fill = (id) => page.$eval(`#${id}`, (el) => el.style.getPropertyValue('--p'));
  await page.$eval('#gain', (el) => el.dispatchEvent(new Event('input', { bubbles: true })));
  assert.equal(await fill('gain'), '30%');

  const typed = async (value, key = 'Enter') => {
    await page.dblclick('#gain-num');
    assert.equal(await page.getAttribute('.range-edit', 'aria-label'), 'Gain, 0 to 10');
    await page.fill('.range-edit', value);
    await page.keyboard.press(key);
    return page.$eval('#gain', (el) => el.value);
  };
  const cases = [['1,5', '2', true], ['abc', '2', false], ['-4', '0', true], ['7.4', '7', true], ['99', '10', true]];
  for (const [input, want, fires] of cases) {
    await page.evaluate(() => { window.seen = []; });
    assert.equal(await typed(input), want, input);
    assert.deepEqual(await page.evaluate(() => window.seen), fires ? [`gain:input:${want}`, `gain:change:${want}`] : [], input);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'gain');
    assert.equal(await page.$$eval('.range-edit', (f) => f.length), 0);
  }
  await page.evaluate(() => { window.seen = []; });
  assert.equal(await typed('4', 'Escape'), '10', 'Escape cancels');
  assert.equal(await visible(page, '#gain-num'), true);
  assert.deepEqual(await page.evaluate(() => window.seen), []);

  await page.dblclick('#gain');
  assert.equal(await page.$eval('#gain', (el) => el.value), '5', 'the middle of the range');
  await page.dblclick('#pan');
  assert.equal(await page.$eval('#pan', (el) => el.value), '0', 'its data-default');
  assert.equal(await fill('pan'), '50%');
});

test('state events: only the newest is drawn, once per frame', async () => {
  const { page, double } = await openApp(suite.server, suite.context, {
    answers: { auth_status: { value: { signed_in: true, acct: 'ab', joined: 'abcdefghijklmnopqrstuv', title: 'Band' } } },
  });
  await page.evaluate(() => {
    window.drawn = [];
    document.addEventListener('hv:state', (e) => window.drawn.push(e.detail.n));
  });
  for (const n of [1, 2, 3]) await double.emit('state', { n });
  assert.deepEqual(await page.evaluate(() => window.drawn), []);
  await page.clock.runFor(20);
  assert.deepEqual(await page.evaluate(() => window.drawn), [3]);
  assert.deepEqual(await page.evaluate(() => HVApp.state()), { n: 3 });
  await page.clock.runFor(1000);
  assert.deepEqual(await page.evaluate(() => window.drawn), [3, 3], 'the session view draws the last state again every second');
});

test('the click dispatch and the caption buttons', async () => {
  const { page, double } = await openApp(suite.server, suite.context, { answers: {
    open_halvern_url: { value: null }, revoke_control: { value: null }, win_ctl: { error: 'main window only' },
    open_permission_settings: { value: null },
  } });
  await page.evaluate(() => {
    document.getElementById('v-signin').insertAdjacentHTML('beforeend',
      '<a id="link" href="https://elsewhere.example/" data-url="https://halvern.app/help/session"><span id="inner">Help</span></a>' +
      '<button id="both" data-perm="camera" data-act="stop-control">Fix</button>' +
      '<button id="stop" data-act="stop-control">Stop</button>');
  });
  await page.click('#inner');
  assert.equal(page.url().startsWith(suite.server.origin), true, 'the link did not navigate');
  await page.click('#both');
  await page.click('#stop');
  await page.click('#v-signin [data-win="max"]');
  await settle(page);
  assert.deepEqual(double.callsOf('open_halvern_url').map((c) => c.args), [{ url: 'https://halvern.app/help/session' }]);
  assert.deepEqual(double.callsOf('open_permission_settings').map((c) => c.args), [{ kind: 'camera' }]);
  assert.deepEqual(double.callsOf('revoke_control').map((c) => c.args), [{ reason: 'stopped' }]);
  assert.deepEqual(double.callsOf('win_ctl').map((c) => c.args), [{ action: 'max' }]);
  assert.equal(await page.$$eval('.toast', (t) => t.length), 0, 'caption failures are silent');
  // Minimise draws its own line: the picture's "Pop out" keeps the arrows.
  const glyphs = await page.evaluate(() => ({ min: [...document.querySelectorAll('[data-win="min"] svg')].map((s) => s.innerHTML),
    popOut: document.querySelector('[data-act="mini"] svg').innerHTML }));
  assert.equal(glyphs.min.length, 3);
  assert.equal(new Set(glyphs.min).size, 1, 'one minimise glyph in every title bar');
  assert.notEqual(glyphs.min[0], glyphs.popOut);
  assert.ok(glyphs.min[0].length > 0);
});

test('the maximise button becomes Restore while the window is maximised, and back', async () => {
  let double = null;
  const opened = await openApp(suite.server, suite.context, { answers: {
    win_ctl: (call) => {
      const w = double.windows.get('main');
      if (call.args.action === 'max') w.maximized = !w.maximized;
      return { value: null };
    },
  } });
  double = opened.double;
  const { page } = opened;
  const buttons = () => page.$$eval('[data-win="max"]', (l) => [...new Set(l.map((b) => `${b.getAttribute('aria-label')} ${b.innerHTML}`))]);
  const [maximise] = await buttons();
  assert.equal((await buttons()).length, 1, 'every title bar alike');
  assert.ok(maximise.startsWith('Maximise '));
  await page.click('#v-signin [data-win="max"]');
  await settle(page);
  const [restore] = await buttons();
  assert.equal((await buttons()).length, 1);
  assert.ok(restore.startsWith('Restore '), restore);
  assert.notEqual(restore.slice('Restore '.length), maximise.slice('Maximise '.length), 'its own glyph');
  // Restored by the window manager: the next resize tells.
  double.windows.get('main').maximized = false;
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await settle(page);
  assert.deepEqual(await buttons(), [maximise]);
});

test('window glass and the snap-layout hooks', async () => {
  const { page, double } = await openApp(suite.server, suite.context, { answers: {
    glass_state: { value: { os: 'macos', native_glass: true, reduce_transparency: true, fullscreen: false } },
    snap_rect: { value: null },
  } });
  assert.deepEqual(await page.evaluate(() => [...document.documentElement.classList].sort()),
    ['mac', 'native-glass', 'reduce-transparency']);
  assert.equal(double.callsOf('snap_rect').length, 0, 'snap layouts are for Windows only');

  const d2 = await openApp(suite.server, suite.context, { answers: { snap_rect: { value: null } }, query: '?os=win' });
  await d2.page.clock.runFor(20);
  await settle(d2.page);
  const rect = await d2.page.$eval('#v-signin [data-win="max"]', (b) => b.getBoundingClientRect().toJSON());
  const sent = d2.double.callsOf('snap_rect').map((c) => c.args);
  assert.deepEqual(sent[sent.length - 1], { x: Math.round(rect.x), y: Math.round(rect.y), w: Math.round(rect.width), h: Math.round(rect.height) });
  const before = sent.length;
  await d2.page.evaluate(() => document.body.classList.add('nothing-moved'));
  await d2.page.clock.runFor(20);
  await settle(d2.page);
  assert.equal(d2.double.callsOf('snap_rect').length, before, 'an unchanged rectangle is not sent again');
  await d2.double.emit('hv-snap', 'press');
  assert.deepEqual(await d2.page.$eval('#v-signin [data-win="max"]', (b) => [b.classList.contains('hot'), b.classList.contains('down')]), [true, true]);
  await d2.double.emit('hv-snap', 'leave');
  assert.deepEqual(await d2.page.$eval('#v-signin [data-win="max"]', (b) => [b.classList.contains('hot'), b.classList.contains('down')]), [false, false]);
});

test('boot: signed in with a session to rejoin, a join link and a stored text size', async () => {
  const { page, double } = await openApp(suite.server, suite.context, { answers: {
    auth_status: SIGNED_IN,
    settings_get: { value: { text_size: 130, ptt_default: 'right_alt' } },
    set_text_size: { value: 100 },
    take_rejoin: { value: { sid: 'abcdefghijklmnopqrstuv', title: 'Band', share: true } },
    take_deeplink: { value: { sid: 'ZYXWVUTSRQPONMLKJIHGFE' } },
    join: {},
  } });
  assert.equal(await page.evaluate(() => HVApp.view()), 'lobby');
  assert.deepEqual(double.callsOf('set_text_size').map((c) => c.args), [{ size: 100 }]);
  // The join link's session is not in the (empty) list: the lobby says so and joins nothing.
  assert.deepEqual(await page.$$eval('.toast', (t) => t.map((x) => x.textContent)), ['Back in the sessionPick the screen to share again.',
    "This session isn't in your list yetAccept the invite on halvern.app, then it shows up here by itself."]);
  assert.equal(double.callsOf('permission_rows').length, 2, 'the microphone question looked once (and the lobby once)');
});

test('boot: signed in and already in a session, or signed out', async () => {
  const inSession = await openApp(suite.server, suite.context, {
    answers: { auth_status: { value: { signed_in: true, acct: 'ab', joined: 'abcdefghijklmnopqrstuv', title: 'Friday band' } } },
  });
  assert.equal(await inSession.page.evaluate(() => HVApp.view()), 'session');
  assert.deepEqual(await inSession.page.evaluate(() => HVApp.meta()), { sid: 'abcdefghijklmnopqrstuv', title: 'Friday band' });
  assert.equal(await text(inSession.page, '#sw-title'), 'Friday band');
  assert.equal(inSession.double.callsOf('take_rejoin').length, 0);

  const out = await openApp(suite.server, suite.context, { answers: { auth_status: { error: 'no state' } }, storage: { 'hv.past': '[1]' } });
  assert.equal(await out.page.evaluate(() => HVApp.view()), 'signin');
  assert.equal(await out.page.evaluate(() => localStorage.getItem('hv.past')), null);
  assert.equal(out.double.callsOf('permission_rows').length, 0, 'never asked over the sign-in view');
  assert.deepEqual(out.errors, []);
});

test('os.js and theme.js: the system look and stored themes', async () => {
  const { page } = await openApp(suite.server, suite.context);
  const got = await page.evaluate(() => [
    HVTheme.migrate('{"mode":"palette","palette":"ice"}'),
    HVTheme.migrate('{"mode":"palette","palette":"noir"}'),
    HVTheme.migrate('{"mode":"system","size":18}'),
    HVTheme.migrate('{"size":30}'),
    HVTheme.migrate('[1]'),
    HVTheme.migrate('not json'),
  ]);
  assert.deepEqual(got, [{ mode: 'light', size: 14 }, { mode: 'dark', size: 14 }, { mode: 'auto', size: 18 },
    { mode: 'dark', size: 14 }, { mode: 'dark', size: 14 }, { mode: 'dark', size: 14 }]);
  await page.goto(`${suite.server.origin}/index.html?os=win`);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.os), 'win');
  assert.equal(await page.evaluate(() => HVApp.MOD), 'Ctrl');
});
