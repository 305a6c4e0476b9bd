// The shared screen in Chromium against the program double: the recorded
// pictures decoded (headless Chromium has no GPU, so through "no-preference"),
// the core's RGBA pictures, crops, refinement tiles, keyframe recovery, the
// view modes, remote input read from the double's log, and the share picker.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, test } from 'node:test';

import { closeBrowser } from './lib/browser.mjs';
import { advance, callTimes, resizeViewport, settle, text, visible } from './lib/app_page.mjs';
import { damageMap, png, recorded, rgba, screenMessage, tilesMessage } from './lib/pictures.mjs';
import { ANA, argsOf, audioGroupBoxes, BEN, ME, openRoom, showState, state } from './lib/room_page.mjs';
import { takeContext } from './lib/page_pool.mjs';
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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const viewing = (fields = {}) => state({ screen_on: true, screen_label: 'Display 1', ...fields });
const controlling = (fields = {}) => viewing({ i_have_control: true, control_holder: ME, control_holder_name: 'Ben', ...fields });

// The colour the view shows at pixel (fx, fy) of a vw x vh picture in "fit".
function pixelAt(page, fx, fy, vw, vh) {
  return page.evaluate(([x, y, w, h]) => {
    const r = document.getElementById('screen').getBoundingClientRect();
    const L = HVView.layout(r.width, r.height, w, h, { mode: 'fit' }, 1);
    const px = Math.floor(L.dx + (x + 0.5 - L.sx) * L.scale);
    const py = Math.floor(L.dy + (y + 0.5 - L.sy) * L.scale);
    return Array.from(document.getElementById('video').getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3));
  }, [fx, fy, vw, vh]);
}

// Waits in real time for the decoder's output (it does not run on the page's clock).
async function waitPixel(page, fx, fy, vw, vh, ok) {
  for (let i = 0; i < 200; i++) {
    await page.clock.runFor(1);
    const got = await pixelAt(page, fx, fy, vw, vh);
    if (ok(got)) return got;
    await sleep(20);
  }
  return pixelAt(page, fx, fy, vw, vh);
}

const near = (got, want, tol = 14) => got.every((v, i) => Math.abs(v - want[i]) <= tol);

test('the recorded H.264 pictures decode through "no-preference" where "prefer-hardware" is refused', async () => {
  await context.addInitScript(() => {
    window.asked = [];
    const real = VideoDecoder.isConfigSupported.bind(VideoDecoder);
    VideoDecoder.isConfigSupported = (c) => { window.asked.push(c.hardwareAcceleration); return real(c); };
  });
  const { page, double, errors } = await openRoom(server, context);
  assert.deepEqual(await page.evaluate(() => window.asked), ['prefer-hardware', 'no-preference']);
  assert.deepEqual(argsOf(double, 'video_channel').map((a) => a.softwareDecode), [false]);
  await showState(page, double, viewing());
  // the first picture is a delta: dropped, nothing decoded until a key
  await double.sendChannel(recorded(2, 2));
  await sleep(100);
  assert.deepEqual(await pixelAt(page, 160, 90, 320, 180), [0, 0, 0]);
  for (let i = 0; i < 6; i++) await double.sendChannel(recorded(i, i));
  // the recorded screen is grey rising by one level per row
  const got = await waitPixel(page, 160, 90, 320, 180, (p) => p[0] > 40);
  assert.ok(near(got, [90 + 15, 90 + 15, 90 + 15], 20), `grey near row 90, got ${got}`);
  assert.deepEqual(errors, []);

  // a lost context resets and asks for a keyframe at once; the picture comes back from the next key
  const before = double.callsOf('request_keyframe').length;
  await page.evaluate(() => {
    const c = document.getElementById('video');
    c.dispatchEvent(new Event('contextlost', { cancelable: true }));
    c.getContext('2d').clearRect(0, 0, c.width, c.height);
    c.dispatchEvent(new Event('contextrestored'));
  });
  await settle(page);
  assert.equal(double.callsOf('request_keyframe').length, before + 1);
  for (let i = 0; i < 3; i++) await double.sendChannel(recorded(i, 10 + i));
  assert.ok((await waitPixel(page, 160, 20, 320, 180, (p) => p[0] > 5))[0] > 5, 'drawn again');
});

