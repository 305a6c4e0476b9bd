// The screenshot comparison (lib/picture_compare.mjs) on the sign-in page's
// reviewed reference: what a browser update changes passes, a broken layout
// fails. This file's Chromium renders as another version might: glyphs
// placed at fractions of a pixel without hinting (the references have full
// hinting) at a device scale of 1.01, captured at CSS size.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { pageSuite, openApp } from './lib/app_page.mjs';
import { addBrowserFlags, chromiumMajor } from './lib/browser.mjs';
import { comparePictures } from './lib/picture_compare.mjs';
import { checkChromiumVersion, expectScreen, pngModule, screensDir } from './lib/screens.mjs';

addBrowserFlags(['--font-render-hinting=none', '--force-device-scale-factor=1.01']);
const suite = pageSuite();

const CODE = { user_code: 'WDJB-MJHT', device_name: 'STUDIO-PC', expires_in: 600, interval: 2 };
const REFERENCE = 'signin-start';
const SHOT = { animations: 'disabled', caret: 'hide', scale: 'css' };

const PNG = await pngModule();
const reference = () => PNG.sync.read(fs.readFileSync(path.join(screensDir, `${REFERENCE}.png`)));

async function signinPage() {
  const { page } = await openApp(suite.server, suite.context, { answers: { signin_start: { value: CODE } } });
  return page;
}

// A copy of `pic` with `fn(x, y, from)` giving each pixel's RGBA ([r, g, b, a]).
function mapped(pic, fn) {
  const out = { width: pic.width, height: pic.height, data: Buffer.alloc(pic.data.length) };
  const from = (x, y) => {
    const cx = Math.max(0, Math.min(pic.width - 1, x));
    const cy = Math.max(0, Math.min(pic.height - 1, y));
    const o = 4 * (cy * pic.width + cx);
    return [pic.data[o], pic.data[o + 1], pic.data[o + 2], pic.data[o + 3]];
  };
  for (let y = 0; y < pic.height; y++) {
    for (let x = 0; x < pic.width; x++) out.data.set(fn(x, y, from).map((v) => Math.max(0, Math.min(255, Math.round(v)))), 4 * (y * pic.width + x));
  }
  return out;
}

// Other antialiasing: each pixel moved `share` of the way to its [1 2 1]
// blur each way (edges' partial pixels change, 1 px lines lose contrast).
const softened = (pic, share) => mapped(pic, (x, y, from) => {
  const sum = [0, 0, 0, 0];
  for (const [dx, wx] of [[-1, 1], [0, 2], [1, 1]]) {
    for (const [dy, wy] of [[-1, 1], [0, 2], [1, 1]]) from(x + dx, y + dy).forEach((v, c) => { sum[c] += v * wx * wy; });
  }
  const own = from(x, y);
  return sum.map((v, c) => own[c] + share * (v / 16 - own[c]));
});
// The card's text (the box x0..x1, y0..y1) drawn one pixel to the right.
const textShifted = (pic, [x0, y0, x1, y1]) => mapped(pic, (x, y, from) =>
  (x >= x0 && x < x1 && y >= y0 && y < y1 ? from(x - 1, y) : from(x, y)));
// Each channel off by up to 3 levels, in a fixed pattern.
const colourRounded = (pic) => mapped(pic, (x, y, from) =>
  from(x, y).map((v, c) => (c === 3 ? v : v + (((x * 7 + y * 13 + c * 5) % 7) - 3))));

test('what another rendering changes passes; a broken layout fails', async () => {
  const want = reference();
  const page = await signinPage();
  const card = await page.$eval('.signin-card', (e) => {
    const r = e.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];
  });
  const rendered = PNG.sync.read(await page.screenshot(SHOT));
  const passing = [
    ['rendered with other hinting and placement at scale 1.01', rendered],
    ['softer antialiasing', softened(want, 0.5)],
    ['the card\'s text one pixel to the right', textShifted(want, card)],
    ['the whole page one pixel down', mapped(want, (x, y, from) => from(x, y - 1))],
    ['colours off by up to 3 levels', colourRounded(want)],
  ];
  for (const [name, got] of passing) {
    const result = comparePictures(want, got);
    assert.equal(result.same, true, `${name}: ${result.why}`);
  }

  // Each rendered by this file's Chromium, so also with its other hinting.
  const broken = [
    ['the button 20 px to the right', '#btn-connect', 'transform: translateX(20px)'],
    ['the button 20 px lower', '#btn-connect', 'transform: translateY(20px)'],
    ['the heading hidden', '#signin-h', 'visibility: hidden'],
    ['the word "Session" by the logo hidden', '.signin-logo .dim', 'visibility: hidden'],
    ['the logo twice its size', '.signin-logo svg', 'transform: scale(2)'],
    ['the card 40 px narrower', '.signin-card', 'width: 360px'],
    ['the button blue', '#btn-connect', 'background: #2a6ad8'],
  ];
  for (const [name, selector, style] of broken) {
    await page.$eval(selector, (e, s) => e.setAttribute('style', s), style);
    const result = comparePictures(want, PNG.sync.read(await page.screenshot(SHOT)));
    await page.$eval(selector, (e) => e.removeAttribute('style'));
    assert.equal(result.same, false, name);
    assert.match(result.why, /^a region of \d+ differing pixels/, name);
  }
  assert.equal(comparePictures(want, PNG.sync.read(await page.screenshot(SHOT))).same, true, 'the page as it was again');
  await page.close();
});

test('sizes may differ by 2 px a side; more is another layout', () => {
  const want = reference();
  const cropped = (dw, dh) => {
    const out = new PNG({ width: want.width - dw, height: want.height - dh });
    PNG.bitblt(want, out, 0, 0, out.width, out.height, 0, 0);
    return out;
  };
  const cases = [[1, 0, true], [2, 2, true], [3, 0, false], [0, 3, false]];
  for (const [dw, dh, same] of cases) {
    const result = comparePictures(want, cropped(dw, dh));
    assert.equal(result.same, same, `${dw} x ${dh} px smaller: ${result.why}`);
  }
  assert.match(comparePictures(want, cropped(0, 3)).why, /^1280x797, the reference is 1280x800$/);
});

test('another Chromium major is noted and the pictures are compared all the same', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-ui-screens-'));
  const saved = process.env.HV_UI_OUT;
  process.env.HV_UI_OUT = dir;
  try {
    const running = await chromiumMajor();
    const versionFile = path.join(dir, 'chromium-major.txt');
    fs.writeFileSync(versionFile, `${running - 6}\n`);
    const note = await checkChromiumVersion({ versionFile });
    assert.match(note, new RegExp(`taken with Chromium ${running - 6}, this is Chromium ${running}; they are compared all the same`));
    fs.writeFileSync(versionFile, `${running}\n`);
    assert.equal(await checkChromiumVersion({ versionFile }), null);

    const page = await signinPage();
    await expectScreen(REFERENCE, await page.screenshot(SHOT));
    await page.$eval('#btn-connect', (e) => e.setAttribute('style', 'transform: translateX(20px)'));
    await assert.rejects(expectScreen(REFERENCE, await page.screenshot(SHOT)),
      new RegExp(`^Error: ${REFERENCE}: a region of \\d+ differing pixels at 468,455 .*; see ${dir}/${REFERENCE}\\.diff\\.png$`));
    assert.deepEqual(fs.readdirSync(dir).sort(), ['chromium-major.txt', `${REFERENCE}.actual.png`, `${REFERENCE}.diff.png`]);
    await page.close();
  } finally {
    if (saved === undefined) delete process.env.HV_UI_OUT;
    else process.env.HV_UI_OUT = saved;
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
