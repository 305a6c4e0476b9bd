// Where the shared screen is drawn in the screen view, and the way back from
// a point in the view to a position on the host's screen. Pure functions, no
// page access; published as HVView and, under a module system, exported.
//
// Units: element = the view box in CSS pixels; video = the frame canvas in
// pixels; positions on the host's screen are fractions 0..1 of the shared
// area. Points are {x, y}; sizes are passed as width, height pairs.
// A view is {mode, zoom, panX, panY, region: {x, y, w, h} | null}.
// A layout is {sx, sy, sw, sh} (source, video pixels), {dx, dy, dw, dh}
// (destination, element pixels, may reach past the element) and scale
// (element pixels per video pixel).
/**
 * @typedef {{ mode: string, zoom: number, panX: number, panY: number,
 *   region: { x: number, y: number, w: number, h: number } | null }} View
 */
(function (root, make) {
  const api = make();
  if (root) root.HVView = api;
  if (typeof module === "object" && module && module.exports) module.exports = api;
})(typeof self !== "undefined" ? self : typeof globalThis !== "undefined" ? globalThis : null, function () {
  "use strict";

  const MODES = Object.freeze(["fit", "fillw", "fill", "actual", "region"]);
  /** @type {Readonly<View>} */
  const defaults = Object.freeze({ mode: "fit", zoom: 1, panX: 0, panY: 0, region: null });
  const MIN_ZOOM = 0.25;
  const MAX_ZOOM = 4;

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }
  function num(v, fallback) {
    return typeof v === "number" && Number.isFinite(v) ? v : fallback;
  }
  function full(view) {
    return Object.assign({}, defaults, view || {});
  }
  function ratioOf(dpr) {
    return num(dpr, 0) > 0 ? dpr : 1;
  }

  // The part of the video the view shows, in video pixels.
  function sourceRect(vw, vh, view) {
    const v = full(view);
    const r = v.region;
    if (v.mode === "region" && r) {
      return {
        sx: clamp(r.x, 0, 1) * vw,
        sy: clamp(r.y, 0, 1) * vh,
        sw: Math.max(1, clamp(r.w, 0, 1 - r.x) * vw),
        sh: Math.max(1, clamp(r.h, 0, 1 - r.y) * vh),
      };
    }
    return { sx: 0, sy: 0, sw: vw, sh: vh };
  }

  // One axis of a picture larger than the element: the pan counts from the
  // leading edge; a picture that fits is centred.
  function edgeAxis(el, d, pan) {
    return d <= el ? (el - d) / 2 : -clamp(pan, 0, d - el);
  }

  function layout(elW, elH, vw, vh, view, dpr) {
    const v = full(view);
    const src = sourceRect(vw, vh, v);
    const { sw, sh } = src;
    const panX = num(v.panX, 0);
    const panY = num(v.panY, 0);
    let scale, dw, dh, dx, dy;
    if (v.mode === "fill") {
      scale = Math.max(elW / sw, elH / sh);
      dw = sw * scale;
      dh = sh * scale;
      const ox = Math.max(0, (dw - elW) / 2);
      const oy = Math.max(0, (dh - elH) / 2);
      // Pan counts from the centre.
      dx = (elW - dw) / 2 - clamp(panX, -ox, ox);
      dy = (elH - dh) / 2 - clamp(panY, -oy, oy);
    } else if (v.mode === "fillw") {
      scale = elW / sw;
      dw = elW;
      dh = sh * scale;
      dx = 0;
      dy = edgeAxis(elH, dh, panY);
    } else if (v.mode === "actual") {
      scale = clamp(num(v.zoom, 1), MIN_ZOOM, MAX_ZOOM) / ratioOf(dpr);
      dw = sw * scale;
      dh = sh * scale;
      dx = edgeAxis(elW, dw, panX);
      dy = edgeAxis(elH, dh, panY);
    } else {
      scale = Math.min(elW / sw, elH / sh);
      dw = sw * scale;
      dh = sh * scale;
      dx = (elW - dw) / 2;
      dy = (elH - dh) / 2;
    }
    return { sx: src.sx, sy: src.sy, sw, sh, dx, dy, dw, dh, scale };
  }

  // The host-screen position under an element point, or null off the picture.
  function toSource(pt, L, vw, vh) {
    if (!pt || !L || !(L.scale > 0)) return null;
    if (pt.x < L.dx || pt.y < L.dy || pt.x > L.dx + L.dw || pt.y > L.dy + L.dh) return null;
    return {
      x: clamp((L.sx + (pt.x - L.dx) / L.scale) / vw, 0, 1),
      y: clamp((L.sy + (pt.y - L.dy) / L.scale) / vh, 0, 1),
    };
  }

  // Zooms by `factor` in "actual" mode, keeping the picture point under `pt`
  // where it is (the picture's centre when `pt` misses the picture).
  function zoomAt(view, factor, pt, elW, elH, vw, vh, dpr) {
    const v = full(view);
    const L = layout(elW, elH, vw, vh, v, dpr);
    const at = toSource(pt, L, vw, vh) || { x: 0.5, y: 0.5 };
    const where = pt || { x: elW / 2, y: elH / 2 };
    const zoom = clamp(num(v.zoom, 1) * factor, MIN_ZOOM, MAX_ZOOM);
    const next = Object.assign({}, v, { mode: "actual", zoom });
    const origin = sourceRect(vw, vh, next);
    const scale = zoom / ratioOf(dpr);
    next.panX = (at.x * vw - origin.sx) * scale - where.x;
    next.panY = (at.y * vh - origin.sy) * scale - where.y;
    return next;
  }

  // A named region as fractions of the shared area, or null.
  function preset(name, vw, vh, daw) {
    if (name === "daw") return daw ? { x: daw.x, y: daw.y, w: daw.w, h: daw.h } : null;
    if (name === "square") {
      const w = Math.min(vw, vh) / vw;
      return { x: (1 - w) / 2, y: 0, w, h: 1 };
    }
    if (name === "16:9") {
      const h = Math.min(1, (vw * 9) / 16 / vh);
      const w = h < 1 ? 1 : (vh * 16) / 9 / vw;
      return { x: (1 - w) / 2, y: (1 - h) / 2, w, h };
    }
    return null;
  }

  // The picture size worth sending: never more device pixels than shown.
  function neededSize(elW, elH, vw, vh, view, dpr) {
    const q = ratioOf(dpr) * layout(elW, elH, vw, vh, view, dpr).scale;
    const f = Math.min(1, q);
    // The scale is a quotient, so a picture that fits exactly may come out a
    // hair over its size; that is not a pixel more.
    const up = (v) => Math.ceil(v - 1e-9);
    return { w: up(vw * f), h: up(vh * f) };
  }

  function panBy(view, L, dx, dy) {
    const v = full(view);
    if (v.mode === "fill") return Object.assign(v, { panX: num(v.panX, 0) + dx, panY: num(v.panY, 0) + dy });
    if (v.mode === "actual" || v.mode === "fillw") return Object.assign(v, { panX: -L.dx + dx, panY: -L.dy + dy });
    return v;
  }

  // Pans so that the picture point `p` (fractions) sits in the element's middle.
  function centerOn(view, L, p, elW, elH, vw, vh) {
    const v = full(view);
    const px = (p.x * vw - L.sx) * L.scale;
    const py = (p.y * vh - L.sy) * L.scale;
    if (v.mode === "fill") return Object.assign(v, { panX: px - L.dw / 2, panY: py - L.dh / 2 });
    if (v.mode === "actual" || v.mode === "fillw") return Object.assign(v, { panX: px - elW / 2, panY: py - elH / 2 });
    return v;
  }

  // The part of the shared area in view, as fractions {x, y, w, h}.
  function visibleRect(L, elW, elH, vw, vh) {
    function axis(d, dl, el, s, vs) {
      const a = Math.max(0, d);
      const b = Math.min(el, d + dl);
      const from = clamp((s + (a - d) / L.scale) / vs, 0, 1);
      const to = clamp((s + (Math.max(a, b) - d) / L.scale) / vs, 0, 1);
      return [from, to - from];
    }
    const [x, w] = axis(L.dx, L.dw, elW, L.sx, vw);
    const [y, h] = axis(L.dy, L.dh, elH, L.sy, vh);
    return { x, y, w, h };
  }

  return Object.freeze({
    defaults, MODES, sourceRect, layout, toSource, zoomAt, preset, neededSize, panBy, centerOn, visibleRect,
  });
});
