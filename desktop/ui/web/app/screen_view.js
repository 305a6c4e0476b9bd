// @ts-check
// The shared screen: the video channel's pictures decoded, placed on the
// frame canvas with their crops and refinement tiles, and presented through
// the current view with the overlays on top; the picture brought back with
// keyframe requests; the screen note, statistics and the controller marker.

import { announce } from './announce.js';
import { fitDock } from './call_bar.js';
import { onCameraMessage } from './cameras.js';
import { readLocal, writeLocal } from './device_store.js';
import { $, attr, isShown, put, setHidden } from './dom.js';
import { invoke } from './invoke.js';
import { lastState } from './state.js';
import { renderDetails } from './status_line.js';
import { layoutView, reportNeed, vmode } from './view_modes.js';

const H264_CODEC = 'avc1.42E033';
const DECODER_QUEUE_MAX = 8;
const SIDE_TABLE_MAX = 64;
const FRAME_MAX_SIDE = 16384;
const KEYFRAME_GAP_MS = 2000;
const NO_PICTURE_MS = 3000;
const HIDDEN_LONG_MS = 5000;
const NOTE_MS = 500;
const STATS_MS = 2000;
// A jump of frame ids past this is a new encoder or a new host, not pictures missed.
const FRAME_ID_JUMP_MAX = 600;
const POINT_SHOW_MS = 2600;
const POINT_FADE_FROM_MS = 2200;
const POINTS_KEPT = 64;
const LBOX_MIN_PX = 44;
const MINIMAP_W = 200;
const TAG_FONT = '500 12px system-ui, -apple-system, "Segoe UI", sans-serif';

export const video = {
  canvas: null, ctx: null, frame: null, fctx: null, scratch: null, pending: null,
  decoder: null, config: null, needKey: true, swDecode: false,
  starts: new Map(), crops: new Map(), damages: new Map(),
  lastPlace: { x: 0, y: 0 }, lastDrawnAt: 0, lastKfAsk: -Infinity, lastHiddenAt: 0, hadPicture: false,
  decoded: 0, rendered: 0, decodeMs: 0, statsAt: 0, fps: 0,
  // Pictures the host sent over the drawn ones (by their frame ids), and the
  // share of them drawn in the last stats window.
  spanned: 0, lastShownId: null, drawnShare: 1,
  elW: 0, elH: 0, hasPicture: false, pointsSeen: new Map(), pointsLoop: false,
};
export let lastLayout = null;
let refineStore = null;
let ctlMarker = false;

// The decoder configurations in order of preference.
/** @returns {VideoDecoderConfig[]} */
function decoderConfigs() {
  return [
    { codec: H264_CODEC, optimizeForLatency: true, hardwareAcceleration: 'prefer-hardware' },
    { codec: H264_CODEC, optimizeForLatency: true, hardwareAcceleration: 'no-preference' },
  ];
}

// The first configuration this web view decodes, or null.
async function pickDecoderConfig() {
  if (typeof VideoDecoder !== 'function' || typeof VideoDecoder.isConfigSupported !== 'function') return null;
  for (const config of decoderConfigs()) {
    try {
      const answer = await VideoDecoder.isConfigSupported(config);
      if (answer && answer.supported) return config;
    } catch (e) { /* the next one */ }
  }
  return null;
}

