// From a video channel message to the picture drawn in the room (1080p H.264),
// beside the page's own decoder output plus one drawImage of the same frame,
// in the same page and run, frame by frame, alternating the passes.
//
// The goal compares with that drawImage made as the room must make it: into
// the room's own canvas, at the room's place and size, with the smoothing the
// room must use (quality "high" when the picture is made smaller). A 1080p
// frame drawn 1:1 into a canvas of its own size is shown too, for
// information: on a view smaller than 1080p that draw skips the scaling the
// room cannot skip, and in Chromium's software drawing the "high" quality
// scaling of a decoded frame costs about as much as decoding it (the ratio to
// the 1:1 draw is that cost, not the room's).
//   node bench/ui/room_picture_bench.mjs   (HV_UI_FILES, HV_UI_GRANTS_TOOL as for the browser tests)
import { closeBrowser, newContext } from '../../testing/ui/lib/browser.mjs';
import { openRoom, state } from '../../testing/ui/lib/room_page.mjs';
import { startServer } from '../../testing/ui/lib/server.mjs';

const FRAMES = 120;
const ROUNDS = 6;

// The room's entry for channel messages, and a probe after each picture shown.
const HOOKS = `pictureBench: {
  message: (buf) => onVideoMessage(buf),
  config: () => video.config,
  view: () => ({ ctx: video.ctx, w: video.canvas.width, h: video.canvas.height, dpr: window.devicePixelRatio || 1, L: lastLayout }),
  probe: () => {
    const shown = pictureShown;
    pictureShown = (...a) => { shown(...a); window.__drawnAt = performance.now(); if (window.__drawn) window.__drawn(); };
  },
}`;

