import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './load.mjs';

const V = loadModule('viewmath.js');

function near(got, want, what = '') {
  for (const k of Object.keys(want)) {
    assert.ok(Math.abs(got[k] - want[k]) < 1e-6, `${what} ${k}: got ${got[k]}, want ${want[k]}`);
  }
}
const view = (v) => Object.assign({}, V.defaults, v);

test('the source rectangle is the region clamped into the picture, else the whole picture', () => {
  const cases = [
    ['region', view({ mode: 'region', region: { x: 0.25, y: 0.5, w: 0.5, h: 0.25 } }), { sx: 250, sy: 400, sw: 500, sh: 200 }],
    ['region past the right edge', view({ mode: 'region', region: { x: 0.8, y: 0, w: 0.5, h: 1 } }), { sx: 800, sw: 200, sh: 800 }],
    ['region of no size is one pixel', view({ mode: 'region', region: { x: 0.5, y: 0.5, w: 0, h: 0 } }), { sw: 1, sh: 1 }],
    ['region mode without a region', view({ mode: 'region' }), { sx: 0, sy: 0, sw: 1000, sh: 800 }],
    ['a region outside region mode', view({ mode: 'fit', region: { x: 0.5, y: 0.5, w: 0.1, h: 0.1 } }), { sx: 0, sw: 1000 }],
  ];
  for (const [name, v, want] of cases) near(V.sourceRect(1000, 800, v), want, name);
});

test('layout places the picture for each mode', () => {
  const fillDw = 1920 * (1000 / 1080);
  const cases = [
    ['fit, same shape', [960, 540, 1920, 1080, view({}), 1], { scale: 0.5, dx: 0, dy: 0, dw: 960, dh: 540 }],
    ['fit, bars above and below', [1000, 1000, 1920, 1080, view({}), 1], { scale: 1000 / 1920, dx: 0, dy: 218.75, dh: 562.5 }],
    ['fill, centred', [1000, 1000, 1920, 1080, view({ mode: 'fill' }), 1], { dx: (1000 - fillDw) / 2, dy: 0, dh: 1000 }],
    ['fill, panned from the centre', [1000, 1000, 1920, 1080, view({ mode: 'fill', panX: 100 }), 1],
      { dx: (1000 - fillDw) / 2 - 100 }],
    ['fill, pan held at the edge', [1000, 1000, 1920, 1080, view({ mode: 'fill', panX: 1e6, panY: 50 }), 1],
      { dx: 1000 - fillDw, dy: 0 }],
    ['fillw, fits: centred', [1000, 1000, 1920, 1080, view({ mode: 'fillw', panY: 40 }), 1], { dx: 0, dw: 1000, dy: 218.75 }],
    ['fillw, taller: panned', [1000, 400, 1920, 1080, view({ mode: 'fillw', panY: 50 }), 1], { dy: -50 }],
    ['fillw, pan not below 0', [1000, 400, 1920, 1080, view({ mode: 'fillw', panY: -5 }), 1], { dy: 0 }],
    ['fillw, pan not past the end', [1000, 400, 1920, 1080, view({ mode: 'fillw', panY: 999 }), 1], { dy: -162.5 }],
    ['actual on a ratio-2 display', [800, 600, 1920, 1080, view({ mode: 'actual', panX: 100 }), 2],
      { scale: 0.5, dw: 960, dx: -100, dy: 30 }],
    ['actual, zoom 10 lays out at 4', [800, 600, 1920, 1080, view({ mode: 'actual', zoom: 10 }), 1], { scale: 4 }],
    ['actual, zoom 0.1 lays out at 0.25', [800, 600, 1920, 1080, view({ mode: 'actual', zoom: 0.1 }), 1],
      { scale: 0.25, dx: 160, dy: (600 - 270) / 2 }],
    ['region fills the element', [960, 540, 1920, 1080, view({ mode: 'region', region: { x: 0.5, y: 0.5, w: 0.5, h: 0.5 } }), 1],
      { sx: 960, sy: 540, scale: 1, dx: 0, dy: 0, dw: 960 }],
  ];
  for (const [name, args, want] of cases) near(V.layout(...args), want, name);
});