export async function setupVideo() {
  video.canvas = document.getElementById('video');
  video.ctx = video.canvas.getContext('2d', { alpha: false, desynchronized: true });
  video.frame = document.createElement('canvas');
  video.frame.width = 16;
  video.frame.height = 9;
  video.fctx = video.frame.getContext('2d', { alpha: false });
  video.scratch = document.createElement('canvas');
  for (const c of [video.canvas, video.frame]) {
    c.addEventListener('contextlost', (e) => {
      e.preventDefault();
      resetVideo();
    });
    c.addEventListener('contextrestored', () => {
      resetVideo();
      askKeyframeNow();
      present();
    });
  }
  refineStore = HVRefine.create((png) => createImageBitmap(new Blob([png], { type: 'image/png' }),
    { premultiplyAlpha: 'none' }), () => present());
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver((entries) => {
      const r = entries[entries.length - 1].contentRect;
      video.elW = r.width;
      video.elH = r.height;
      present();
      reportNeed();
    }).observe(document.getElementById('screen'));
  }
  setInterval(screenNoteTick, NOTE_MS);
  setInterval(statsTick, STATS_MS);
  document.addEventListener('visibilitychange', onVideoVisibility);
  video.config = await pickDecoderConfig();
  video.swDecode = !video.config;
  const channel = window.HVShell && typeof HVShell.Channel === 'function' ? new HVShell.Channel() : null;
  if (!channel) return;
  channel.onmessage = (buf) => onVideoMessage(buf);
  invoke('video_channel', { channel, softwareDecode: video.swDecode }).catch(() => { /* without the channel the screen view stays on its note */ });
}

function askKeyframeNow() {
  invoke('request_keyframe').catch(() => { /* the decoder asks again while it waits for a keyframe */ });
}

function askKeyframe(minGap) {
  const now = Date.now();
  if (now - video.lastKfAsk < (minGap || KEYFRAME_GAP_MS)) return;
  video.lastKfAsk = now;
  askKeyframeNow();
}

export function resetVideo() {
  settleFrame();
  video.needKey = true;
  if (refineStore) refineStore.clear();
  if (video.decoder) {
    try {
      if (video.decoder.state !== 'closed') video.decoder.close();
    } catch (e) { /* already gone */ }
  }
  video.decoder = null;
}

export function onKeyframeReset() {
  resetVideo();
}

function resetAndAsk() {
  resetVideo();
  askKeyframeNow();
}

function keep(map, key, value) {
  map.set(key, value);
  while (map.size > SIDE_TABLE_MAX) map.delete(map.keys().next().value);
}

function readCrop(v) {
  const c = [12, 14, 16, 18, 20, 22].map((o) => v.getUint16(o, true));
  return c[2] && c[3] && c[4] && c[5] ? { x: c[0], y: c[1], w: c[2], h: c[3], fw: c[4], fh: c[5] } : null;
}

function onVideoMessage(buf) {
  if (!(buf instanceof ArrayBuffer) || buf.byteLength < 1) return;
  const v = new DataView(buf);
  const type = v.getUint8(0);
  if (type === 3) {
    if (typeof onCameraMessage === 'function') onCameraMessage(buf);
    return;
  }
  if (type === 4) {
    if (buf.byteLength > 8) refineStore.onMessage(new Uint8Array(buf, 8));
    return;
  }
  if ((type !== 1 && type !== 2) || buf.byteLength < 24) return;
  const key = v.getUint8(1) === 1;
  const w = v.getUint16(2, true);
  const h = v.getUint16(4, true);
  const n = v.getUint16(6, true);
  const frameId = v.getUint32(8, true);
  if (24 + n > buf.byteLength) return;
  const crop = readCrop(v);
  const damage = n ? new Uint8Array(buf, 24, n) : null;
  const data = new Uint8Array(buf, 24 + n);
  if (type === 2) drawRgba(data, w, h, crop, frameId, damage);
  else decodeH264(data, key, frameId, crop, damage);
}

function drawRgba(data, w, h, crop, frameId, damage) {
  if (!w || !h || data.length < w * h * 4) return;
  const img = new ImageData(new Uint8ClampedArray(data.buffer, data.byteOffset, w * h * 4), w, h);
  if (crop) {
    if (video.scratch.width !== w || video.scratch.height !== h) {
      video.scratch.width = w;
      video.scratch.height = h;
    }
    video.scratch.getContext('2d').putImageData(img, 0, 0);
    placePicture(video.scratch, w, h, crop);
  } else {
    sizeFrame(w, h);
    dropPending();
    video.lastPlace = { x: 0, y: 0 };
    video.fctx.putImageData(img, 0, 0);
  }
  pictureShown(frameId, w, h, damage);
}

