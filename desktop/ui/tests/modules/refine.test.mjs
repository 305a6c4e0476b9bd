import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './load.mjs';

const R = loadModule('refine.js');

const hex = (s) => Uint8Array.from(s.replace(/\s+/g, '').match(/../g) || [], (h) => parseInt(h, 16));
const le16 = (v) => [v & 255, (v >> 8) & 255];
const le32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];

// A damage map: the tiles in `changed` marked.
function damage({ gen = 5, cols = 2, rows = 1, changed = [], reset = false, version = 1, extra = 0 } = {}) {
  const bits = new Array(Math.ceil((cols * rows) / 8) + extra).fill(0);
  for (const t of changed) bits[t >> 3] |= 1 << (t & 7);
  return Uint8Array.from([version, reset ? 1 : 0, ...le16(gen), ...le16(cols), ...le16(rows), ...bits]);
}
// A refinement payload; each piece's PNG is one byte naming it.
function payload({ gen = 5, base = 10, w = 128, h = 64, pieces = [] } = {}) {
  const out = [1, 0, ...le16(gen), ...le32(base), ...le16(w), ...le16(h), pieces.length];
  for (const p of pieces) {
    const png = p.png || [p.name ?? 1];
    out.push(...le16(p.x), ...le16(p.y), p.w ?? 8, p.h ?? 8, ...le16(png.length), ...png);
  }
  return Uint8Array.from(out);
}

test('damage maps: layout and every rejection', () => {
  assert.deepEqual({ ...R.parseDamage(hex('01 01 0700 0300 0200 05')), bits: undefined },
    { reset: true, gen: 7, cols: 3, rows: 2, bits: undefined });
  assert.deepEqual([...R.parseDamage(hex('01 00 0000 0900 0100 ff 01')).bits], [0xff, 0x01]);
  assert.ok(R.parseDamage(damage({ cols: 1024, rows: 1 })), 'largest grid');
  const bad = [
    ['shorter than the head', hex('01 00 0000 0100 01')],
    ['version 2', damage({ version: 2 })],
    ['no columns', damage({ cols: 0 })],
    ['no rows', damage({ rows: 0 })],
    ['1025 columns', damage({ cols: 1025, rows: 1 })],
    ['1025 rows', damage({ cols: 1, rows: 1025 })],
    ['bits cut short', damage({ cols: 9, rows: 1 }).subarray(0, 9)],
    ['a byte too many', damage({ extra: 1 })],
  ];
  for (const [name, bytes] of bad) assert.equal(R.parseDamage(bytes), null, name);
});

test('refinement payloads: layout and every rejection', () => {
  const msg = R.parseMessage(hex('01 00 0600 0a000000 8000 4000 02' +
    '4000 0000 40 40 0200 aabb' + '0800 1000 04 02 0000'));
  assert.equal(msg.gen, 6);
  assert.equal(msg.base, 10);
  assert.equal(msg.width, 128);
  assert.equal(msg.height, 64);
  assert.deepEqual(msg.pieces.map((p) => [p.x, p.y, p.w, p.h, [...p.png]]),
    [[64, 0, 64, 64, [0xaa, 0xbb]], [8, 16, 4, 2, []]]);
  assert.deepEqual(R.parseMessage(payload()).pieces, [], 'no pieces');
  assert.equal(R.parseMessage(payload({ base: 0xffffffff })).base, 0xffffffff);

  const full = payload({ pieces: [{ x: 0, y: 0, png: [1, 2, 3] }] });
  const bad = [
    ['12 bytes', payload().subarray(0, 12)],
    ['version 2', Uint8Array.from([2, ...payload().subarray(1)])],
    ['piece head past the end', Uint8Array.from([...payload().subarray(0, 12), 1, 0, 0, 0])],
    ['PNG past the end', full.subarray(0, full.length - 1)],
    ['a byte left over', Uint8Array.from([...full, 0])],
    ['width 0', payload({ pieces: [{ x: 0, y: 0, w: 0 }] })],
    ['height 0', payload({ pieces: [{ x: 0, y: 0, h: 0 }] })],
    ['width 65', payload({ w: 256, pieces: [{ x: 0, y: 0, w: 65 }] })],
    ['height 65', payload({ h: 256, pieces: [{ x: 0, y: 0, h: 65 }] })],
    ['past the right edge', payload({ w: 100, pieces: [{ x: 96, y: 0, w: 8 }] })],
    ['past the bottom', payload({ h: 60, pieces: [{ x: 0, y: 56, h: 8 }] })],
    ['across a tile column', payload({ pieces: [{ x: 60, y: 0, w: 8 }] })],
    ['across a tile row', payload({ h: 128, pieces: [{ x: 0, y: 63, h: 2 }] })],
  ];
  for (const [name, bytes] of bad) assert.equal(R.parseMessage(bytes), null, name);
  assert.ok(R.parseMessage(payload({ w: 100, h: 60, pieces: [{ x: 92, y: 52, w: 8, h: 8 }] })), 'flush with the corner');
});