test('a web view that decodes neither configuration asks the core for RGBA and draws it', async () => {
  await context.addInitScript(() => {
    if (window.VideoDecoder) VideoDecoder.isConfigSupported = async () => ({ supported: false });
  });
  const { page, double } = await openRoom(server, context);
  assert.deepEqual(argsOf(double, 'video_channel').map((a) => a.softwareDecode), [true]);
  await showState(page, double, viewing());
  await double.sendChannel(screenMessage({ w: 64, h: 32, data: rgba(64, 32, [200, 40, 10]) }));
  await page.clock.runFor(1);
  assert.ok(near(await pixelAt(page, 32, 16, 64, 32), [200, 40, 10], 3));
});

test('crops place pictures on the whole area; a whole area over 16384 px is drawn as if uncropped', async () => {
  const { page, double } = await openRoom(server, context);
  await showState(page, double, viewing());
  const cases = [
    ['the bottom right quarter of 128 x 64 at the stream scale', [64, 32, 64, 32, 128, 64], { w: 128, h: 64 }],
    ['a whole area 20000 px wide', [0, 0, 64, 32, 20000, 100], { w: 64, h: 32 }],
    ['no crop', null, { w: 64, h: 32 }],
  ];
  for (const [name, crop, want] of cases) {
    await double.sendChannel(screenMessage({ w: 64, h: 32, crop, data: rgba(64, 32, [0, 200, 0]) }));
    await advance(page, 2000);
    const stats = argsOf(double, 'diag_view').at(-1).stats;
    assert.deepEqual({ w: stats.w, h: stats.h }, want, name);
  }
  // a half-scale part: the quarter lands at (32, 16) of the 64 x 32 area, the rest keeps the earlier picture
  await double.sendChannel(screenMessage({ w: 64, h: 32, data: rgba(64, 32, [0, 0, 0]) }));
  await double.sendChannel(screenMessage({ w: 16, h: 8, crop: [64, 32, 64, 32, 128, 64], data: rgba(16, 8, [0, 200, 0]) }));
  await page.clock.runFor(1);
  assert.ok(near(await pixelAt(page, 40, 20, 64, 32), [0, 200, 0], 3));
  assert.ok(near(await pixelAt(page, 20, 20, 64, 32), [0, 0, 0], 3));
});

test('refinement tiles land on their pixels and go when their tile changes or the frame ids jump', async () => {
  const { page, double } = await openRoom(server, context);
  await showState(page, double, viewing());
  const blue = rgba(128, 64, [0, 0, 220]);
  const picture = (frame, fields) => screenMessage({ w: 128, h: 64, frame, data: blue, damage: damageMap({ cols: 2, rows: 1, ...fields }) });
  const red = await png(8, 8, [230, 0, 0]);
  const waitRed = async (want) => {
    for (let i = 0; i < 100; i++) {
      await page.clock.runFor(1);
      const got = await pixelAt(page, 68, 4, 128, 64);
      if (near(got, want, 4)) return true;
      await sleep(10);
    }
    return false;
  };
  await double.sendChannel(picture(0xFFFFFFFF, { reset: true, changed: [0, 1] }));
  await double.sendChannel(tilesMessage({ base: 0xFFFFFFFF, w: 128, h: 64, pieces: [{ x: 64, y: 0, w: 8, h: 8, png: red }] }));
  assert.ok(await waitRed([230, 0, 0]), 'the tile shows at (64, 0)');
  assert.ok(near(await pixelAt(page, 4, 4, 128, 64), [0, 0, 220], 4), 'the rest is the picture');
  // the next frame (ids wrap) changes only the other tile: the piece stays
  await double.sendChannel(picture(0, { changed: [0] }));
  await page.clock.runFor(1);
  assert.ok(near(await pixelAt(page, 68, 4, 128, 64), [230, 0, 0], 4), 'kept over an unchanged tile');
  await double.sendChannel(picture(1, { changed: [1] }));
  assert.ok(await waitRed([0, 0, 220]), 'its tile changed: gone');
  await double.sendChannel(tilesMessage({ base: 1, w: 128, h: 64, pieces: [{ x: 64, y: 0, w: 8, h: 8, png: red }] }));
  assert.ok(await waitRed([230, 0, 0]));
  await double.sendChannel(picture(5, { changed: [] }));
  assert.ok(await waitRed([0, 0, 220]), 'a jump in frame ids drops every tile');
});