function pictureShown(frameId, w, h, damage) {
  refineStore.onFrame(frameId, w, h, damage);
  const step = video.lastShownId === null ? 1 : (frameId - video.lastShownId) >>> 0;
  video.spanned += step > 0 && step <= FRAME_ID_JUMP_MAX ? step : 1;
  video.lastShownId = frameId;
  video.lastDrawnAt = Date.now();
  video.hadPicture = true;
  video.hasPicture = true;
  video.decoded++;
  present(true);
  if (!document.hidden) video.rendered++;
}

function decodeH264(data, key, frameId, crop, damage) {
  if (video.swDecode || !video.config) return;
  if (video.needKey && !key) return;
  if (!video.decoder || video.decoder.state === 'closed') makeDecoder();
  if (video.decoder.decodeQueueSize > DECODER_QUEUE_MAX) {
    resetAndAsk();
    return;
  }
  const ts = frameId * 1000;
  keep(video.starts, ts, performance.now());
  if (crop) keep(video.crops, ts, crop);
  else video.crops.delete(ts);
  if (damage) keep(video.damages, ts, damage.slice());
  else video.damages.delete(ts);
  try {
    video.decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: ts, data }));
    video.needKey = false;
  } catch (e) {
    resetAndAsk();
  }
}

function makeDecoder() {
  const decoder = new VideoDecoder({
    output: (frame) => onDecoded(frame),
    error: () => {
      if (video.decoder === decoder) resetAndAsk();
    },
  });
  decoder.configure(video.config);
  video.decoder = decoder;
}

function onDecoded(frame) {
  const ts = frame.timestamp;
  const started = video.starts.get(ts);
  if (started !== undefined) {
    video.decodeMs += performance.now() - started;
    video.starts.delete(ts);
  }
  const crop = video.crops.get(ts) || null;
  const damage = video.damages.get(ts) || null;
  video.crops.delete(ts);
  video.damages.delete(ts);
  const w = frame.displayWidth;
  const h = frame.displayHeight;
  if (!placePicture(frame, w, h, crop)) frame.close();
  pictureShown(Math.round(ts / 1000) >>> 0, w, h, damage);
}

function sizeFrame(w, h) {
  if (video.frame.width === w && video.frame.height === h) return;
  dropPending();
  video.frame.width = w;
  video.frame.height = h;
  reportNeed();
}

// A decoded picture that covers the whole frame canvas is kept as it came
// (video.pending) and drawn straight into the view: copying 1080p into the
// frame canvas first costs as much as the drawing itself. It is copied in
// only when something draws on the frame canvas or shows it again.
function settleFrame() {
  const picture = video.pending;
  if (!picture) return;
  video.pending = null;
  video.fctx.drawImage(picture, 0, 0, video.frame.width, video.frame.height);
  picture.close();
}

function dropPending() {
  if (!video.pending) return;
  video.pending.close();
  video.pending = null;
}

// Puts a picture of dw x dh where its crop says on the whole shared area;
// true when the picture was kept as the frame's content (the caller must
// not release it then).
function placePicture(source, dw, dh, crop) {
  if (crop) {
    const r = dw / crop.w;
    const fw = Math.max(2, Math.round(crop.fw * r));
    const fh = Math.max(2, Math.round(crop.fh * r));
    if (fw <= FRAME_MAX_SIDE && fh <= FRAME_MAX_SIDE) {
      sizeFrame(fw, fh);
      settleFrame();
      video.lastPlace = { x: Math.round(crop.x * r), y: Math.round(crop.y * r) };
      video.fctx.drawImage(source, video.lastPlace.x, video.lastPlace.y, dw, dh);
      return false;
    }
  }
  sizeFrame(dw, dh);
  dropPending();
  video.lastPlace = { x: 0, y: 0 };
  if (typeof VideoFrame === 'function' && source instanceof VideoFrame) {
    video.pending = source;
    return true;
  }
  video.fctx.drawImage(source, 0, 0, dw, dh);
  return false;
}

