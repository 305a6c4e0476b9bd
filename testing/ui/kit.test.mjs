// The design tokens and the kit in Chromium: screenshots of the test-only
// kit page in both themes, the Windows and base looks, reduced motion and
// raised contrast; a live theme change; the overlays over the picture stay
// dark in the light theme; nothing is fetched from outside the origin.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { closeBrowser } from './lib/browser.mjs';
import { takeContext, takePage } from './lib/page_pool.mjs';
import { checkChromiumVersion, expectScreen } from './lib/screens.mjs';
import { startServer } from './lib/server.mjs';

let server;
before(async () => {
  server = await startServer();
  await checkChromiumVersion();
});
after(async () => { await closeBrowser(); await server.close(); });

async function kit(options, query) {
  const context = await takeContext(server, { viewport: { width: 900, height: 840 }, ...options }, { clock: false });
  const page = await takePage(context);
  const outside = [];
  page.on('request', (r) => { if (!r.url().startsWith(server.origin)) outside.push(r.url()); });
  await page.goto(`${server.origin}/test/kit.html${query}`);
  await page.waitForSelector('html[data-kit-ready]');
  await page.evaluate(() => document.fonts.ready);
  return { context, page, outside };
}

const style = (page, selector, prop) =>
  page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p).trim(), prop);

const SCREENS = [
  { name: 'kit-dark-other', query: '?theme=dark', options: {} },
  { name: 'kit-light-other', query: '?theme=light', options: {} },
  { name: 'kit-dark-win', query: '?theme=dark&os=win', options: {} },
  { name: 'kit-light-win', query: '?theme=light&os=win', options: {} },
  { name: 'kit-dark-reduced-motion', query: '?theme=dark', options: { reducedMotion: 'reduce' } },
  { name: 'kit-light-contrast', query: '?theme=light', options: { contrast: 'more' } },
];

for (const s of SCREENS) {
  test(`the kit looks as reviewed: ${s.name}`, async () => {
    const { context, page, outside } = await kit(s.options, s.query);
    await expectScreen(s.name, await page.screenshot({ fullPage: true, animations: 'disabled', caret: 'hide' }));
    assert.deepEqual(outside, []);
    await context.close();
  });
}

test('tokens follow the theme, the system look, reduced motion and raised contrast', async () => {
  const cases = [
    { query: '?theme=dark', options: {}, want: { bg: 'rgb(19, 18, 17)', body: '13px', radius: '8px', press: '0.1s', text3: 'rgb(149, 144, 137)' } },
    { query: '?theme=light', options: {}, want: { bg: 'rgb(236, 234, 230)', body: '13px', radius: '8px', press: '0.1s', text3: 'rgb(105, 99, 92)' } },
    { query: '?theme=dark&os=win', options: {}, want: { bg: 'rgb(19, 18, 17)', body: '14px', radius: '6px', press: '0.1s', text3: 'rgb(149, 144, 137)' } },
    { query: '?theme=dark', options: { reducedMotion: 'reduce' }, want: { bg: 'rgb(19, 18, 17)', body: '13px', radius: '8px', press: '0s', text3: 'rgb(149, 144, 137)' } },
    { query: '?theme=light', options: { contrast: 'more' }, want: { bg: 'rgb(236, 234, 230)', body: '13px', radius: '8px', press: '0.1s', text3: 'rgb(87, 82, 76)' } },
  ];
  for (const c of cases) {
    const { context, page } = await kit(c.options, c.query);
    const got = {
      bg: await style(page, 'body', 'background-color'),
      body: await style(page, 'body', 'font-size'),
      radius: await style(page, '#primary', 'border-top-left-radius'),
      press: await style(page, '#primary', 'transition-duration').then((v) => v.split(',').pop().trim()),
      text3: await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--text-3)';
        document.body.append(probe);
        return getComputedStyle(probe).color;
      }),
    };
    assert.deepEqual(got, c.want, `${c.query} ${JSON.stringify(c.options)}`);
    await context.close();
  }
});

test('a theme change repaints at once in every open window, and the stage overlays stay dark', async () => {
  const context = await takeContext(server, {}, { clock: false });
  const [a, b] = [await takePage(context), await takePage(context)];
  for (const p of [a, b]) {
    await p.goto(`${server.origin}/test/kit.html`);
    await p.waitForSelector('html[data-kit-ready]');
  }
  const overlayDark = await style(a, '#overlay', 'background-color');
  assert.equal(await style(b, 'body', 'background-color'), 'rgb(19, 18, 17)');
  const navigations = [];
  b.on('framenavigated', () => navigations.push('b'));
  await a.evaluate(() => window.HVTheme.apply({ mode: 'light' }));
  await b.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  assert.equal(await style(a, 'body', 'background-color'), 'rgb(236, 234, 230)');
  assert.equal(await style(b, 'body', 'background-color'), 'rgb(236, 234, 230)');
  assert.deepEqual(navigations, []);
  assert.equal(await style(a, '#overlay', 'background-color'), overlayDark);
  assert.equal(await style(a, '#overlay', 'color'), 'rgb(243, 241, 238)');
  assert.equal(await style(a, '#pill', 'color'), 'rgb(243, 241, 238)');
  await context.close();
});

test('an element with the hidden attribute stays hidden whatever a layer says', async () => {
  const { context, page } = await kit({}, '');
  assert.equal(await style(page, '#hidden-probe', 'display'), 'none');
  await context.close();
});