test('a point in the view maps back to the host screen; the black bars map to nothing', () => {
  const fit = V.layout(1000, 1000, 1920, 1080, view({}), 1);
  assert.equal(V.toSource({ x: 500, y: 100 }, fit, 1920, 1080), null, 'bar above');
  assert.equal(V.toSource({ x: 500, y: 900 }, fit, 1920, 1080), null, 'bar below');
  near(V.toSource({ x: 500, y: 500 }, fit, 1920, 1080), { x: 0.5, y: 0.5 });
  near(V.toSource({ x: 0, y: 218.75 }, fit, 1920, 1080), { x: 0, y: 0 });
  near(V.toSource({ x: 1000, y: 781.25 }, fit, 1920, 1080), { x: 1, y: 1 });

  // The inversion holds in every mode: a host position drawn at an element
  // point comes back from it.
  const views = [view({}), view({ mode: 'fill', panX: -120, panY: 30 }), view({ mode: 'fillw', panY: 80 }),
    view({ mode: 'actual', zoom: 1.5, panX: 300, panY: 200 }),
    view({ mode: 'region', region: { x: 0.1, y: 0.2, w: 0.3, h: 0.4 } })];
  for (const v of views) {
    const L = V.layout(900, 500, 1920, 1080, v, 1.25);
    for (const p of [{ x: 0.2, y: 0.3 }, { x: 0.35, y: 0.5 }]) {
      const ex = L.dx + (p.x * 1920 - L.sx) * L.scale;
      const ey = L.dy + (p.y * 1080 - L.sy) * L.scale;
      if (ex < 0 || ey < 0 || ex > 900 || ey > 500) continue;
      near(V.toSource({ x: ex, y: ey }, L, 1920, 1080), p, v.mode);
    }
  }
});

test('zooming keeps the picture point under the pointer still', () => {
  const pt = { x: 250, y: 400 };
  const before = view({});
  const under = V.toSource(pt, V.layout(1000, 1000, 1920, 1080, before, 1), 1920, 1080);
  const after = V.zoomAt(before, 2, pt, 1000, 1000, 1920, 1080, 1);
  assert.equal(after.mode, 'actual');
  assert.equal(after.zoom, 2);
  near(V.toSource(pt, V.layout(1000, 1000, 1920, 1080, after, 1), 1920, 1080), under);

  // On a ratio-2 display, zooming in again from there.
  const again = V.zoomAt(after, 1.5, pt, 1000, 1000, 1920, 1080, 2);
  const under2 = V.toSource(pt, V.layout(1000, 1000, 1920, 1080, after, 2), 1920, 1080);
  near(V.toSource(pt, V.layout(1000, 1000, 1920, 1080, again, 2), 1920, 1080), under2);

  assert.equal(V.zoomAt(view({ mode: 'actual', zoom: 3 }), 2, pt, 1000, 1000, 1920, 1080, 1).zoom, 4);
  assert.equal(V.zoomAt(view({ mode: 'actual', zoom: 0.3 }), 0.5, pt, 1000, 1000, 1920, 1080, 1).zoom, 0.25);
  // A point on the black bar zooms about the picture's centre.
  const bar = V.zoomAt(before, 2, { x: 100, y: 50 }, 1000, 1000, 1920, 1080, 1);
  near(bar, { panX: 0.5 * 1920 * 2 - 100, panY: 0.5 * 1080 * 2 - 50 });
});