export function frameSize() {
  return video.hasPicture ? { w: video.frame.width, h: video.frame.height } : { w: 0, h: 0 };
}

// Pictures drawn a second in the last stats window.
export function decodedFps() {
  return video.fps;
}

// The share of the host's pictures drawn in the last stats window: 1 when
// the host sent none (a still screen sends few, and none is missed).
export function drawnShare() {
  return video.drawnShare;
}

export function elementSize() {
  if (!video.elW || !video.elH) {
    const r = document.getElementById('screen').getBoundingClientRect();
    video.elW = r.width;
    video.elH = r.height;
  }
  return { w: video.elW, h: video.elH };
}

// `fresh`: right after a new picture. Any other call draws the same picture
// again, from the frame canvas then.
export function present(fresh) {
  const canvas = video.canvas;
  if (!canvas) return;
  if (!fresh) settleFrame();
  const dpr = window.devicePixelRatio || 1;
  const el = elementSize();
  const pw = Math.max(1, Math.round(el.w * dpr));
  const ph = Math.max(1, Math.round(el.h * dpr));
  if (canvas.width !== pw) canvas.width = pw;
  if (canvas.height !== ph) canvas.height = ph;
  const vw = Math.max(16, video.frame.width);
  const vh = Math.max(9, video.frame.height);
  const L = HVView.layout(el.w, el.h, vw, vh, layoutView(), dpr);
  lastLayout = L;
  const ctx = video.ctx;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = '#000';
  if (video.hasPicture) {
    if (refineStore.count()) {
      settleFrame();
      refineStore.draw(video.fctx, video.lastPlace.x, video.lastPlace.y);
    }
    const picture = video.pending || video.frame;
    const size = picture === video.frame ? video.frame : { width: picture.displayWidth, height: picture.displayHeight };
    fillAround(ctx, pw, ph, L, dpr, size);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = L.scale * dpr >= 1 ? 'low' : 'high';
    ctx.drawImage(picture, L.sx, L.sy, L.sw, L.sh, L.dx * dpr, L.dy * dpr, L.dw * dpr, L.dh * dpr);
    drawControllerPointer(ctx, L, dpr);
    drawPoints(ctx, L, dpr);
  } else {
    ctx.fillRect(0, 0, pw, ph);
  }
  drawMinimap(L, el);
  document.getElementById('screen').classList.toggle('lbox', L.dy >= LBOX_MIN_PX);
  const zoom = document.getElementById('zoom-t');
  if (zoom) {
    setHidden(zoom, vmode.mode !== 'actual');
    put(zoom, `${Math.round(layoutView().zoom * 100)}%`);
  }
}

// Black on the view canvas (pw x ph) where the picture drawn next with
// layout L does not cover whole pixels: the opaque picture hides the rest,
// and filling all of it each picture costs as much as a good part of the
// drawing. A source rectangle outside the picture (of `size`) would leave a
// part of the destination undrawn: then all is filled.
function fillAround(ctx, pw, ph, L, dpr, size) {
  const inside = L.sx >= 0 && L.sy >= 0 && L.sx + L.sw <= size.width && L.sy + L.sh <= size.height;
  const x0 = Math.max(0, Math.ceil(L.dx * dpr));
  const y0 = Math.max(0, Math.ceil(L.dy * dpr));
  const x1 = Math.min(pw, Math.floor((L.dx + L.dw) * dpr));
  const y1 = Math.min(ph, Math.floor((L.dy + L.dh) * dpr));
  if (!inside || !(x1 > x0 && y1 > y0)) {
    ctx.fillRect(0, 0, pw, ph);
    return;
  }
  if (y0 > 0) ctx.fillRect(0, 0, pw, y0);
  if (y1 < ph) ctx.fillRect(0, y1, pw, ph - y1);
  if (x0 > 0) ctx.fillRect(0, y0, x0, y1 - y0);
  if (x1 < pw) ctx.fillRect(x1, y0, pw - x1, y1 - y0);
}

