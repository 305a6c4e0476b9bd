// End to end: the screen view between two real programs. The host's X
// server shows a test picture and the host shares it; the viewer's
// WebKitGTK window shows it; once in control, a click at the picture's
// centre moves the host's pointer there and typed keys reach the window
// under it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { expectScreen } from '../lib/screens.mjs';
import { pastMutedHint, run, shareScreen, startPair, steadyScreenshot, stopAll, takeControl, waitFor, WEBKIT_MAX_SHARE } from './harness.mjs';
import { testWindow } from './xtools.mjs';

const SCREEN = { width: 1280, height: 800 };

let work;
let hostDisplay;
let host;
let viewer;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-screen-'));
  ({ hostDisplay, host, viewer } = await startPair(work, SCREEN));
  // No autorepeat on the host's X server: on a loaded machine a key-up can
  // land there past the repeat delay, and the repeats would read as more
  // typed keys. That every key-down gets its key-up is checked instead.
  await run('xset', ['r', 'off'], { ...process.env, DISPLAY: hostDisplay });
});

after(async () => {
  for (const d of [host, viewer]) if (d) await d.end();
  await stopAll();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test("the viewer sees the host's screen; in control, its click and keys reach the window at the picture's centre", async () => {
  // The test picture: coloured blocks on a grey desktop, a yellow window at the centre that prints its input.
  const others = [
    await testWindow(hostDisplay, ['--title', 'desktop', '--geometry', `${SCREEN.width}x${SCREEN.height}+0+0`, '--colour', 'c0c0c0']),
    await testWindow(hostDisplay, ['--title', 'red', '--geometry', '400x250+80+80', '--colour', 'ff0000']),
    await testWindow(hostDisplay, ['--title', 'blue', '--geometry', '360x200+820+120', '--colour', '0000ff']),
    await testWindow(hostDisplay, ['--title', 'green', '--geometry', '600x160+120+580', '--colour', '00a000']),
  ];
  const target = await testWindow(hostDisplay, ['--title', 'target', '--geometry', '240x120+520+340', '--colour', 'ffd000']);
  // The host's own window off the screen and no frame around it: the picture is the test picture alone.
  await host.setRect({ x: SCREEN.width, y: 0, width: 640, height: 400 });
  await host.execute('return HVShell.invoke("settings_set", {settings: {share_frame: false}}).then(() => true)');

  await shareScreen(host, viewer);
  await pastMutedHint(viewer);
  // Beside the picture's centre (the host's pointer is drawn there), the target's yellow.
  await viewer.until("const c = document.getElementById('video'); if (c.hidden || !c.width) return false;" +
    ' const d = c.getContext("2d").getImageData((c.width >> 1) + 40, c.height >> 1, 1, 1).data;' +
    ' return d[0] > 230 && d[1] > 190 && d[1] < 230 && d[2] < 40', 30000, 'the picture in the view',
    "const c = document.getElementById('video'); if (c.hidden || !c.width) return {hidden: c.hidden, width: c.width};" +
    ' const d = c.getContext("2d").getImageData((c.width >> 1) + 40, c.height >> 1, 1, 1).data;' +
    ' return {width: c.width, height: c.height, pixel: [d[0], d[1], d[2]], state: HVApp.state() && HVApp.state().status}');
  await expectScreen('webkit-screen-view', await steadyScreenshot(viewer), { maxShare: WEBKIT_MAX_SHARE });

  await takeControl(host, viewer);
  // A click at the centre of the view, where the picture's centre is.
  await viewer.click('#screen');
  const onHost = { ...process.env, DISPLAY: hostDisplay };
  const at = await waitFor("the host's pointer at the screen's centre", async () => {
    const v = Object.fromEntries((await run('xdotool', ['getmouselocation', '--shell'], onHost)).trim().split('\n').map((l) => l.split('=')));
    return Math.abs(v.X - SCREEN.width / 2) <= 1 && Math.abs(v.Y - SCREEN.height / 2) <= 1 && v;
  }, 20000);
  assert.ok(at);
  await target.lineStarting('button-down 1', 10000);
  // Typed keys: "h" and "v" (key symbols 0x68 and 0x76) as the window sees
  // them, each let go before the next is pressed: none stays down.
  await viewer.keys('hv');
  const keys = (lines) => lines.filter((l) => l.startsWith('key-')).map((l) => `${l.split(' ')[0]} ${l.split(' ')[2]}`).join(', ');
  const typed = (...syms) => syms.map((k) => `key-down ${k}, key-up ${k}`).join(', ');
  await waitFor('the typed keys', () => keys(target.lines) === typed(68, 76), 10000).catch(() => {});
  assert.equal(keys(target.lines), typed(68, 76), target.lines.join('; '));

  // At one pixel per pixel, Space held, a drag on the picture pans it and
  // sends nothing, nor the Space: whichever window is under the host's
  // pointer, a typed "x" (0x78) is the next input, beside at most the one
  // move to where the drag starts.
  await viewer.click('[data-view="actual"]');
  await viewer.execute("document.getElementById('screen').focus(); return true");
  const windows = [...others, target];
  const marks = windows.map((w) => w.lines.length);
  const since = () => windows.flatMap((w, i) => w.lines.slice(marks[i]));
  const r = await viewer.execute("const b = document.getElementById('screen').getBoundingClientRect(); return {x: b.x + b.width / 2, y: b.y + b.height / 2}");
  const cx = Math.round(r.x), cy = Math.round(r.y);
  const pause = { type: 'pause', duration: 0 };
  await viewer.actions([
    { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ' ' }, pause, pause, pause, pause, { type: 'keyUp', value: ' ' }] },
    { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      pause, { type: 'pointerMove', x: cx, y: cy, origin: 'viewport' }, { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: cx + 40, y: cy + 20, origin: 'viewport', duration: 200 }, { type: 'pointerUp', button: 0 }, pause,
    ] },
  ]);
  await viewer.keys('x');
  await waitFor('the typed "x"', () => keys(since()).includes('key-up 78'), 10000).catch(() => {});
  const after = since();
  assert.equal(keys(after), typed(78), after.join('; '));
  assert.ok(!after.some((l) => l.startsWith('button-')), after.join('; '));
  assert.ok(new Set(after.filter((l) => l.startsWith('motion '))).size <= 1, `the drag moved the host's pointer: ${after.join('; ')}`);
});
