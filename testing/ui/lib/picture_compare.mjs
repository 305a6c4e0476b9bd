// Compares a screenshot with its reference the way a browser update leaves
// it: a pixel matches when its colour is within `threshold` (the YIQ distance
// pixelmatch uses, 0..1) of some pixel, or of a blend of two, in the square
// `shift` pixels around the same place in the other picture, both ways. So
// antialiasing, font hinting and rounding, sub-pixel text placement (a line
// of large text drifts by up to 2 px when glyphs are placed at fractions of
// a pixel) and slight colour rounding pass. The pixels left over are grouped
// into regions, those at most `gap` pixels apart joined (the glyphs of one
// changed word or line are one region); the pictures differ when any region
// is larger than `maxRegion` pixels (a moved, missing, resized or recoloured
// element leaves at least one large region, rendering noise scattered
// specks). Sizes may differ by `maxSizeChange` pixels a side (a line box a
// pixel taller); the common top-left part is compared. Exact places are for
// box checks: a dark panel a few levels lighter, or an element 2 px off,
// passes here.
export const COMPARE_DEFAULTS = Object.freeze({ threshold: 0.1, shift: 2, gap: 2, maxRegion: 40, maxSizeChange: 2 });

// The largest YIQ distance squared (pixelmatch's normalisation).
const MAX_YIQ_DELTA = 35215;

// Y, I and Q planes of an RGBA picture, blended over white.
function yiqPlanes({ width, height, data }) {
  const n = width * height;
  const y = new Float32Array(n);
  const i = new Float32Array(n);
  const q = new Float32Array(n);
  for (let p = 0; p < n; p++) {
    const a = data[4 * p + 3] / 255;
    const r = 255 + (data[4 * p] - 255) * a;
    const g = 255 + (data[4 * p + 1] - 255) * a;
    const b = 255 + (data[4 * p + 2] - 255) * a;
    y[p] = r * 0.29889531 + g * 0.58662247 + b * 0.11448223;
    i[p] = r * 0.59597799 - g * 0.2741761 - b * 0.32180189;
    q[p] = r * 0.21147017 - g * 0.52261711 + b * 0.31114694;
  }
  return { width, height, y, i, q };
}

const WY = 0.5053;
const WI = 0.299;
const WQ = 0.1957;

function close(a, pa, b, pb, maxDelta) {
  const dy = a.y[pa] - b.y[pb];
  const di = a.i[pa] - b.i[pb];
  const dq = a.q[pa] - b.q[pb];
  return WY * dy * dy + WI * di * di + WQ * dq * dq <= maxDelta;
}

// Whether colour `pa` of `a` lies within `maxDelta` of the line between
// colours `p1` and `p2` of `b` (an edge drawn a fraction of a pixel away
// blends the two colours beside it).
function nearBlend(a, pa, b, p1, p2, maxDelta) {
  const ey = b.y[p2] - b.y[p1];
  const ei = b.i[p2] - b.i[p1];
  const eq = b.q[p2] - b.q[p1];
  const len = WY * ey * ey + WI * ei * ei + WQ * eq * eq;
  if (len === 0) return false;
  const dy = a.y[pa] - b.y[p1];
  const di = a.i[pa] - b.i[p1];
  const dq = a.q[pa] - b.q[p1];
  const t = (WY * dy * ey + WI * di * ei + WQ * dq * eq) / len;
  if (t <= 0 || t >= 1) return false;
  const ry = dy - t * ey;
  const ri = di - t * ei;
  const rq = dq - t * eq;
  return WY * ry * ry + WI * ri * ri + WQ * rq * rq <= maxDelta;
}

// Whether pixel (x, y) of `a` matches a pixel of `b` at most `r` away in x
// and y, or a blend of two of them.
function matchesNear(a, b, x, y, w, h, maxDelta, r) {
  const pa = y * a.width + x;
  const near = [];
  for (let dy = -r; dy <= r; dy++) {
    const yy = y + dy;
    if (yy < 0 || yy >= h) continue;
    for (let dx = -r; dx <= r; dx++) {
      const xx = x + dx;
      if (xx < 0 || xx >= w) continue;
      const pb = yy * b.width + xx;
      if (close(a, pa, b, pb, maxDelta)) return true;
      near.push(pb);
    }
  }
  for (let i = 0; i < near.length; i++) {
    for (let j = i + 1; j < near.length; j++) {
      if (nearBlend(a, pa, b, near[i], near[j], maxDelta)) return true;
    }
  }
  return false;
}