// A point of the shared area (0..65535 each) in device pixels of the view.
export function viewPoint(x, y, L, dpr) {
  const vw = Math.max(16, video.frame.width);
  const vh = Math.max(9, video.frame.height);
  return { x: (L.dx + ((x / 65535) * vw - L.sx) * L.scale) * dpr, y: (L.dy + ((y / 65535) * vh - L.sy) * L.scale) * dpr };
}

function drawTag(ctx, text, x, y, dpr) {
  ctx.save();
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.font = TAG_FONT;
  const w = ctx.measureText(text).width + 16;
  const h = 22;
  const lx = x / dpr;
  const ly = y / dpr;
  ctx.beginPath();
  ctx.roundRect(lx, ly, w, h, 8);
  ctx.fillStyle = 'rgba(26,26,31,0.86)';
  ctx.fill();
  ctx.lineWidth = 1;
  ctx.strokeStyle = 'rgba(255,255,255,0.10)';
  ctx.stroke();
  ctx.fillStyle = '#EDEDEF';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, lx + 8, ly + h / 2);
  ctx.restore();
}

function drawControllerPointer(ctx, L, dpr) {
  const s = lastState;
  if (!ctlMarker || !s || !s.control_holder || !Array.isArray(s.host_cursor)) return;
  const at = viewPoint(s.host_cursor[0], s.host_cursor[1], L, dpr);
  const u = dpr * 1.05;
  const pts = [[0, 0], [0, 17], [4.6, 13], [7.6, 19.5], [10.4, 18.3], [7.5, 12], [13, 12]];
  ctx.save();
  ctx.beginPath();
  pts.forEach(([px, py], i) => (i ? ctx.lineTo(at.x + px * u, at.y + py * u) : ctx.moveTo(at.x, at.y)));
  ctx.closePath();
  ctx.lineJoin = 'round';
  ctx.lineWidth = 2;
  ctx.strokeStyle = 'rgba(10,10,12,0.9)';
  ctx.stroke();
  ctx.fillStyle = '#FFFFFF';
  ctx.fill();
  ctx.restore();
  drawTag(ctx, s.i_have_control ? 'You' : s.control_holder_name, at.x + 16 * dpr, at.y + 18 * dpr, dpr);
}

// The newest point of each member still within its time.
function livePoints(now) {
  const s = lastState;
  const byPeer = new Map();
  for (const p of (s && s.points) || []) {
    if (!Array.isArray(p)) continue;
    const [peer, , name, x, y, bar, at] = p;
    const key = `${peer}:${at}`;
    if (!video.pointsSeen.has(key)) {
      video.pointsSeen.set(key, now);
      if (peer !== s.me) announce(`${name} points${bar ? ` at bar ${bar}` : ''}`);
      if (video.pointsSeen.size > POINTS_KEPT) {
        const old = [...video.pointsSeen.entries()].sort((a, b) => a[1] - b[1]).slice(0, 32);
        for (const [k] of old) video.pointsSeen.delete(k);
      }
    }
    const since = now - (video.pointsSeen.get(key) ?? now);
    if (since >= POINT_SHOW_MS) continue;
    const had = byPeer.get(peer);
    if (!had || had.at < at) byPeer.set(peer, { peer, name, x, y, bar, at, since, me: peer === s.me });
  }
  return [...byPeer.values()];
}