// A store over fake bitmaps ({name}), a hand-driven clock and a context that
// records what is drawn where.
function rig() {
  const t = { now: 1000, shown: 0, closed: [] };
  const decode = async (png) => {
    if (png[0] === 0xee) throw new Error('bad png');
    return { name: png[0], close() { t.closed.push(png[0]); } };
  };
  t.store = R.create(decode, () => t.shown++, () => t.now);
  t.drawn = () => {
    const calls = [];
    t.store.draw({ drawImage: (b, x, y) => calls.push([b.name, x, y]) }, 100, 50);
    return calls;
  };
  return t;
}

test('pieces of a shown picture are drawn at their place until their tile changes', async () => {
  const t = rig();
  t.store.onFrame(10, 128, 64, damage());
  assert.equal(await t.store.onMessage(payload({ base: 10, pieces: [{ x: 0, y: 0, name: 1 }, { x: 72, y: 8, name: 2 }] })), 2);
  assert.equal(t.shown, 1);
  assert.equal(t.store.count(), 2);
  assert.deepEqual(t.drawn(), [[1, 100, 50], [2, 172, 58]]);

  t.store.onFrame(11, 128, 64, damage({ changed: [1] }));
  assert.deepEqual(t.drawn(), [[1, 100, 50]]);
  assert.deepEqual(t.closed, [2]);
  // Pieces made from a picture before the tile's change are stale.
  assert.equal(await t.store.onMessage(payload({ base: 10, pieces: [{ x: 64, y: 0, name: 3 }] })), 0);
  assert.equal(t.shown, 1);
  assert.equal(await t.store.onMessage(payload({ base: 11, pieces: [{ x: 64, y: 0, name: 4 }] })), 1);
  assert.equal(t.store.count(), 2);
});

test('every reset drops every piece', async () => {
  const cases = [
    ['no damage map', [11, 128, 64, null]],
    ['an unreadable damage map', [11, 128, 64, damage().subarray(0, 7)]],
    ['a frame id jump', [12, 128, 64, damage()]],
    ['an older frame', [9, 128, 64, damage()]],
    ['the reset bit', [11, 128, 64, damage({ reset: true })]],
    ['another generation', [11, 128, 64, damage({ gen: 6 })]],
    ['another size', [11, 192, 64, damage({ cols: 3 })]],
    ['a map that does not fit the picture', [11, 128, 64, damage({ cols: 1, rows: 2 })]],
  ];
  for (const [name, frame] of cases) {
    const t = rig();
    t.store.onFrame(10, 128, 64, damage());
    await t.store.onMessage(payload({ pieces: [{ x: 0, y: 0 }, { x: 64, y: 0 }] }));
    assert.equal(t.store.count(), 2, name);
    t.store.onFrame(...frame);
    assert.equal(t.store.count(), 0, name);
  }
});

