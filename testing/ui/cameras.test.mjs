// Cameras in Chromium against the program double, with Chromium's fake
// camera: the own camera's frames handed to send_camera, the pause on a weak
// connection, the start failures, the encoder guard across a reload, other
// people's pictures from the recordings, and the strip.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { addBrowserFlags } from './lib/browser.mjs';
import { advance, pageSuite, settle, text, visible } from './lib/app_page.mjs';
import { takeContext } from './lib/page_pool.mjs';
import { cameraMessage, recordedCamera } from './lib/pictures.mjs';
import { ANA, argsOf, BEN, openRoom, peer, showState, state } from './lib/room_page.mjs';
import { expectScreen } from './lib/screens.mjs';

addBrowserFlags(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream']);

const suite = pageSuite();

const TICK_MS = 66;
const NEEDS_NEWER = 'Camera needs a newer system web view (macOS 14, or Windows 10/11 with WebView2).';
const CAL = peer({ peer: 103, uid: 103, name: 'Cal' });
const CAMERA_ANSWERS = { send_camera: { value: null }, camera_off: { value: null }, open_permission_settings: { value: null },
  leave: { value: null } };
const GOOD = { ...state().quality, level: 'good' };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` (in real time: the camera and the codecs do not run on the page's clock).
async function until(check, what) {
  for (let i = 0; i < 500; i++) {
    const v = await check();
    if (v) return v;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

function openCamRoom(options = {}) {
  return openRoom(suite.server, suite.context, { ...options, answers: { ...CAMERA_ANSWERS, ...options.answers }, hooks: 'cam, setCamsShown' });
}

const sends = (double) => double.callsOf('send_camera');
const camFrame = (page) => page.evaluate(() => HVTest.cam.frame);

// Moves the page's clock one capture tick at a time until `n` frames were sent.
async function sendUntil(page, double, n) {
  await until(async () => {
    await advance(page, TICK_MS);
    return sends(double).length >= n;
  }, `${n} camera frames`);
}

// The encoder has nothing queued and every chunk it gave was sent.
async function drained(page) {
  await until(() => page.evaluate(() => !HVTest.cam.encoder || HVTest.cam.encoder.encodeQueueSize === 0), 'the encoder queue');
  await sleep(0);
  return settle(page);
}

test('the own camera: frames with their headers, a key every 30th, none on a weak connection', async () => {
  const { page, double, errors } = await openCamRoom({
    answers: { settings_get: { value: { camera: 'a camera that was unplugged', single_keys: true, ptt_default: 'right_alt' } } },
  });
  await page.evaluate(() => {
    const configure = VideoEncoder.prototype.configure;
    VideoEncoder.prototype.configure = function (config) {
      window.__camTry = localStorage.getItem('hv.cam.try');
      window.__camConfig = JSON.parse(JSON.stringify(config));
      return configure.call(this, config);
    };
  });
  await showState(page, double, state({ quality: GOOD }));
  assert.equal(await page.getAttribute('#btn-cam', 'title'), 'Camera on or off (Ctrl+Shift+O)');
  await page.click('#btn-cam');
  await until(() => page.$eval('#btn-cam', (b) => b.getAttribute('aria-pressed') === 'true'), 'the camera to start');
  assert.deepEqual(await page.evaluate(() => [window.__camTry, window.__camConfig]), ['1', {
    codec: 'avc1.42E01F', width: 320, height: 180, bitrate: 250000, framerate: 15, latencyMode: 'realtime', avc: { format: 'annexb' },
  }], 'the guard is stored before the encoder is configured');
  assert.equal(await visible(page, '#cams [data-cam="me"]'), true, 'the own preview');
  assert.equal(await text(page, '#cams [data-cam="me"] .cam-name'), 'You');

  await sendUntil(page, double, 31);
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.cam.try')), null, 'the first chunk clears the guard');
  const got = sends(double).slice(0, 31);
  assert.deepEqual(got.map((c) => c.headers['x-key']).map((k, i) => (k === '1' ? i : -1)).filter((i) => i >= 0), [0, 30]);
  for (const c of got) {
    assert.deepEqual([c.headers['x-w'], c.headers['x-h']], ['320', '180']);
    const start = c.raw.subarray(0, 3).toString('hex');
    assert.ok(start === '000001' || (start === '000000' && c.raw[3] === 1), `an Annex-B start code, not ${start}`);
  }

  for (const level of ['poor', 'down']) {
    await showState(page, double, state({ quality: { ...GOOD, level } }));
    await drained(page);
    const [frame, sent] = [await camFrame(page), sends(double).length];
    await advance(page, 40 * TICK_MS);
    await drained(page);
    assert.deepEqual([await camFrame(page), sends(double).length], [frame, sent], `nothing sent while ${level}`);
  }
  const before = sends(double).length;
  await showState(page, double, state({ quality: GOOD }));
  await sendUntil(page, double, before + 3);

  await page.click('#btn-cam');
  await settle(page);
  assert.equal(double.callsOf('camera_off').length, 1);
  assert.equal(await page.getAttribute('#btn-cam', 'aria-pressed'), 'false');
  assert.equal(await visible(page, '#cams'), false, 'no tiles: no strip');
  await drained(page);
  const stopped = sends(double).length;
  await advance(page, 10 * TICK_MS);
  assert.equal(sends(double).length, stopped, 'nothing after the stop');
  assert.deepEqual(errors, []);
});

test('Ctrl+Shift+O starts the camera; it stops when the session ends and when leaving, and its tracks end', async () => {
  const { page, double, errors } = await openCamRoom();
  const ends = [
    ['the session ended', () => showState(page, double, state({ quality: GOOD, status: 'stopped' }))],
    ['Leave', async () => { await page.click('[data-act="leave"]'); await settle(page); }],
  ];
  for (const [name, end] of ends) {
    await showState(page, double, state({ quality: GOOD }));
    await page.keyboard.press('Control+Shift+O');
    await until(() => page.evaluate(() => HVTest.cam.on), `the camera to start before ${name}`);
    await page.evaluate(() => { window.__track = HVTest.cam.stream.getVideoTracks()[0]; });
    const offs = double.callsOf('camera_off').length;
    await end();
    assert.equal(double.callsOf('camera_off').length, offs + 1, name);
    assert.deepEqual(await page.evaluate(() => [HVTest.cam.on, window.__track.readyState]), [false, 'ended'], name);
  }
  assert.deepEqual(errors, []);
});

test('a start failure is told by its kind, pressed by pointer or keyboard', async () => {
  // The page runs as on Linux: what blocks a camera there.
  const blocked = ['Camera blocked', 'The desktop\'s privacy settings block the camera for apps. Turn the camera on there, ' +
    'then try again.', true];
  const none = ['No camera found',
    'Connect a camera (or turn on the built-in one), then try again. Some laptops have a camera key or a privacy shutter.', false];
  const busy = ['Camera is busy', 'Another app is using it - close Zoom, Teams, OBS, the Camera app or a browser tab with the camera, ' +
    'then try again.', true];
  const cases = [
    ['NotAllowedError', 'Permission denied', 1, blocked],
    ['SecurityError', 'insecure', 1, blocked],
    ['NotFoundError', 'Requested device not found', 1, none],
    ['OverconstrainedError', '', 1, none],
    ['NotReadableError', 'Could not start video source', 1, busy],
    ['AbortError', 'Timeout starting video source', 1, busy],
    ['NotReadableError', 'Could not start video source', 0, none],
    ['OperationError', 'Something odd', 1, ['Camera not available', 'Something odd', true]],
    ['OperationError', '', 1, ['Camera not available', 'Unknown error', true]],
  ];
  const { page, double } = await openCamRoom();
  await showState(page, double, state({ quality: GOOD }));
  for (const [i, [name, message, inputs, [title, body, settingsButton]]] of cases.entries()) {
    const what = `${name} "${message}" with ${inputs} camera(s)`;
    await page.evaluate(([n, m, k]) => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException(m, n));
      navigator.mediaDevices.enumerateDevices = () => Promise.resolve(Array.from({ length: k }, () => ({ kind: 'videoinput' })));
      for (const t of document.querySelectorAll('.toast')) t.remove();
    }, [name, message, inputs]);
    if (i % 2) {
      await page.focus('#btn-cam');
      await page.keyboard.press('Enter');
    } else {
      await page.click('#btn-cam');
    }
    await until(() => page.$('.toast'), `the toast for ${what}`);
    assert.deepEqual(await page.$eval('.toast', (t) => [t.querySelector('.title').textContent, t.querySelector('.body').textContent,
      Array.from(t.querySelectorAll('.toast-actions button'), (b) => b.textContent)]),
    [title, body, settingsButton ? ['Open Settings'] : []], what);
    assert.equal(await page.getAttribute('#btn-cam', 'aria-pressed'), 'false', what);
  }
  await page.click('.toast .toast-actions button');
  await settle(page);
  assert.deepEqual(argsOf(double, 'open_permission_settings'), [{ kind: 'camera' }]);
  assert.equal(double.callsOf('camera_off').length, 0, 'a camera that never ran is not turned off');
});

test('a blocked camera is told in the words of the system that blocks it', async () => {
  const cases = [
    ['?os=win', 'Windows privacy settings block the camera. Turn on "Camera access" and "Let desktop apps access your camera", ' +
      'then try again.'],
    ['?os=mac', 'Your system\'s privacy settings block the camera for this app. Allow it there, then try again.'],
  ];
  for (const [query, words] of cases) {
    const { page, double } = await openCamRoom({ query });
    await showState(page, double, state({ quality: GOOD }));
    await page.evaluate(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
      navigator.mediaDevices.enumerateDevices = () => Promise.resolve([{ kind: 'videoinput' }]);
    });
    await page.click('#btn-cam');
    await until(() => page.$('.toast'), `the toast (${query})`);
    assert.equal(await page.$eval('.toast .body', (b) => b.textContent), words, query);
    await page.close();
  }
});

test('a page that starts after an encoder try never tries again; a member who cannot talk is told why', async () => {
  const { page, double } = await openCamRoom({ storage: { 'hv.cam.try': '1' } });
  await page.evaluate(() => {
    window.__asked = 0;
    navigator.mediaDevices.getUserMedia = () => { window.__asked++; return Promise.reject(new DOMException('', 'NotFoundError')); };
  });
  const cases = [
    [state({ quality: GOOD }), NEEDS_NEWER],
    [state({ quality: GOOD, can_talk: false }), NEEDS_NEWER],
  ];
  for (const [s, reason] of cases) {
    await showState(page, double, s);
    assert.equal(await page.getAttribute('#btn-cam', 'title'), reason);
    assert.equal(await page.$eval('#btn-cam', (b) => [b.disabled, b.classList.contains('unavailable')].join()), 'false,true');
    await page.click('#btn-cam');
    await until(() => page.$('.toast'), 'the toast');
    assert.deepEqual(await page.$eval('.toast', (t) => [t.querySelector('.title').textContent, t.querySelector('.body').textContent]),
      ['Camera not available', reason]);
    await page.evaluate(() => { for (const t of document.querySelectorAll('.toast')) t.remove(); });
  }
  assert.equal(await page.evaluate(() => window.__asked), 0, 'the camera was never asked for');
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.cam.try')), '1');
  await suite.context.close();

  suite.context = await takeContext(suite.server);
  const fresh = await openCamRoom();
  const talkless = 'Only people who can talk can turn on a camera. Raise your hand to ask.';
  await showState(fresh.page, fresh.double, state({ quality: GOOD, can_talk: false }));
  assert.equal(await fresh.page.getAttribute('#btn-cam', 'title'), talkless);
  await fresh.page.click('#btn-cam');
  await until(() => fresh.page.$('.toast'), 'the toast');
  assert.equal(await fresh.page.$eval('.toast .body', (b) => b.textContent), talkless);
  assert.equal(fresh.double.callsOf('send_camera').length, 0);
});

test('other people\'s pictures: a tile from the first key, only while the camera is on', async () => {
  const { page, double, errors } = await openCamRoom();
  const tiles = () => page.$$eval('#cams-tiles .cam-tile', (ts) => ts.map((t) => [t.dataset.cam, t.querySelector('.cam-name').textContent]));
  const painted = (id) => page.$eval(`#cams [data-cam="${id}"] canvas`, (c) => {
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 60) lit++;
    return [c.width, c.height, lit > 100];
  });
  await showState(page, double, state({ peers: [ANA, BEN, CAL], cameras: [101, 103] }));
  await double.sendChannel(recordedCamera(2, 101));
  await settle(page);
  assert.deepEqual(await tiles(), [], 'a delta first makes no tile');
  assert.equal(await visible(page, '#cams'), false);
  await double.sendChannel(recordedCamera(0, 101));
  for (let i = 2; i < 6; i++) await double.sendChannel(recordedCamera(i, 101));
  await double.sendChannel(recordedCamera(0, 104));
  assert.deepEqual(await tiles(), [['101', 'Ana']], 'a camera that is not on gets no tile');
  assert.deepEqual(await until(async () => { const p = await painted(101); return p[2] && p; }, 'the decoded picture'),
    [320, 180, true]);
  assert.equal(await visible(page, '#cams'), true);

  await double.sendChannel(cameraMessage({ peer: 103, key: true, data: Buffer.from([0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6]) }));
  await until(async () => (await tiles()).length === 1, 'a broken picture to drop its tile');
  assert.deepEqual(await tiles(), [['101', 'Ana']]);

  await showState(page, double, state({ peers: [ANA, BEN, CAL], cameras: [] }));
  await double.sendChannel(recordedCamera(1, 101));
  await double.sendChannel(recordedCamera(0, 101));
  await settle(page);
  assert.deepEqual(await tiles(), [], 'frames in flight after the camera went off');
  assert.equal(await visible(page, '#cams'), false);
  assert.deepEqual(errors, []);
});