test('keyframe requests: at once on a full decoder queue, at most one per 2 s by the timer', async () => {
  await context.addInitScript(() => {
    window.fakeDecodes = 0;
    window.VideoDecoder = class {
      static async isConfigSupported(c) { return { supported: c.hardwareAcceleration === 'no-preference' }; }
      constructor() { this.state = 'unconfigured'; this.decodeQueueSize = 0; }
      configure(c) { this.state = 'configured'; window.configured = c.hardwareAcceleration; }
      decode() { window.fakeDecodes++; this.decodeQueueSize++; }
      close() { this.state = 'closed'; }
    };
  });
  const { page, double } = await openRoom(server, context);
  await showState(page, double, viewing());
  assert.equal(await page.evaluate(() => window.configured), undefined);
  for (let i = 0; i < 10; i++) await double.sendChannel(recorded(0, i, true));
  await settle(page);
  assert.equal(await page.evaluate(() => window.configured), 'no-preference');
  assert.equal(await page.evaluate(() => window.fakeDecodes), 9, 'the tenth finds nine queued');
  assert.equal(double.callsOf('request_keyframe').length, 1);
  await double.sendChannel(recorded(2, 10));
  await double.sendChannel(recorded(3, 11));
  await settle(page);
  assert.equal(await page.evaluate(() => window.fakeDecodes), 9, 'deltas are dropped until a keyframe');

  // nothing drawn: the timer asks after 3 s and then every 2 s, never closer
  await advance(page, 12000);
  const times = await callTimes(page, 'request_keyframe');
  assert.ok(times.length >= 5, `asked ${times.length} times`);
  for (let i = 2; i < times.length; i++) assert.ok(times[i] - times[i - 1] >= 2000, `gap ${times[i] - times[i - 1]}`);
  assert.equal(await text(page, '#screen .screen-note'), "Waiting for Ana's picture...");
  await showState(page, double, viewing({ screen_paused: 'dark' }));
  await page.clock.runFor(500);
  assert.equal(await text(page, '#screen .screen-note'),
    "Ana's screen is paused - their display is asleep or locked. The picture comes back by itself.");
});

// A controlling viewer with one 320 x 180 picture in "fit".
async function controlRoom(query = '') {
  const opened = await openRoom(server, context, { query, answers: { send_point: { value: null }, revoke_control: { value: null } } });
  await showState(opened.page, opened.double, controlling({ screen_os: 'macos' }));
  await opened.double.sendChannel(screenMessage({ w: 320, h: 180, data: rgba(320, 180, [40, 40, 40]) }));
  await opened.page.clock.runFor(1);
  const box = await opened.page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    const L = HVView.layout(r.width, r.height, 320, 180, { mode: 'fit' }, 1);
    return { x: r.left + L.dx, y: r.top + L.dy, w: L.dw, h: L.dh };
  });
  return { ...opened, box };
}

const sentEvents = (double) => double.callsOf('send_input').map((c) => c.args.events);

test('forty moves in one frame go as 32 and then 8', async () => {
  const { page, double, box } = await controlRoom();
  // the pointer moves every 8 ms; the page's clock moves without running its frames
  let now = await page.evaluate(() => Date.now());
  for (let i = 0; i < 40; i++) {
    await page.evaluate(([b, n]) => document.getElementById('screen').dispatchEvent(
      new PointerEvent('pointermove', { bubbles: true, clientX: b.x + 10 + n, clientY: b.y + 10 })), [box, i]);
    now += 8;
    await page.clock.setSystemTime(now);
  }
  const batches = sentEvents(double);
  assert.deepEqual(batches.map((b) => b.length), [], 'nothing before the frame');
  await page.clock.runFor(16);
  await settle(page);
  await page.clock.runFor(16);
  await settle(page);
  const sizes = sentEvents(double).map((b) => b.length);
  assert.deepEqual(sizes, [32, 8]);
  assert.ok(sentEvents(double).flat().every((e) => e.k === 'move' && e.x >= 0 && e.x <= 65535));
});