function drawPoints(ctx, L, dpr) {
  const now = Date.now();
  const points = livePoints(now);
  const still = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  for (const p of points) {
    const at = viewPoint(p.x, p.y, L, dpr);
    const t = still ? 1 : Math.min(1, (p.since % 1100) / 700);
    const alpha = p.since < POINT_FADE_FROM_MS ? 1 : Math.max(0, 1 - (p.since - POINT_FADE_FROM_MS) / 400);
    ctx.save();
    ctx.globalAlpha = alpha;
    ctx.lineWidth = 3 * dpr;
    ctx.strokeStyle = 'rgba(0,0,0,.45)';
    ctx.beginPath();
    ctx.arc(at.x, at.y, (12 + 10 * t + 2) * dpr, 0, Math.PI * 2);
    ctx.stroke();
    ctx.strokeStyle = '#EDEDEF';
    ctx.beginPath();
    ctx.arc(at.x, at.y, (12 + 10 * t) * dpr, 0, Math.PI * 2);
    ctx.stroke();
    ctx.fillStyle = '#EDEDEF';
    ctx.beginPath();
    ctx.arc(at.x, at.y, 4 * dpr, 0, Math.PI * 2);
    ctx.fill();
    drawTag(ctx, (p.me ? 'You' : p.name) + (p.bar ? ` - bar ${p.bar}` : ''), at.x + 26 * dpr, at.y - 11 * dpr, dpr);
    ctx.restore();
  }
  if (points.length && !video.pointsLoop) {
    video.pointsLoop = true;
    requestAnimationFrame(() => {
      video.pointsLoop = false;
      present();
    });
  }
}

function drawMinimap(L, el) {
  const map = /** @type {HTMLCanvasElement} */ (document.getElementById('minimap'));
  if (!map) return;
  const vw = video.frame.width;
  const vh = video.frame.height;
  const show = video.hasPicture && vmode.mode !== 'region' && (L.dw > el.w + 2 || L.dh > el.h + 2);
  setHidden(map, !show);
  if (!show) return;
  const mh = Math.max(40, Math.round((MINIMAP_W * vh) / vw));
  if (map.width !== MINIMAP_W) map.width = MINIMAP_W;
  if (map.height !== mh) map.height = mh;
  const ctx = map.getContext('2d');
  const picture = video.pending || video.frame;
  ctx.drawImage(picture, 0, 0, MINIMAP_W, mh);
  ctx.fillStyle = 'rgba(0,0,0,.45)';
  ctx.fillRect(0, 0, MINIMAP_W, mh);
  const r = HVView.visibleRect(L, el.w, el.h, vw, vh);
  const x = r.x * MINIMAP_W;
  const y = r.y * mh;
  const w = r.w * MINIMAP_W;
  const h = r.h * mh;
  ctx.drawImage(picture, r.x * vw, r.y * vh, r.w * vw, r.h * vh, x, y, w, h);
  ctx.lineWidth = 2;
  ctx.strokeStyle = '#3DDC97';
  ctx.strokeRect(x + 1, y + 1, Math.max(0, w - 2), Math.max(0, h - 2));
}

function viewerLive(s) {
  return Boolean(s && s.status === 'live' && !s.i_am_host && s.screen_on);
}

function screenNoteText(s) {
  if (!viewerLive(s)) return '';
  const who = s.host_name ? `${s.host_name}'s` : "The host's";
  if (s.screen_paused === 'dark') return `${who} screen is paused - their display is asleep or locked. The picture comes back by itself.`;
  if (s.screen_paused === 'stopped') return `${who} screen capture stopped on their computer. It is being started again.`;
  if (video.needKey && Date.now() - video.lastDrawnAt > NO_PICTURE_MS) {
    return video.hadPicture ? 'Getting the picture back...' : `Waiting for ${s.host_name || 'the host'}'s picture...`;
  }
  return '';
}

function screenNoteTick() {
  const s = lastState;
  if (video.needKey && Date.now() - video.lastDrawnAt > NO_PICTURE_MS && viewerLive(s)) askKeyframe(KEYFRAME_GAP_MS);
  const note = $('#screen .screen-note');
  if (!note) return;
  const t = screenNoteText(s);
  put(note, t);
  setHidden(note, !t);
}

function onVideoVisibility() {
  if (document.hidden) {
    video.lastHiddenAt = Date.now();
    return;
  }
  if (video.lastHiddenAt && Date.now() - video.lastHiddenAt > HIDDEN_LONG_MS && viewerLive(lastState)) askKeyframeNow();
}

