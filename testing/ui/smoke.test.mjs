// The pinned playwright-core drives the installed Chromium, offline, over
// the stored pages.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { closeBrowser, newContext } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await closeBrowser(); await server.close(); });

test('Chromium opens the stored main page with its styles, fonts and scripts, from the origin only', async () => {
  const context = await newContext();
  const page = await context.newPage();
  const outside = [];
  page.on('request', (r) => { if (!r.url().startsWith(server.origin)) outside.push(r.url()); });
  const failed = [];
  page.on('requestfailed', (r) => failed.push(r.url()));
  const response = await page.goto(`${server.origin}/index.html`);
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-security-policy'], /default-src 'self'/);
  await page.evaluate(() => document.fonts.ready);
  const seen = await page.evaluate(() => ({
    os: document.documentElement.dataset.os,
    theme: document.documentElement.dataset.theme,
    icons: Object.keys(self.HV_ICONS || {}).length,
    bg: getComputedStyle(document.body).backgroundColor,
  }));
  assert.deepEqual(seen, { os: 'other', theme: 'dark', icons: 117, bg: 'rgb(19, 18, 17)' });
  assert.ok((await page.screenshot()).length > 1000);
  assert.deepEqual(outside, []);
  assert.deepEqual(failed, []);
  const missing = await page.goto(`${server.origin}/../desktop/ui/web/ui.css`);
  assert.equal(missing.status(), 404);
  await context.close();
});