test('frame ids wrap: the picture after 2^32 - 1 is 0', async () => {
  const t = rig();
  t.store.onFrame(0xfffffffe, 128, 64, damage());
  t.store.onFrame(0xffffffff, 128, 64, damage({ changed: [0] }));
  assert.equal(await t.store.onMessage(payload({ base: 0xffffffff, pieces: [{ x: 0, y: 0 }, { x: 64, y: 0 }] })), 2);
  t.store.onFrame(0, 128, 64, damage());
  assert.equal(t.store.count(), 2, 'no reset across the wrap');
  // A payload made before the run started (base older across the wrap) is not applied.
  t.store.onFrame(5, 128, 64, damage());
  assert.equal(await t.store.onMessage(payload({ base: 0xfffffffd, pieces: [{ x: 8, y: 8 }] })), 0);
  assert.equal(t.store.count(), 0);
});

test('a payload waits for its picture up to 3 s', async () => {
  const t = rig();
  t.store.onFrame(10, 128, 64, damage());
  assert.equal(await t.store.onMessage(payload({ base: 11, pieces: [{ x: 0, y: 0 }] })), 0);
  t.now += 3000;
  assert.equal(t.store.onFrame(11, 128, 64, damage()), 1, 'applied when its picture is shown');
  assert.equal(t.store.count(), 1);

  await t.store.onMessage(payload({ base: 12, pieces: [{ x: 64, y: 0, name: 9 }] }));
  t.now += 3001;
  assert.equal(t.store.onFrame(12, 128, 64, damage()), 0, 'dropped after 3 s');
  assert.deepEqual(t.closed, [9]);
});

test('a payload of a new run waits for that run; an old run is dropped', async () => {
  const t = rig();
  t.store.onFrame(10, 128, 64, damage());
  await t.store.onMessage(payload({ gen: 6, base: 12, pieces: [{ x: 0, y: 0, name: 1 }] }));
  await t.store.onMessage(payload({ gen: 4, base: 9, pieces: [{ x: 0, y: 0, name: 2 }] }));
  assert.deepEqual(t.closed, [2]);
  t.store.onFrame(11, 128, 64, damage());
  t.store.onFrame(12, 128, 64, damage({ gen: 6, reset: true }));
  assert.equal(t.store.count(), 1);
  // A payload before any picture waits too.
  const u = rig();
  await u.store.onMessage(payload({ base: 3, pieces: [{ x: 0, y: 0 }] }));
  assert.equal(u.store.onFrame(3, 128, 64, damage()), 1);
});

test('a tile keeps 16 pieces, one per place; a PNG that fails is dropped alone', async () => {
  const t = rig();
  t.store.onFrame(10, 128, 64, damage());
  await t.store.onMessage(payload({ pieces: [{ x: 0, y: 0, name: 1 }, { x: 8, y: 0, png: [0xee] }] }));
  assert.deepEqual(t.drawn(), [[1, 100, 50]]);
  await t.store.onMessage(payload({ pieces: [{ x: 0, y: 0, name: 2 }] }));
  assert.deepEqual(t.drawn(), [[2, 100, 50]], 'same place replaces');
  const pieces = [];
  for (let i = 0; i < 17; i++) pieces.push({ x: (i % 8) * 8, y: Math.floor(i / 8) * 8, name: 10 + i });
  await t.store.onMessage(payload({ pieces }));
  assert.deepEqual(t.drawn().map(([n]) => n), Array.from({ length: 16 }, (_, i) => 11 + i), 'the oldest went');
  assert.deepEqual(t.closed, [1, 2, 10]);
  assert.equal(t.store.count(), 1);
});

test('at most 256 payloads wait; clear forgets everything', async () => {
  const t = rig();
  t.store.onFrame(10, 128, 64, damage());
  for (let i = 0; i < 257; i++) await t.store.onMessage(payload({ base: 11, pieces: [{ x: 0, y: 0, name: i % 200 }] }));
  assert.deepEqual(t.closed, [0], 'the oldest waiting payload went');
  t.store.clear();
  assert.equal(t.closed.length, 257);
  assert.equal(t.store.onFrame(11, 128, 64, damage()), 0);
  assert.equal(t.store.count(), 0);
});