test('every button pressed on the picture is let go on the host: over the view bar, and on blur', async () => {
  const { page, double, box } = await controlRoom();
  const settleFrame = async () => { await page.clock.runFor(16); await settle(page); };
  await page.mouse.move(box.x + box.w / 2, box.y + box.h / 2);
  await page.mouse.down();
  await settleFrame();
  const bar = await page.$eval('#view-bar [data-view="fill"]', (b) => b.getBoundingClientRect().toJSON());
  await page.mouse.move(bar.x + 5, bar.y + 5);
  await page.mouse.up();
  await settleFrame();
  const ups = sentEvents(double).flat().filter((e) => e.k === 'btn');
  assert.deepEqual(ups.map((e) => [e.b, e.d]), [[0, true], [0, false]]);
  assert.deepEqual([ups[1].x, ups[1].y], [ups[0].x, ups[0].y], 'released at the last position on the picture');

  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down({ button: 'right' });
  await settleFrame();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await settleFrame();
  const last = sentEvents(double).flat().slice(-3);
  assert.deepEqual(last.map((e) => [e.k, e.b, e.d]), [['btn', 1, true], ['btn', 1, false], ['release', undefined, undefined]],
    'the right button is button 1 on the host, let go with a release');
});

// No frame runs here (the page's clock stands still), as on a loaded machine
// or in a hidden window: only the pointer's moves wait for one.
test('keys, buttons and the let-go on blur reach the host without waiting for a frame', async () => {
  const { page, double, box } = await controlRoom();
  const sent = async () => {
    await settle(page);
    return sentEvents(double).flat().map((e) => (e.k === 'key' ? `${e.code}${e.d ? '+' : '-'}` : e.k === 'btn' ? `btn${e.d ? '+' : '-'}` : e.k));
  };
  await page.mouse.move(box.x + 30, box.y + 30);
  assert.deepEqual(await sent(), [], 'a move waits for the frame');
  await page.mouse.down();
  assert.deepEqual(await sent(), ['move', 'btn+'], 'the press takes the waiting move with it');
  await page.mouse.up();
  await page.keyboard.down('KeyH');
  await page.keyboard.up('KeyH');
  await page.keyboard.down('KeyV');
  assert.deepEqual((await sent()).slice(2), ['btn-', 'KeyH+', 'KeyH-', 'KeyV+']);
  await page.keyboard.up('KeyV');
  assert.deepEqual((await sent()).slice(-1), ['KeyV-']);
  await page.keyboard.down('KeyX');
  await page.evaluate(() => document.getElementById('screen').blur());
  assert.deepEqual((await sent()).slice(-2), ['KeyX+', 'release'], 'the picture losing the keyboard lets go of the key');
});

test('keys: a Windows viewer on a Mac host sends Meta for Control; Space taps reach the host; the host key gives the keyboard back', async () => {
  const { page, double, box } = await controlRoom('?os=win');
  await page.mouse.click(box.x + 30, box.y + 30);
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyC');
  await page.keyboard.up('Control');
  await page.keyboard.press('Space');
  await page.clock.runFor(16);
  await settle(page);
  const keys = sentEvents(double).flat().filter((e) => e.k === 'key').map((e) => `${e.code}${e.d ? '+' : '-'}`);
  assert.deepEqual(keys, ['MetaLeft+', 'KeyC+', 'KeyC-', 'MetaLeft-', 'Space+', 'Space-']);
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await page.keyboard.down('Shift');
  await page.clock.runFor(100);
  await settle(page);
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'screen', 'the picture lets the keyboard go');
  assert.equal(await text(page, '#sr-alert'), 'Keyboard back in Halvern. Press Enter on Give back control, or click the picture to type again.');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  const all = sentEvents(double).flat().map((e) => (e.k === 'key' ? `${e.code}${e.d ? '+' : '-'}` : e.k));
  const after = all.slice(all.lastIndexOf('Space-') + 1);
  assert.deepEqual(after.slice(0, 3), ['MetaLeft+', 'AltLeft+', 'release'], 'the key completing the host key is never sent');
});

test('without control: a click on the black bar sends nothing, a point carries no stale bar', async () => {
  const { page, double, box } = await controlRoom();
  await showState(page, double, viewing({ transport: { bpm: 120, ppq: 4, playing: false, looping: false, num: 4, den: 4, at_ms: 7 } }));
  await page.clock.runFor(10000);
  await page.mouse.click(box.x + box.w / 2, box.y - 5);
  await page.clock.runFor(16);
  assert.equal(double.callsOf('send_input').length, 0);
  await page.evaluate(() => document.querySelector('#more-menu [data-act="point"]').click());
  await page.mouse.click(box.x + box.w / 2, box.y + box.h / 2);
  await settle(page);
  const [point] = argsOf(double, 'send_point');
  assert.deepEqual(point, { x: 32768, y: 32768, tag: '' });
});