test('the strip: the gate, hiding, dragging inside the stage and the kept place', async () => {
  const { page, double, errors } = await openCamRoom();
  await showState(page, double, state({ peers: [ANA, BEN, CAL], cameras: [101, 103] }));
  await page.evaluate(() => {
    window.__opened = [];
    HVApp.setCamGate({ hidden: (uid) => uid === 103 && window.__opened.indexOf(uid) < 0, open: (uid) => window.__opened.push(uid) });
  });
  for (const p of [101, 103]) {
    await double.sendChannel(recordedCamera(0, p));
    for (let i = 2; i < 6; i++) await double.sendChannel(recordedCamera(i, p));
  }
  await until(() => page.$$eval('#cams canvas', (cs) => cs.length === 1), 'Ana\'s picture');
  assert.equal(await page.getAttribute('#cams [data-cam="103"] .cam-show', 'title'),
    'Their camera is on. It stays hidden until you choose to see it.');
  await page.evaluate(() => document.fonts.ready);
  await expectScreen('cams-strip', await page.locator('#cams').screenshot({ animations: 'disabled' }));
  await page.click('#cams [data-cam="103"] .cam-show');
  assert.deepEqual(await page.evaluate(() => window.__opened), [103]);
  assert.equal(await page.$$eval('#cams canvas', (cs) => cs.length), 2, 'an opened tile shows the picture');

  const stage = await page.$eval('#stage', (s) => { const r = s.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  const grip = await page.$eval('#cams .cams-label', (g) => { const r = g.getBoundingClientRect(); return { x: r.x + 5, y: r.y + 5 }; });
  await page.mouse.move(grip.x, grip.y);
  await page.mouse.down();
  await page.mouse.move(grip.x - 5000, grip.y - 5000, { steps: 4 });
  await page.mouse.up();
  const box = await page.$eval('#cams', (s) => { const r = s.getBoundingClientRect(); return { x: r.x, y: r.y }; });
  assert.deepEqual([box.x, box.y], [stage.x, stage.y], 'dragged past the top left, it stays inside');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('hv.cams.pos'))), { x: 0, y: 0 });
  const grip2 = await page.$eval('#cams .cams-label', (g) => { const r = g.getBoundingClientRect(); return { x: r.x + 5, y: r.y + 5 }; });
  await page.mouse.move(grip2.x, grip2.y);
  await page.mouse.down();
  await page.mouse.move(grip2.x + 5000, grip2.y + 5000, { steps: 4 });
  await page.mouse.up();
  const far = await page.$eval('#cams', (s) => { const r = s.getBoundingClientRect(); return [r.right, r.bottom]; });
  assert.ok(far[0] <= stage.x + stage.w && far[0] > stage.x + stage.w - 1 && far[1] <= stage.y + stage.h && far[1] > stage.y + stage.h - 1,
    `dragged past the bottom right, it stays inside: ${far} in ${JSON.stringify(stage)}`);
  await page.mouse.move(stage.x + 10, stage.y + 10);
  assert.deepEqual(await page.$eval('#cams', (s) => { const r = s.getBoundingClientRect(); return [r.right, r.bottom]; }), far,
    'released, it no longer follows the pointer');

  await page.click('#cams [data-act="hide-cams"]');
  assert.equal(await visible(page, '#cams'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.cams.hidden')), '1');
  await page.reload();
  await settle(page);
  await showState(page, double, state({ peers: [ANA, BEN, CAL], cameras: [101] }));
  await double.sendChannel(recordedCamera(0, 101));
  await settle(page);
  assert.equal(await visible(page, '#cams'), false, 'hidden stays hidden');
  await page.evaluate(() => HVTest.setCamsShown(true));
  await page.clock.runFor(20);
  assert.equal(await visible(page, '#cams'), true);
  const kept = JSON.parse(await page.evaluate(() => localStorage.getItem('hv.cams.pos')));
  assert.deepEqual(await page.$eval('#cams', (s) => [s.style.left, s.style.top]), [`${kept.x}px`, `${kept.y}px`], 'the kept place');
  assert.deepEqual(errors, []);
});