function statsTick() {
  const now = Date.now();
  const secs = Math.max(0.5, (now - (video.statsAt || now - STATS_MS)) / 1000);
  video.statsAt = now;
  video.fps = video.decoded / secs;
  video.drawnShare = video.spanned ? Math.min(1, video.decoded / video.spanned) : 1;
  video.spanned = 0;
  const round = (x) => Math.round(x * 10) / 10;
  if (viewerLive(lastState)) {
    invoke('diag_view', { stats: {
      w: video.frame.width, h: video.frame.height, fps_decoded: round(video.decoded / secs),
      decode_ms: round(video.decoded ? video.decodeMs / video.decoded : 0), fps_rendered: round(video.rendered / secs),
    } }).catch(() => { /* the diagnostics miss one sample; the next second sends another */ });
  }
  video.decoded = 0;
  video.rendered = 0;
  video.decodeMs = 0;
  if (video.starts.size > SIDE_TABLE_MAX) video.starts.clear();
  renderStats();
}

// Read from the storage once: every render asks. Another window's change
// arrives as a storage event.
let statsPref = null;

export function statsOn() {
  if (statsPref === null) statsPref = readLocal('hv.stats') === '1';
  return statsPref;
}

window.addEventListener('storage', (e) => {
  if (e.key === 'hv.stats' || e.key === null) statsPref = null;
});

export function toggleStats() {
  writeLocal('hv.stats', statsOn() ? '0' : '1');
  statsPref = null;
  renderStats();
  if (isShown(document.getElementById('details'))) renderDetails();
  fitDock();
}

export function renderStats() {
  const el = document.getElementById('stats-ov');
  const s = lastState;
  const on = statsOn() && Boolean(s);
  setHidden(el, !on);
  attr(/** @type {HTMLButtonElement} */ (document.getElementById('btn-stats')), 'aria-pressed', on ? 'true' : 'false');
  if (!on) return;
  const q = s.quality || {};
  let text;
  let tip;
  if (s.i_am_host) {
    const fps = q.video_fps_sent || q.video_fps || 0;
    text = `Sending ${q.send_w}x${q.send_h}` + (Math.abs((s.screen_w || 0) - (q.send_w || 0)) > 2 ? ` of ${s.screen_w}x${s.screen_h}` : ' native') +
      ` - ${Math.round(fps)} fps - ${q.up_kbps || 0} kbit/s`;
    const enc = String(q.encoder || '').replace(/\s*\([^)]*\)\s*$/, '');
    if (enc) text += ` - ${enc}`;
    tip = `Encoder ${q.encoder || ''}, quality ${q.mode || 'auto'}, planned ${q.video_fps || 0} fps at ${q.video_kbps_target || 0} kbit/s, ` +
      `${q.sharpened || 0} still parts sent again as exact tiles`;
  } else {
    const f = frameSize();
    text = `${f.w}x${f.h}` + (Math.abs((s.screen_w || 0) - f.w) > 2 ? ` of ${s.screen_w}x${s.screen_h}` : '') +
      ` - ${Math.round(video.fps)} fps - ${q.down_kbps || 0} kbit/s - ${q.rtt_ms != null ? q.rtt_ms : '-'} ms`;
    tip = 'Picture size, frame rate, data rate and round trip';
  }
  put(el, text);
  attr(el, 'title', tip);
}

export function setCtlMarker(on, save) {
  ctlMarker = Boolean(on);
  const item = /** @type {HTMLButtonElement} */ (document.getElementById('more-ctlmark'));
  if (item) {
    attr(item, 'aria-checked', ctlMarker ? 'true' : 'false');
    const words = ctlMarker ? 'Hide who is controlling' : 'Show who is controlling';
    if (item.lastChild && item.lastChild.nodeType === Node.TEXT_NODE) item.lastChild.textContent = words;
  }
  const box = document.getElementById('set-ctlmark');
  if (box) box.checked = ctlMarker;
  if (save) invoke('settings_set', { settings: { ctl_marker: ctlMarker } }).catch(() => { /* the switch keeps the choice; it is saved again with the next change */ });
  present();
}

export function toggleCtlMarker() {
  setCtlMarker(!ctlMarker, true);
}