test('the view remembered per host: a stored "fillw" loads as "fill"; the need is sent without a region while recording', async () => {
  const { page, double } = await openRoom(server, context, { storage: { 'hv.a.0a1b2c.vmode.host.101': JSON.stringify({ mode: 'fillw' }) } });
  await showState(page, double, viewing({ screen_w: 640, screen_h: 360 }));
  assert.equal(await page.getAttribute('#view-bar [data-view="fill"]', 'aria-checked'), 'true');
  await double.sendChannel(screenMessage({ w: 320, h: 180, data: rgba(320, 180, [10, 10, 10]) }));
  await advance(page, 250);
  const need = argsOf(double, 'set_view_need').at(-1);
  assert.ok(Array.isArray(need.view) && need.view.length === 4, JSON.stringify(need));
  assert.ok(need.w > 320, 'scaled by the host screen to the stream');
  await showState(page, double, viewing({ screen_w: 640, screen_h: 360, my_rec: true }));
  await page.click('#view-bar [data-view="fit"]');
  await advance(page, 250);
  assert.equal(argsOf(double, 'set_view_need').at(-1).view, null);
  assert.equal(await page.getAttribute('#view-bar [data-view="fit"]', 'aria-checked'), 'true');

  // a region drawn smaller than 2 % either way is ignored
  await page.selectOption('#region-preset', 'draw').catch(() => {});
  await page.evaluate(() => document.querySelector('#view-bar [data-view="region"]').click());
  assert.equal(await visible(page, '#region-draw'), true);
  const r = await page.$eval('#screen', (s) => s.getBoundingClientRect().toJSON());
  await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
  await page.mouse.down();
  await page.mouse.move(r.x + r.width / 2 + 200, r.y + r.height / 2 + 5);
  await page.mouse.up();
  assert.equal(await visible(page, '#region-draw'), false);
  assert.equal(await page.getAttribute('#view-bar [data-view="fit"]', 'aria-checked'), 'true', 'too flat: no region');
});

