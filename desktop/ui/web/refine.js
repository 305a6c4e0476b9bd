// Exact refinement tiles of the shared screen: the host sends lossless PNG
// pieces of parts of the picture that stopped changing; this store keeps
// which pieces still match the picture and draws them over it. Pure logic:
// PNG decoding is injected (off the main thread in the page), and so is the
// clock. Published as HVRefine and, under a module system, exported.
//
// Damage map (little-endian): u8 version 1, u8 flags (bit 0 = tile state
// starts again), u16 generation, u16 columns, u16 rows, then one bit per
// 64-pixel tile in row order, lowest bit first.
// Refinement payload: u8 version 1, u8 unused, u16 generation, u32 base frame
// id, u16 picture width, u16 picture height, u8 piece count, then per piece
// u16 x, u16 y, u8 w, u8 h, u16 PNG length, PNG bytes.
(function (root, make) {
  const api = make();
  if (root) root.HVRefine = api;
  if (typeof module === "object" && module && module.exports) module.exports = api;
})(typeof self !== "undefined" ? self : typeof globalThis !== "undefined" ? globalThis : null, function () {
  "use strict";

  const TILE = 64;
  const MAX_GRID = 1024;
  const PIECES_PER_TILE = 16;
  const MAX_PENDING = 256;
  const PENDING_MS = 3000;

  function bytesOf(data) {
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return null;
  }
  function u16(b, at) {
    return b[at] | (b[at + 1] << 8);
  }
  function u32(b, at) {
    return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
  }

  // Frame ids wrap at 2^32: a is not older than b when (a - b) mod 2^32 < 2^31.
  function notOlder(a, b) {
    return ((a - b) >>> 0) < 0x80000000;
  }

  function parseDamage(data) {
    const b = bytesOf(data);
    if (!b || b.length < 8 || b[0] !== 1) return null;
    const cols = u16(b, 4);
    const rows = u16(b, 6);
    if (cols === 0 || rows === 0 || cols > MAX_GRID || rows > MAX_GRID) return null;
    if (b.length !== 8 + Math.ceil((cols * rows) / 8)) return null;
    return { reset: (b[1] & 1) === 1, gen: u16(b, 2), cols, rows, bits: b.subarray(8) };
  }

  function parseMessage(data) {
    const b = bytesOf(data);
    if (!b || b.length < 13 || b[0] !== 1) return null;
    const gen = u16(b, 2);
    const base = u32(b, 4);
    const width = u16(b, 8);
    const height = u16(b, 10);
    const count = b[12];
    const pieces = [];
    let at = 13;
    for (let i = 0; i < count; i++) {
      if (at + 8 > b.length) return null;
      const x = u16(b, at);
      const y = u16(b, at + 2);
      const w = b[at + 4];
      const h = b[at + 5];
      const len = u16(b, at + 6);
      at += 8;
      if (at + len > b.length) return null;
      if (w === 0 || h === 0 || w > TILE || h > TILE) return null;
      if (x + w > width || y + h > height) return null;
      if (Math.floor(x / TILE) !== Math.floor((x + w - 1) / TILE)) return null;
      if (Math.floor(y / TILE) !== Math.floor((y + h - 1) / TILE)) return null;
      pieces.push({ x, y, w, h, png: b.subarray(at, at + len) });
      at += len;
    }
    if (at !== b.length) return null;
    return { gen, base, width, height, pieces };
  }

  function release(piece) {
    if (piece.bitmap && typeof piece.bitmap.close === "function") piece.bitmap.close();
  }

  // decode(png bytes) -> promise of a drawable bitmap; onShown() is called
  // when a message made pieces visible; now() -> milliseconds.
  function create(decode, onShown, now) {
    const clock = now || (() => Date.now());
    let last = null; // frame id of the last picture, none at first
    let runStart = 0;
    let gen = 0;
    let width = 0;
    let height = 0;
    let cols = 0;
    let tiles = []; // per tile: {changed: frame id, pieces: [{x, y, w, h, bitmap}]}
    let pending = []; // decoded payloads waiting for their picture: {msg, at}

    function dropPieces() {
      for (const t of tiles) {
        if (!t.pieces.length) continue;
        t.pieces.forEach(release);
        t.pieces = [];
      }
    }
    function dropPending(p) {
      p.msg.pieces.forEach(release);
    }

    function place(msg) {
      let shown = 0;
      for (const piece of msg.pieces) {
        const t = tiles[Math.floor(piece.x / TILE) + Math.floor(piece.y / TILE) * cols];
        if (!t || !notOlder(msg.base, t.changed)) {
          release(piece);
          continue;
        }
        const same = t.pieces.findIndex((q) => q.x === piece.x && q.y === piece.y);
        if (same >= 0) release(t.pieces.splice(same, 1)[0]);
        t.pieces.push(piece);
        while (t.pieces.length > PIECES_PER_TILE) release(t.pieces.shift());
        shown++;
      }
      return shown;
    }

    // Applies what waited for its picture; returns the number of pieces placed.
    function retry() {
      const t = clock();
      let shown = 0;
      const keep = [];
      for (const p of pending) {
        const m = p.msg;
        const fresh = t - p.at <= PENDING_MS;
        if (last !== null && m.gen === gen && m.width === width && m.height === height && notOlder(m.base, runStart)) {
          if (!fresh) dropPending(p);
          else if (notOlder(last, m.base)) shown += place(m);
          else keep.push(p);
        } else if (fresh && (last === null || (m.gen !== gen && !notOlder(last, m.base)))) {
          keep.push(p); // no picture yet, or a new run whose first picture is not shown yet
        } else {
          dropPending(p);
        }
      }
      pending = keep;
      return shown;
    }

    function onFrame(frameId, w, h, damage) {
      const id = frameId >>> 0;
      const map = damage && damage.length ? parseDamage(damage) : null;
      const wantCols = Math.ceil(w / TILE);
      const wantRows = Math.ceil(h / TILE);
      const reset = !map || last === null || id !== ((last + 1) >>> 0) || map.reset || map.gen !== gen ||
        w !== width || h !== height || map.cols !== wantCols || map.rows !== wantRows;
      if (reset) {
        dropPieces();
        runStart = id;
        gen = map ? map.gen : 0;
        width = w;
        height = h;
        cols = wantCols;
        // The same tiles again when the size stays (a reset on every picture
        // without a damage map would make them anew each time).
        if (tiles.length === wantCols * wantRows) {
          for (const t of tiles) t.changed = id;
        } else {
          tiles = [];
          for (let i = 0; i < wantCols * wantRows; i++) tiles.push({ changed: id, pieces: [] });
        }
      } else {
        for (let i = 0; i < tiles.length; i++) {
          if (map.bits[i >> 3] & (1 << (i & 7))) {
            tiles[i].changed = id;
            tiles[i].pieces.forEach(release);
            tiles[i].pieces = [];
          }
        }
      }
      last = id;
      return retry();
    }

    async function onMessage(data) {
      const msg = parseMessage(data);
      if (!msg) return 0;
      const decoded = await Promise.all(msg.pieces.map(async (p) => {
        try {
          const bitmap = await decode(p.png);
          return bitmap ? { x: p.x, y: p.y, w: p.w, h: p.h, bitmap } : null;
        } catch (e) {
          return null;
        }
      }));
      // The message as it waits: its pieces decoded, those that failed left out.
      pending.push({ msg: Object.assign({}, msg, { pieces: decoded.filter(Boolean) }), at: clock() });
      while (pending.length > MAX_PENDING) dropPending(pending.shift());
      const shown = retry();
      if (shown > 0 && onShown) onShown();
      return shown;
    }

    function draw(ctx, ox, oy) {
      for (const t of tiles) {
        for (const p of t.pieces) ctx.drawImage(p.bitmap, ox + p.x, oy + p.y);
      }
    }

    function clear() {
      dropPieces();
      pending.forEach(dropPending);
      pending = [];
      tiles = [];
      last = null;
    }

    function count() {
      return tiles.reduce((n, t) => n + (t.pieces.length > 0 ? 1 : 0), 0);
    }

    return { onFrame, onMessage, draw, clear, count };
  }

  return Object.freeze({ TILE, parseDamage, parseMessage, create, notOlder });
});
