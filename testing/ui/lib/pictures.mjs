// Video channel messages for the screen view's tests, written from the
// channel's documented layout: screen pictures (types 1 and 2) with their
// crop and damage map, and refinement tiles (type 4) with real PNG pieces.
import fs from 'node:fs';

import { load } from './modules.mjs';
import { RECORDING } from './room_page.mjs';

// The recorded H.264 pictures (320 x 180), in order: frames 0 and 1 are keys.
export const RECORDED = fs.readFileSync(RECORDING, 'utf8').trim().split('\n').map((l) => JSON.parse(l))
  .filter((l) => l.channel).map((l) => Buffer.from(l.channel, 'base64'));

export function screenMessage({ type = 2, key = true, w, h, frame = 0, crop = null, damage = null, data }) {
  const dmg = damage || Buffer.alloc(0);
  const head = Buffer.alloc(24);
  head[0] = type;
  head[1] = key ? 1 : 0;
  head.writeUInt16LE(w, 2);
  head.writeUInt16LE(h, 4);
  head.writeUInt16LE(dmg.length, 6);
  head.writeUInt32LE(frame >>> 0, 8);
  if (crop) crop.forEach((v, i) => head.writeUInt16LE(v, 12 + 2 * i));
  return Buffer.concat([head, dmg, data]);
}

export function rgba(w, h, [r, g, b]) {
  const out = Buffer.alloc(w * h * 4);
  for (let i = 0; i < w * h; i++) out.set([r, g, b, 255], i * 4);
  return out;
}

// A damage map: `changed` lists the tiles (row order) that changed.
export function damageMap({ reset = false, gen = 1, cols, rows, changed = [] }) {
  const bits = Buffer.alloc(Math.ceil((cols * rows) / 8));
  for (const i of changed) bits[i >> 3] |= 1 << (i & 7);
  const head = Buffer.alloc(8);
  head[0] = 1;
  head[1] = reset ? 1 : 0;
  head.writeUInt16LE(gen, 2);
  head.writeUInt16LE(cols, 4);
  head.writeUInt16LE(rows, 6);
  return Buffer.concat([head, bits]);
}

export async function png(w, h, colour) {
  const pngjs = await load('pngjs');
  const PNG = pngjs.PNG || pngjs.default.PNG;
  const img = new PNG({ width: w, height: h });
  rgba(w, h, colour).copy(img.data);
  return PNG.sync.write(img);
}

// A type 4 message: pieces [{x, y, w, h, png}] over frame `base`.
export function tilesMessage({ gen = 1, base, w, h, pieces }) {
  const parts = [Buffer.from([4, 0, 0, 0, 0, 0, 0, 0])];
  const head = Buffer.alloc(13);
  head[0] = 1;
  head.writeUInt16LE(gen, 2);
  head.writeUInt32LE(base >>> 0, 4);
  head.writeUInt16LE(w, 8);
  head.writeUInt16LE(h, 10);
  head[12] = pieces.length;
  parts.push(head);
  for (const p of pieces) {
    const ph = Buffer.alloc(8);
    ph.writeUInt16LE(p.x, 0);
    ph.writeUInt16LE(p.y, 2);
    ph[4] = p.w;
    ph[5] = p.h;
    ph.writeUInt16LE(p.png.length, 6);
    parts.push(ph, p.png);
  }
  return Buffer.concat(parts);
}

// The recorded picture `i` as frame `frame` (its key flag kept unless given).
export function recorded(i, frame, key) {
  const m = Buffer.from(RECORDED[i]);
  m.writeUInt32LE(frame >>> 0, 8);
  if (key !== undefined) m[1] = key ? 1 : 0;
  return m;
}

// A type 3 message: one camera picture of peer `peer` (12-byte head).
export function cameraMessage({ peer, key = true, w = 320, h = 180, data }) {
  const head = Buffer.alloc(12);
  head[0] = 3;
  head[1] = key ? 1 : 0;
  head.writeUInt16LE(w, 2);
  head.writeUInt16LE(h, 4);
  head.writeUInt32LE(peer >>> 0, 8);
  return Buffer.concat([head, data]);
}

// The recorded picture `i` as peer `peer`'s camera picture.
export function recordedCamera(i, peer) {
  const m = RECORDED[i];
  return cameraMessage({ peer, key: m[1] === 1, w: m.readUInt16LE(2), h: m.readUInt16LE(4), data: m.subarray(24 + m.readUInt16LE(6)) });
}
