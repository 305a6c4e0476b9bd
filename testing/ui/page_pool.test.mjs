// The harness's pool of contexts and pages: a page lent again shows the next
// case what a new page in a new context shows, and a page or context a case
// changed in a way the pool cannot take back is not lent again.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, openApp, pageSuite, START_TIME } from './lib/app_page.mjs';
import { takeContext, takePage } from './lib/page_pool.mjs';

const suite = pageSuite();

// What a case sees of its page and context when the app has opened.
async function firstSight(page) {
  return {
    listeners: page.eventNames().map((name) => [name, page.listenerCount(name)]),
    page: await page.evaluate(async () => ({
      now: Date.now(),
      // The clock's ticks since the document began: a few ms of real time
      // between the case's install and pause, not the earlier cases' runs.
      soon: performance.now() < 10000,
      local: Object.keys(localStorage).sort(),
      session: Object.keys(sessionStorage),
      name: window.name,
      hover: document.querySelectorAll(':hover').length,
      hooks: Object.keys(window.HVTest),
      clipboard: (await navigator.permissions.query({ name: 'clipboard-read' })).state,
      size: [innerWidth, innerHeight, devicePixelRatio],
    })),
  };
}

// A plain page of the test's context on the blank page.
async function blankPage(options) {
  const page = await takePage(suite.context, options);
  await page.goto(`${suite.server.origin}/test/blank.html`);
  return page;
}

test('a page lent to the next test is as it was new: storage, listeners, mouse, permission, clock, hooks, double', async () => {
  const first = await openApp(suite.server, suite.context, { hooks: 'extra: () => 1' });
  const fresh = await firstSight(first.page);
  assert.equal(fresh.page.now, START_TIME.getTime() + 1000);
  await first.page.evaluate(() => {
    localStorage.setItem('hv.test.left', '1');
    sessionStorage.setItem('hv.test.left', '1');
    window.name = 'left';
  });
  await suite.context.grantPermissions(['clipboard-read'], { origin: suite.server.origin });
  first.page.on('console', () => {});
  first.page.on('dialog', () => {});
  await first.page.mouse.move(640, 400);
  await advance(first.page, 30000);
  const calls = first.double.calls.length;
  // As at the end of the test and the start of the next.
  await suite.context.close();
  suite.context = await takeContext(suite.server);

  const { page, double } = await openApp(suite.server, suite.context);
  assert.equal(page, first.page, 'the page was lent again');
  fresh.page.hooks = fresh.page.hooks.filter((h) => h !== 'extra');
  assert.deepEqual(await firstSight(page), fresh);
  // The earlier case's double neither hears the page nor reaches it.
  await page.evaluate(() => HVShell.listen('probe', () => { window.__probed = true; }));
  await first.double.emit('probe', null);
  assert.equal(await page.evaluate(() => window.__probed), undefined);
  await double.emit('probe', null);
  assert.equal(await page.evaluate(() => window.__probed), true);
  await advance(page, 60000);
  assert.equal(first.double.calls.length, calls);
});

test('within a test a page given back keeps the context\'s local storage, not its own session storage', async () => {
  const stored = (page) => page.evaluate(() => [localStorage.getItem('hv.test.kept'), sessionStorage.getItem('hv.test.dropped'),
    localStorage.getItem('hv.test.seeded')]);
  const one = await blankPage();
  await one.evaluate(() => {
    localStorage.setItem('hv.test.kept', '1');
    sessionStorage.setItem('hv.test.dropped', '1');
  });
  await one.close();
  const two = await blankPage();
  assert.equal(two, one);
  assert.deepEqual(await stored(two), ['1', null, null]);
  await two.close();
  assert.deepEqual(await stored(await blankPage({ storage: { 'hv.test.seeded': '1' } })), [null, null, '1']);
});

test('a page with a change the pool cannot take back is closed, not lent again', async () => {
  const changes = [
    ['an init script', (page) => page.addInitScript('window.__left = 1')],
    ['a route', (page) => page.route('**/nothing', (route) => route.abort())],
    ['a binding', (page) => page.exposeFunction('__left', () => 1)],
    ['another viewport', (page) => page.setViewportSize({ width: 800, height: 600 })],
    ['a key held', (page) => page.keyboard.down('Shift')],
    ['a button held', (page) => page.mouse.down()],
  ];
  for (const [name, change] of changes) {
    const page = await blankPage();
    await change(page);
    await page.close();
    assert.equal(page.isClosed(), true, name);
  }
  // Released in time, a key or button leaves the page to be lent again.
  const page = await blankPage();
  await page.keyboard.down('Shift');
  await page.keyboard.up('Shift');
  await page.mouse.down();
  await page.mouse.up();
  await page.close();
  assert.equal(page.isClosed(), false);
  assert.equal(await blankPage(), page);
});

test('a context a test changed is closed at its end; contexts are lent by their options', async () => {
  const changed = suite.context;
  await changed.addInitScript('window.__left = 1');
  const page = await blankPage();
  assert.equal(await page.evaluate(() => window.__left), 1);
  await changed.close();
  assert.equal(page.isClosed(), true);
  suite.context = await takeContext(suite.server);
  assert.notEqual(suite.context, changed);
  const other = await takeContext(suite.server, { timezoneId: 'Asia/Kolkata' });
  assert.notEqual(other, suite.context);
  const there = await takePage(other);
  await there.goto(`${suite.server.origin}/test/blank.html`);
  assert.equal(await there.evaluate(() => new Date(0).getTimezoneOffset()), -330);
  await other.close();
  assert.equal(await takeContext(suite.server, { timezoneId: 'Asia/Kolkata' }), other);
  await other.close();
});