test('region presets', () => {
  near(V.preset('square', 1920, 1080), { x: (1 - 0.5625) / 2, y: 0, w: 0.5625, h: 1 }, 'square');
  near(V.preset('16:9', 1920, 1200), { x: 0, y: 0.05, w: 1, h: 0.9 }, '16:10 screen');
  near(V.preset('16:9', 2560, 1080), { x: 0.125, y: 0, w: 0.75, h: 1 }, 'wide screen');
  near(V.preset('16:9', 1920, 1080), { x: 0, y: 0, w: 1, h: 1 }, '16:9 screen');
  assert.deepEqual(V.preset('daw', 1920, 1080, { x: 0.1, y: 0.2, w: 0.5, h: 0.6 }), { x: 0.1, y: 0.2, w: 0.5, h: 0.6 });
  assert.equal(V.preset('daw', 1920, 1080, null), null);
  assert.equal(V.preset('draw', 1920, 1080), null);
});

test('the needed size never asks for more device pixels than are shown', () => {
  const cases = [
    ['fit on a ratio-2 display', [960, 540, 1920, 1080, view({}), 2], { w: 1920, h: 1080 }],
    ['fit at ratio 1', [960, 540, 1920, 1080, view({}), 1], { w: 960, h: 540 }],
    ['rounded up', [1000, 1000, 1920, 1080, view({}), 1], { w: 1000, h: 563 }],
    ['zoomed in: the whole picture', [800, 600, 1920, 1080, view({ mode: 'actual', zoom: 2 }), 1], { w: 1920, h: 1080 }],
    ['zoomed out', [800, 600, 1920, 1080, view({ mode: 'actual', zoom: 0.5 }), 1], { w: 960, h: 540 }],
  ];
  for (const [name, args, want] of cases) assert.deepEqual(V.neededSize(...args), want, name);
});

test('panning and centring', () => {
  const fill = view({ mode: 'fill', panX: 10, panY: -5 });
  const Lfill = V.layout(1000, 1000, 1920, 1080, fill, 1);
  near(V.panBy(fill, Lfill, 30, 7), { panX: 40, panY: 2 });
  const actual = view({ mode: 'actual', panX: 1e6, panY: 20 });
  const Lact = V.layout(800, 600, 1920, 1080, actual, 1);
  // The pan the layout could use, moved by the drag.
  near(V.panBy(actual, Lact, -30, 5), { panX: 1920 - 800 - 30, panY: 25 });
  const fit = view({});
  assert.deepEqual(V.panBy(fit, V.layout(800, 600, 1920, 1080, fit, 1), 30, 30), fit);

  const p = { x: 0.6, y: 0.5 }; // a fill of this element crops only the sides
  for (const v of [view({ mode: 'fill' }), view({ mode: 'actual', zoom: 2 })]) {
    const centred = V.centerOn(v, V.layout(800, 600, 1920, 1080, v, 1), p, 800, 600, 1920, 1080);
    near(V.toSource({ x: 400, y: 300 }, V.layout(800, 600, 1920, 1080, centred, 1), 1920, 1080), p, v.mode);
  }
  assert.deepEqual(V.centerOn(fit, V.layout(800, 600, 1920, 1080, fit, 1), p, 800, 600, 1920, 1080), fit);
});

test('the part in view', () => {
  const cases = [
    ['fit shows everything', [960, 540, 1920, 1080, view({})], { x: 0, y: 0, w: 1, h: 1 }],
    ['actual, panned to the middle', [960, 540, 1920, 1080, view({ mode: 'actual', panX: 480, panY: 270 })],
      { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }],
    ['region', [960, 540, 1920, 1080, view({ mode: 'region', region: { x: 0.5, y: 0.25, w: 0.25, h: 0.5 } })],
      { x: 0.5, y: 0.25, w: 0.25, h: 0.5 }],
    ['fill crops the sides', [1080, 1080, 1920, 1080, view({ mode: 'fill' })], { x: 0.21875, y: 0, w: 0.5625, h: 1 }],
  ];
  for (const [name, [ew, eh, vw, vh, v], want] of cases) {
    near(V.visibleRect(V.layout(ew, eh, vw, vh, v, 1), ew, eh, vw, vh), want, name);
  }
});