test('the share picker: the first choice, thumbnails stopping when it closes, and a failed start', async () => {
  const thumb = { w: 1, h: 1, rgba: Buffer.from([90, 90, 90, 255]).toString('base64') };
  const { page, double } = await openRoom(server, context, {
    storage: { 'hv.lastshare': 'win:9' },
    answers: {
      list_monitors: { value: [
        { id: 'mon:1', name: 'Left', width: 1920, height: 1080, primary: false, window: false },
        { id: 'mon:5', name: 'Display 1 (screen)', width: 1920, height: 1080, primary: false, window: false },
        { id: 'mon:2', name: 'Main', width: 2560, height: 1440, primary: true, window: false },
        { id: 'win:3', name: 'Notes', width: 800, height: 600, primary: false, window: true },
        { id: 'win:4', name: 'Ableton Live 12', width: 800, height: 600, primary: false, window: true },
      ] },
      share_thumb: { delay: 50, value: thumb },
      start_share: { error: 'that display is not there any more' },
    },
  });
  await showState(page, double, state({ host: ME, host_name: 'Ben', i_am_host: true, peers: [{ ...ANA, host: false }, { ...BEN, host: true }] }));
  await page.click('#btn-open-share');
  await settle(page, 'list_monitors', 1);
  await page.clock.runFor(1);
  assert.equal(await page.$eval('#share-grid [aria-selected="true"] .share-name', (n) => n.textContent), 'Main - 2560x1440 (main)',
    'the last shared window is gone: the main display');
  assert.equal(await text(page, '#share-line'), 'Main - 2560x1440 (main) - this is what the others will see');
  assert.deepEqual(await page.$$eval('#share-grid h3', (h) => h.map((x) => x.textContent)), ['Displays', 'One window']);
  assert.deepEqual(await page.$$eval('#share-grid .share-name', (l) => l.filter((n) => n.scrollHeight > n.clientHeight + 1 ||
    n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent)), [], 'no name cut short while the card has room below it');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.$eval('#share-grid [aria-selected="true"] .share-name', (n) => n.textContent), 'Notes');
  await page.keyboard.press('Home');
  assert.equal(await page.$eval('#share-grid [aria-selected="true"] .share-name', (n) => n.textContent), 'Left - 1920x1080');
  await page.click('#share-cancel');
  const asked = double.callsOf('share_thumb').length;
  await sleep(400);
  await page.clock.runFor(5000);
  assert.ok(double.callsOf('share_thumb').length <= asked + 1, 'no more thumbnails once closed');

  await page.click('#btn-open-share');
  await settle(page, 'list_monitors', 2);
  await page.clock.runFor(1);
  await page.keyboard.press('Enter');
  await settle(page, 'start_share', 1);
  assert.deepEqual(argsOf(double, 'start_share'), [{ monitor: 'mon:2' }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.lastshare')), 'mon:2');
  assert.equal(await text(page, '#toasts .toast-warn .title'), 'Could not share the screen');
});

test('the share picker\'s first choice without displays is the DAW window, else the first window', async () => {
  const windows = (names) => names.map((name, i) => ({ id: `win:${i}`, name, width: 800, height: 600, primary: false, window: true }));
  const cases = [[['Notes', 'REAPER v7'], 'REAPER v7'], [['Notes', 'Mail'], 'Notes']];
  for (const [names, want] of cases) {
    const { page, double } = await openRoom(server, context, { answers: { list_monitors: { value: windows(names) }, share_thumb: { value: null } } });
    await showState(page, double, state({ host: ME, host_name: 'Ben', i_am_host: true, peers: [{ ...ANA, host: false }, { ...BEN, host: true }] }));
    await page.click('#btn-open-share');
    await settle(page, 'list_monitors', 1);
    assert.equal(await page.$eval('#share-grid [aria-selected="true"] .share-name', (n) => n.textContent), want);
    await page.close();
  }
});

test('the viewer in control of a picture, and the share picker, as they look', async () => {
  const { page, double } = await openRoom(server, context, {
    answers: {
      list_monitors: { value: [
        { id: 'mon:1', name: 'Main', width: 2560, height: 1440, primary: true, window: false },
        { id: 'win:2', name: 'Ableton Live 12', width: 1200, height: 800, primary: false, window: true }] },
      share_thumb: { value: { w: 2, h: 1, rgba: Buffer.from([60, 60, 200, 255, 200, 60, 60, 255]).toString('base64') } },
    },
  });
  const picture = Buffer.alloc(320 * 180 * 4);
  for (let y = 0; y < 180; y++) for (let x = 0; x < 320; x++) picture.set([x % 256, y, 128, 255], (y * 320 + x) * 4);
  await showState(page, double, controlling({ screen_w: 320, screen_h: 180 }));
  await double.sendChannel(screenMessage({ w: 320, h: 180, data: picture }));
  await page.clock.runFor(1);
  // The side panel as a viewer first sees it: the Audio group folded with the
  // connection lines in it, the chat right under its heading.
  assert.deepEqual(await audioGroupBoxes(page), { open: false, hostCard: 0, connection: 0, chatBelowHeading: 0 });
  await expectScreen('room-viewer-control', await page.screenshot({ animations: 'disabled', caret: 'hide' }));

  await showState(page, double, state({ host: ME, host_name: 'Ben', i_am_host: true, peers: [{ ...ANA, host: false }, { ...BEN, host: true }] }));
  await page.focus('#btn-open-share');
  await page.keyboard.press('Enter');
  await settle(page, 'list_monitors', 1);
  await page.clock.runFor(1600);
  await settle(page);
  for (const size of [{ width: 1280, height: 800 }, { width: 880, height: 520 }]) {
    if (page.viewportSize().width !== size.width) await resizeViewport(page, size);
    const box = await page.$eval('#share-prev', (c) => { const r = c.getBoundingClientRect(); return { w: r.width, h: r.height, cw: c.width, ch: c.height }; });
    assert.ok(Math.abs(box.w / box.h - box.cw / box.ch) < 0.01, `${size.width} px: the preview is drawn ${box.w}x${box.h} for its ${box.cw}x${box.ch}`);
  }
  await resizeViewport(page, { width: 1280, height: 800 });
  await expectScreen('share-picker', await page.locator('#dlg-share .dialog').screenshot({ animations: 'disabled', caret: 'hide' }));
});

test('the control notice sits clear of the view bar and the chip, centred over the picture, at every window size', async () => {
  const { page, double } = await openRoom(server, context);
  const boxes = () => page.evaluate(() => {
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    };
    const give = box('ctl-act-b');
    const hit = document.elementFromPoint((give.left + give.right) / 2, (give.top + give.bottom) / 2);
    const notice = box('ctl-act');
    const noticeOverToasts = [...document.querySelectorAll('#toasts .toast')].some((t) => {
      const r = t.getBoundingClientRect();
      return !(r.right <= notice.left || notice.right <= r.left || r.bottom <= notice.top || notice.bottom <= r.top);
    });
    return { notice, noticeOverToasts, bar: box('view-bar'), chip: box('stage-who'), screen: box('screen'),
      giveBackOnTop: hit === document.getElementById('ctl-act-b') || (hit && hit.id + '.' + hit.className) };
  });
  const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
  const cases = [
    // name, window, host name, centred over the picture, the notice's top in it
    ['wide', { width: 1600, height: 900 }, 'Ana', true, 12],
    ['as opened: moved left, clear of the view bar', { width: 1280, height: 800 }, 'Ana', false, 12],
    ['the smallest window: between the chip and the view bar', { width: 880, height: 520 }, 'Ana', false, 12],
    ['the smallest window, a long host name: below the view bar', { width: 880, height: 520 },
      'Annemarie Wilhelmina van der Berg-Oosterhout', true, 58],
  ];
  for (const [name, size, host, centred, top] of cases) {
    const now = page.viewportSize();
    if (now.width !== size.width || now.height !== size.height) await resizeViewport(page, size);
    await showState(page, double, controlling({ host_name: host, peers: [{ ...ANA, name: host }, BEN] }));
    await advance(page, 100);
    const b = await boxes();
    assert.equal(await text(page, '#ctl-act-b'), 'Give back', name);
    assert.ok(apart(b.notice, b.bar), `${name}: the notice ${JSON.stringify(b.notice)} is under the view bar ${JSON.stringify(b.bar)}`);
    assert.ok(apart(b.notice, b.chip), `${name}: the notice ${JSON.stringify(b.notice)} is under the chip ${JSON.stringify(b.chip)}`);
    assert.equal(b.giveBackOnTop, true, `${name}: Give back is covered`);
    assert.ok(b.notice.left >= b.screen.left && b.notice.right <= b.screen.right, `${name}: the notice leaves the picture`);
    assert.equal(b.noticeOverToasts, false, `${name}: the notice is over the toasts`);
    if (centred) {
      const centre = (b.notice.left + b.notice.right) / 2 - (b.screen.left + b.screen.right) / 2;
      assert.ok(Math.abs(centre) <= 1, `${name}: the notice is ${centre} px off the picture's centre`);
    }
    assert.equal(b.notice.top - b.screen.top, top, `${name}: the notice's top`);
  }
});

test('points: of one member\'s two points only the later shows, for 2.6 s, and others\' points are announced', async () => {
  const { page, double } = await openRoom(server, context);
  await page.evaluate(() => {
    window.tags = [];
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
      if (this.canvas.id === 'video') window.tags.push(t);
      return fill.call(this, t, ...rest);
    };
  });
  const points = [[103, 103, 'Cal', 1000, 1000, '', 5000], [103, 103, 'Cal', 30000, 30000, '4.2', 6000]];
  await showState(page, double, viewing({ points }));
  await double.sendChannel(screenMessage({ w: 320, h: 180, data: rgba(320, 180, [30, 30, 30]) }));
  await page.clock.runFor(60);
  assert.deepEqual(await page.evaluate(() => [...new Set(window.tags)]), ['Cal - bar 4.2']);
  assert.equal(await text(page, '#sr-polite'), 'Cal points at bar 4.2');
  await page.clock.runFor(2700);
  await page.evaluate(() => { window.tags = []; });
  await double.sendChannel(screenMessage({ w: 320, h: 180, data: rgba(320, 180, [30, 30, 30]) }));
  await page.clock.runFor(20);
  assert.deepEqual(await page.evaluate(() => window.tags), [], 'gone after 2.6 s');
});