const server = await startServer();
const context = await newContext();
try {
  const { page, double } = await openRoom(server, context, { hooks: HOOKS, clock: false });
  await double.emit('state', state({ screen_on: true, screen_label: 'Display 1' }));
  await page.waitForFunction(() => !document.getElementById('video').hidden);
  const result = await page.evaluate(async ([frames, rounds]) => {
    const W = 1920;
    const H = 1080;
    const config = HVTest.pictureBench.config();
    if (!config) throw new Error('this browser decodes no H.264');
    // A moving test picture, encoded here: a key every 30 frames.
    const chunks = [];
    const encoder = new VideoEncoder({
      output: (chunk) => {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        chunks.push({ key: chunk.type === 'key', data });
      },
      error: (e) => { throw e; },
    });
    encoder.configure({ codec: 'avc1.42E033', width: W, height: H, bitrate: 8e6, framerate: 30, avc: { format: 'annexb' } });
    const canvas = new OffscreenCanvas(W, H);
    const g = canvas.getContext('2d');
    for (let i = 0; i < frames; i++) {
      const grad = g.createLinearGradient(0, 0, W, H);
      grad.addColorStop(0, `hsl(${(i * 3) % 360} 60% 40%)`);
      grad.addColorStop(1, '#102030');
      g.fillStyle = grad;
      g.fillRect(0, 0, W, H);
      g.fillStyle = '#f2eee8';
      g.font = '28px sans-serif';
      for (let row = 0; row < 24; row++) g.fillText(`Track ${row + 1}  bar ${i}  ${'|'.repeat(row % 7 + 1)}`, 40 + (i * 7) % 300, 40 + row * 42);
      g.fillRect((i * 16) % W, 600, 200, 200);
      const frame = new VideoFrame(canvas, { timestamp: i * 33333 });
      encoder.encode(frame, { keyFrame: i % 30 === 0 });
      frame.close();
    }
    await encoder.flush();
    encoder.close();

    // The channel's layout: a 24-byte head (type 1, key, w, h, no damage, frame id), then the stream.
    const message = (c, id) => {
      const buf = new ArrayBuffer(24 + c.data.length);
      const v = new DataView(buf);
      v.setUint8(0, 1);
      v.setUint8(1, c.key ? 1 : 0);
      v.setUint16(2, W, true);
      v.setUint16(4, H, true);
      v.setUint32(8, id, true);
      new Uint8Array(buf, 24).set(c.data);
      return buf;
    };

    HVTest.pictureBench.probe();
    // A picture the page does not draw within 10 s stops the run with what it knows.
    const within = (promise, what) => Promise.race([promise, new Promise((resolve, reject) => setTimeout(() =>
      reject(new Error(`${what} not drawn within 10 s`)), 10000))]);
    const drawn = () => within(new Promise((resolve) => { window.__drawn = resolve; }), 'a channel message');
    let frameId = 0;
    async function roomPass() {
      const times = [];
      for (const c of chunks) {
        const buf = message(c, ++frameId);
        const wait = drawn();
        const t0 = performance.now();
        HVTest.pictureBench.message(buf);
        await wait;
        times.push(window.__drawnAt - t0);
      }
      return times;
    }

    // Off the page, 1:1.
    const full = document.createElement('canvas');
    full.width = W;
    full.height = H;
    const fullCtx = full.getContext('2d', { alpha: false });
    const drawFull = (frame) => fullCtx.drawImage(frame, 0, 0, W, H);
    // The room's canvas, at the room's place and smoothing (read once the room drew 1080p).
    let view = null;
    const drawShown = (frame) => {
      const { ctx, L, dpr } = view;
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = L.scale * dpr >= 1 ? 'low' : 'high';
      ctx.drawImage(frame, L.sx, L.sy, L.sw, L.sh, L.dx * dpr, L.dy * dpr, L.dw * dpr, L.dh * dpr);
    };
    async function plainPass(draw) {
      let done = null;
      let at = 0;
      const decoder = new VideoDecoder({
        output: (frame) => {
          draw(frame);
          frame.close();
          at = performance.now();
          done();
        },
        error: (e) => { throw e; },
      });
      decoder.configure(config);
      const times = [];
      for (let i = 0; i < chunks.length; i++) {
        const c = chunks[i];
        const wait = within(new Promise((resolve) => { done = resolve; }), 'a decoded frame');
        const t0 = performance.now();
        decoder.decode(new EncodedVideoChunk({ type: c.key ? 'key' : 'delta', timestamp: i * 1000, data: c.data }));
        await wait;
        times.push(at - t0);
      }
      decoder.close();
      return times;
    }

    const room = [];
    const likeRoom = [];
    const oneToOne = [];
    await roomPass();   // warm-up of all
    view = HVTest.pictureBench.view();
    await plainPass(drawShown);
    await plainPass(drawFull);
    for (let round = 0; round < rounds; round++) {
      // The room and its baseline in turns, each first every other round.
      if (round % 2 === 0) {
        room.push(...await roomPass());
        likeRoom.push(...await plainPass(drawShown));
      } else {
        likeRoom.push(...await plainPass(drawShown));
        room.push(...await roomPass());
      }
      oneToOne.push(...await plainPass(drawFull));
    }
    const at = (a, q) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
    const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;
    const sum = (a) => ({ median: at(a, 0.5), p90: at(a, 0.9), mean: mean(a) });
    return { frames: chunks.length, bytes: chunks.reduce((n, c) => n + c.data.length, 0), room: sum(room),
      likeRoom: sum(likeRoom), oneToOne: sum(oneToOne), view: `${view.w}x${view.h}`,
      scaled: `${Math.round(view.L.dw * view.dpr)}x${Math.round(view.L.dh * view.dpr)}`,
      quality: view.L.scale * view.dpr >= 1 ? 'low' : 'high' };
  }, [FRAMES, ROUNDS]);
  const line = (name, m) => console.log(`  ${name.padEnd(52)} median ${m.median.toFixed(2)} ms  p90 ${m.p90.toFixed(2)} ms  ` +
    `mean ${m.mean.toFixed(2)} ms`);
  const ratios = (a, b) => `(medians) ${(a.median / b.median).toFixed(3)}x, (p90) ${(a.p90 / b.p90).toFixed(3)}x, ` +
    `(means) ${(a.mean / b.mean).toFixed(3)}x`;
  console.log(`room_picture_bench: ${result.frames} frames of 1920x1080 H.264 (${Math.round(result.bytes / 1024)} KiB), ${ROUNDS} rounds, ` +
    `view canvas ${result.view}, the picture drawn at ${result.scaled} with quality "${result.quality}"`);
  line('channel message to picture drawn', result.room);
  line('decoder output + one drawImage like the room', result.likeRoom);
  line('decoder output + one drawImage 1:1 (1920x1080)', result.oneToOne);
  console.log(`  ratio ${ratios(result.room, result.likeRoom)}; goal under 1.2x`);
  console.log(`  beside the 1:1 draw, for information: ${ratios(result.room, result.oneToOne)}`);
} finally {
  await context.close();
  await closeBrowser();
  await server.close();
}