// The regions of `mask` (w x h, 1 = differs), pixels at most `gap` apart
// in x and y joined, largest first:
// [{ size, x, y, width, height }].
function regionsOf(mask, w, h, gap) {
  const seen = new Uint8Array(w * h);
  const queue = new Int32Array(w * h);
  const regions = [];
  for (let start = 0; start < w * h; start++) {
    if (!mask[start] || seen[start]) continue;
    let head = 0;
    let tail = 0;
    queue[tail++] = start;
    seen[start] = 1;
    let x0 = w;
    let y0 = h;
    let x1 = 0;
    let y1 = 0;
    while (head < tail) {
      const p = queue[head++];
      const px = p % w;
      const py = (p - px) / w;
      x0 = Math.min(x0, px); x1 = Math.max(x1, px);
      y0 = Math.min(y0, py); y1 = Math.max(y1, py);
      for (let dy = -gap; dy <= gap; dy++) {
        const yy = py + dy;
        if (yy < 0 || yy >= h) continue;
        for (let dx = -gap; dx <= gap; dx++) {
          const xx = px + dx;
          if (xx < 0 || xx >= w) continue;
          const n = yy * w + xx;
          if (mask[n] && !seen[n]) {
            seen[n] = 1;
            queue[tail++] = n;
          }
        }
      }
    }
    regions.push({ size: tail, x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 });
  }
  return regions.sort((r, s) => s.size - r.size);
}

// Compares decoded RGBA pictures {width, height, data}. Returns
// { same, why, differing, largest, diff } where `diff` is an RGBA picture of
// the common part (the reference faded, differing pixels red) and `largest`
// the largest differing region, or null.
export function comparePictures(want, got, options = {}) {
  const { threshold, shift, gap, maxRegion, maxSizeChange } = { ...COMPARE_DEFAULTS, ...options };
  const w = Math.min(want.width, got.width);
  const h = Math.min(want.height, got.height);
  if (Math.abs(want.width - got.width) > maxSizeChange || Math.abs(want.height - got.height) > maxSizeChange) {
    return { same: false, why: `${got.width}x${got.height}, the reference is ${want.width}x${want.height}`,
      differing: null, largest: null, diff: null };
  }
  const maxDelta = MAX_YIQ_DELTA * threshold * threshold;
  const a = yiqPlanes(want);
  const b = yiqPlanes(got);
  const mask = new Uint8Array(w * h);
  let differing = 0;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (close(a, y * a.width + x, b, y * b.width + x, maxDelta)) continue;
      if (matchesNear(a, b, x, y, w, h, maxDelta, shift) && matchesNear(b, a, x, y, w, h, maxDelta, shift)) continue;
      mask[y * w + x] = 1;
      differing++;
    }
  }
  const regions = differing ? regionsOf(mask, w, h, gap) : [];
  const largest = regions[0] || null;
  const diff = { width: w, height: h, data: Buffer.alloc(w * h * 4) };
  for (let p = 0; p < w * h; p++) {
    const o = 4 * p;
    if (mask[p]) {
      diff.data.set([255, 0, 0, 255], o);
    } else {
      const grey = 255 - 0.1 * (255 - a.y[(p % w) + Math.floor(p / w) * a.width]);
      diff.data.set([grey, grey, grey, 255], o);
    }
  }
  const same = !largest || largest.size <= maxRegion;
  const why = same ? '' : `a region of ${largest.size} differing pixels at ${largest.x},${largest.y} ` +
    `(${largest.width}x${largest.height}; at most ${maxRegion}), ${regions.length} regions, ${differing} pixels in all`;
  return { same, why, differing, largest, diff };
}
