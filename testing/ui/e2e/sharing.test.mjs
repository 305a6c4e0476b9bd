// End to end: a member controlling the sharing host. The host and the
// viewer are both the real program (hv-dev-session --automation), each on
// an X server of its own; the host shares its whole screen, once without a
// compositing manager and once under xcompmgr. The helper windows are read
// from the host's X server: their geometry through xdotool, the screen's
// pixels through xwd, a click through a window below.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { run, shareScreen, startPair, stopAll, takeControl, waitFor } from './harness.mjs';
import { pixelAt, screenImage, testWindow, windowsNamed } from './xtools.mjs';

const SCREEN = { width: 1280, height: 800 };
const CONTROL_TITLE = 'Halvern Session - remote control';

for (const composited of [false, true]) {
  describe(composited ? 'under xcompmgr' : 'without a compositing manager', () => {
    let work;
    let hostDisplay;
    let host;
    let viewer;

    before(async () => {
      work = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-sharing-'));
      ({ hostDisplay, host, viewer } = await startPair(work, SCREEN, { composited }));
    });

    after(async () => {
      for (const d of [host, viewer]) if (d) await d.end();
      await stopAll();
      if (work) fs.rmSync(work, { recursive: true, force: true });
    });

    test('a member in control brings up the banner and edge at their geometry; the shared screen shows through', async () => {
      // A grey desktop (a dark screen is not sent), a red window inside the
      // frame and a green one under the edge's left strip that prints its clicks.
      await testWindow(hostDisplay, ['--title', 'desktop', '--geometry', `${SCREEN.width}x${SCREEN.height}+0+0`, '--colour', 'c0c0c0']);
      await testWindow(hostDisplay, ['--title', 'below-frame', '--geometry', '200x150+300+100', '--colour', 'ff0000']);
      const below = await testWindow(hostDisplay, ['--title', 'below-edge', '--geometry', '200x200+0+300', '--colour', '00ff00']);
      // The host's own window (its dark room would pause the share) in the lower right quarter.
      await host.setRect({ x: SCREEN.width / 2, y: SCREEN.height / 2, width: SCREEN.width / 2, height: SCREEN.height / 2 });

      await shareScreen(host, viewer);
      await takeControl(host, viewer);

      // The edge around the shared screen; the banner centred on it, 10 px
      // below its top: 52 px high as made (420 px wide, up to 560 as the name
      // needs), or its page's compact 44 px high form (236 px wide and up to
      // 320 for a long name) after 5 s.
      const edge = { x: 0, y: 0, ...SCREEN };
      let seen = [];
      const placed = async () => {
        seen = (await windowsNamed(hostDisplay, CONTROL_TITLE)).map(({ x, y, width, height }) => ({ x, y, width, height }));
        seen.sort((a, b) => b.width - a.width);
        const [e, banner] = seen;
        return seen.length === 2 && JSON.stringify(e) === JSON.stringify(edge) && banner.y === 10 &&
          Math.abs(banner.x + banner.width / 2 - SCREEN.width / 2) <= 2;
      };
      await waitFor('the banner and edge', placed, 30000).catch(() => {});
      assert.equal(seen.length, 2, JSON.stringify(seen));
      assert.deepEqual(seen[0], edge);
      const banner = seen[1];
      assert.equal(banner.y, 10, JSON.stringify(banner));
      assert.ok(Math.abs(banner.x + banner.width / 2 - SCREEN.width / 2) <= 2, JSON.stringify(banner));
      assert.ok((banner.height === 52 && banner.width >= 420 && banner.width <= 560) ||
        (banner.height === 44 && banner.width >= 236 && banner.width <= 320),
        JSON.stringify(banner));
      if (!composited) {
        // Nothing shows through without a compositor: the bar fills its window
        // square, its corner drawn as its left edge is, where a clear rounded
        // corner would come out black.
        const mid = banner.y + Math.floor(banner.height / 2);
        let image;
        await waitFor('the banner drawn', async () => (image = await screenImage(hostDisplay)).at(banner.x, mid) !== 0, 20000)
          .catch(() => {});
        assert.equal(image.at(banner.x, banner.y).toString(16), image.at(banner.x, mid).toString(16), 'the corner');
      }

      // The windows below show inside the frame and the edge, their border
      // strips are drawn, and a click on the edge's strip goes below.
      await waitFor('the red window through the frame and edge', async () => (await pixelAt(hostDisplay, 400, 175)) === 0xff0000, 20000);
      // The strip is drawn once the edge's page has painted.
      let shot;
      await waitFor('the edge strip', async () => (shot = await screenImage(hostDisplay)).at(1, 400) !== 0x00ff00, 20000).catch(() => {});
      assert.notEqual(shot.at(1, 400), 0x00ff00, 'the strip is drawn');
      assert.equal(shot.at(20, 400), 0x00ff00);
      await run('xdotool', ['mousemove', '1', '400', 'click', '1'], { ...process.env, DISPLAY: hostDisplay });
      await below.lineStarting('button-down 1', 10000);
    });
  });
}
